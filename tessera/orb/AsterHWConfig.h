#pragma once
#include <cstddef>
#include <vector>

namespace TESSERA {

// A read-only view over a message-schema reader's hardware-configuration record: one-byte
// fields (Version, SystemCoreLength, SOC, ExtFlash, ExtRAM, ExtEEPROM, Processor, ReaderLength,
// MSR, Chip, Contactless, BarCode, PowerLength, Battery, PMIC, CommLength, USB, RS232, Ethernet,
// Wifi, BLE, UILength, LCD, Touch, LED, Buzzer, Button). A record of version 1 has no BarCode
// byte, so every later field sits one byte earlier. Each accessor reads its field as present
// (non-zero) or absent; a field beyond the end of the record is absent.
class AsterHWConfig {
  public:
    // data: the reader's answer to the configuration read (nested TLV); the record is the
    // value of its last element. Throws a std::runtime_error created with new (the pointer is
    // the exception object) with the text "Invalid HW config data" when the record has fewer
    // than 16 bytes, including an answer that is no TLV at all.
    explicit AsterHWConfig(const std::vector<unsigned char>& data);

    bool Version() const;
    bool MSR() const;
    bool Chip() const;
    bool BarCode() const;
    bool LCD() const;

    std::vector<unsigned char> Config;

  private:
    bool byteAt(std::size_t offset) const;
    bool isVersion1() const;
};

}  // namespace TESSERA
