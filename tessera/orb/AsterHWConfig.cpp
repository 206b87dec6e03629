/*
 * Extracts the hardware-configuration record from a TLV answer and reads its one-byte fields as
 * present (non-zero) or absent; a version 1 record lacks BarCode, so LCD is read one byte earlier.
 */
#include "orb/AsterHWConfig.h"

#include <stdexcept>

#include "TLV.h"
#include "stdafx.h"

namespace TESSERA {

namespace {
constexpr size_t kMinimumLength = 16;
constexpr size_t kVersion = 0;
constexpr size_t kMSR = 8;
constexpr size_t kChip = 9;
constexpr size_t kBarCode = 11;
constexpr size_t kLCD = 22;  // 21 in a version 1 record
}  // namespace

AsterHWConfig::AsterHWConfig(const std::vector<unsigned char>& data) {
    try {
        const std::list<TLV> elements = TLV::parseTLVData(data);
        if (!elements.empty()) Config = H2BV(elements.back().second);
    } catch (...) {
        Config.clear();
    }
    // The thrown object is a pointer made with new, so callers must catch std::runtime_error*.
    if (Config.size() < kMinimumLength) throw new std::runtime_error("Invalid HW config data");
}

bool AsterHWConfig::byteAt(size_t offset) const {
    return offset < Config.size() && Config[offset] != 0;
}

bool AsterHWConfig::isVersion1() const {
    return !Config.empty() && Config[kVersion] == 1;
}

// True for any non-zero version byte, so versions 1 and 2 both give true.
bool AsterHWConfig::Version() const {
    return byteAt(kVersion);
}

bool AsterHWConfig::MSR() const {
    return byteAt(kMSR);
}

bool AsterHWConfig::Chip() const {
    return byteAt(kChip);
}

bool AsterHWConfig::BarCode() const {
    return !isVersion1() && byteAt(kBarCode);
}

bool AsterHWConfig::LCD() const {
    // A version 1 record reads byte 21; any other reads byte 22.
    return byteAt(isVersion1() ? kLCD - 1 : kLCD);
}

}  // namespace TESSERA
