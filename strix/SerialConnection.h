#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DescriptorReader.h"
#include "FormatFilter.h"
#include "LinkWriter.h"
#include "SerialLine.h"
#include "iConnection.h"

// A reader on a serial line ("SERIAL://PORT=/dev/ttyUSB0,BAUDRATE=115200,FORMAT=SLIP").
// Commands are written on the caller's thread through the connection's line format, which
// also cuts the incoming stream into responses (handed to the waiting command), notifications
// and card data (handed to the data callback on the reading thread).
//
// Threads: one reading thread per open connection (DescriptorReader) waits in poll() on the port
// and a wake-up descriptor; close() wakes it and joins it before the port is closed. When close()
// runs on the reading thread itself (from inside a callback) the thread is left to end on its own
// and never touches the connection again. A command's write waits at most _TimeoutMs for a line
// that takes no byte, and close() ends it at once.
class SerialConnection : public iConnection {
  public:
    SerialConnection();
    ~SerialConnection() override;

    void close() override;
    // pData[0] is a report ID and is not sent; the rest goes through the line format. 0 when the
    // whole command was written; 255 when the line did not take it within _TimeoutMs or failed.
    int send(char* pData, int dataLen, int type) override;
    // Waits up to _TimeoutMs for the response to the last command; pData receives 0x73 and the
    // response bytes (pData[1] is the reader's status). *dataLen is the capacity on entry.
    // After a command that timed out, the answer taken is the last one that arrives within
    // kLateAnswerSettleMs of the first, so that the late answer of the earlier command is not
    // taken for this one's.
    int receive(unsigned char* pData, int* dataLen) override;
    // As receive, waiting until deadline instead of _TimeoutMs from now.
    int receiveBy(unsigned char* pData, int* dataLen,
                  std::chrono::steady_clock::time_point deadline) override;
    // Wakes a command waiting for its response; later commands fail at once.
    void cancelCommands() override;
    static constexpr int kLateAnswerSettleMs = 200;

    // Parses the settings and opens the port; null for strings that are not "SERIAL://"
    // strings, for invalid settings and for ports that cannot be opened.
    static SerialConnection* open(const char* pathScheme);
    static int enumDevices(iConnectionEnumDevice) { return 0; }

    // Settings parsing without opening; false (error 6) for an invalid value or format.
    bool parseSettings(const std::string& settings);

    // What parseSettings stored (for inspection).
    const std::string& port() const { return portName; }
    int baud() const { return baudRate; }
    const std::string& formatName() const { return dataFormat->Name; }

    // The speeds this library sets a line to.
    static constexpr BaudRange kBaudRates{2400, 921600};

  protected:
    // 0, or 255 (cannot open / read settings), 6 (unsupported speed), 17 (settings refused).
    int _open();
    // Feeds received bytes through the line format and delivers what it cuts out (on the reading
    // thread). Stops when the connection was closed from inside a callback.
    void OnData(const unsigned char* buffer, int dataLen);

  private:
    // The line hung up (the reader went away).
    void onLineLost();

    int hComm = -1;
    std::string portName;
    int baudRate = 115200;
    int parity = 0;
    int dataBits = 8;
    int stopBits = 0;
    std::string startingByte;
    std::string endingByte = "0D";
    unsigned char ustx = 0;
    unsigned char uetx = 0x0D;
    int crcMode = 0;
    std::unique_ptr<FormatFilter> dataFormat;

    // The response a command waits for: set by send, filled by the reading thread.
    std::mutex responseLock;
    std::condition_variable responseReady;
    bool awaitingResponse = false;
    std::optional<std::string> pendingResponse;  // payload hex
    std::uint64_t responsesTaken = 0;            // responses handed to waiting commands
    bool lateAnswerPossible = false;             // the last command timed out
    bool commandsCancelled = false;              // the connection is being closed

    std::mutex lifecycleLock;  // guards hComm against close
    LinkWriter writer{false};
    DescriptorReader reader;
};
