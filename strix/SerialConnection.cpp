#include "SerialConnection.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "ErrorCodes.h"
#include "StrixTimeout.h"
#include "stdafx.h"

namespace {
const char kPrefix[] = "SERIAL://";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
constexpr size_t kReadChunk = 2048;

// Only 1 to 9 plain digits pass, so std::stoi sees at most 999,999,999 and cannot throw or
// overflow an int. Signs and spaces are refused.
bool parseDecimal(const std::string& s, int& out) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    out = std::stoi(s);
    return true;
}

// "0X" followed by hex digits; the two digits after "0X" are kept.
bool parseByteSetting(const std::string& value, std::string& out) {
    // Needs "0X" in upper case and at least two hex digits, all of them checked. "0X0D" keeps
    // "0D", and "0X1234" passes but keeps only "12".
    if (value.size() < 4 || value.compare(0, 2, "0X") != 0) return false;
    for (size_t i = 2; i < value.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(value[i]))) return false;
    }
    out = value.substr(2, 2);
    return true;
}
}  // namespace

SerialConnection::SerialConnection() : dataFormat(FormatFilter::GetFilter("SLIP")) {}

SerialConnection::~SerialConnection() {
    SerialConnection::close();
}

bool SerialConnection::parseSettings(const std::string& settings) {
    // The current line settings go to the common parser and are copied back afterwards, whatever
    // ok is.
    SerialSettings line{portName, baudRate, parity, dataBits, stopBits};
    // The settings of the line itself are read by the common parser; the framing ones here.
    const bool ok = parseSerialSettings(
        settings, line, SettingsCheck::Strict,
        [this](const std::string& key, const std::string& value) {
            // Keys other than these four are accepted here as they are (true).
            if (key == "STARTINGBYTE") {
                if (value == "NONE") {
                    startingByte.clear();
                } else if (!parseByteSetting(value, startingByte)) {
                    return false;
                }
                // std::stoul cannot throw here, because only checked hex digits were kept. "0X02"
                // gives "02" and then 2; NONE gives 0.
                ustx = startingByte.empty()
                           ? 0
                           : static_cast<unsigned char>(std::stoul(startingByte, nullptr, 16));
            } else if (key == "ENDINGBYTE") {
                // Unlike STARTINGBYTE, NONE is refused here; "0X0D" gives 0x0D, the default.
                if (!parseByteSetting(value, endingByte)) return false;
                uetx = static_cast<unsigned char>(std::stoul(endingByte, nullptr, 16));
            } else if (key == "CRCMODE") {
                if (!parseDecimal(value, crcMode)) return false;
            } else if (key == "FORMAT") {
                try {
                    // An unknown name surfaces as std::invalid_argument and is refused; dataFormat
                    // then keeps its previous filter.
                    dataFormat = FormatFilter::GetFilter(value);
                } catch (const std::invalid_argument&) {
                    return false;
                }
            }
            return true;
        });
    portName = line.port;
    baudRate = line.baudRate;
    parity = line.parity;
    dataBits = line.dataBits;
    stopBits = line.stopBits;
    return ok;
}

SerialConnection* SerialConnection::open(const char* pathScheme) {
    if (pathScheme == nullptr || strncasecmp(pathScheme, kPrefix, kPrefixLength) != 0) {
        return nullptr;
    }
    auto* connection = new SerialConnection();
    // Any exception from parsing or opening deletes the connection, so a half-built connection is
    // never returned.
    try {
        if (!connection->parseSettings(pathScheme + kPrefixLength) ||
            connection->_open() != ERROR_NO_ERR) {
            delete connection;
            return nullptr;
        }
    } catch (...) {
        delete connection;
        return nullptr;
    }
    // Set only on success; the whole string, prefix included, is the name that isMe compares with.
    connection->setScheme(pathScheme);
    return connection;
}

int SerialConnection::_open() {
    if (portName.empty()) return ERROR_UNKNOWN;
    if (!isSupportedBaudRate(baudRate, kBaudRates) || dataBits < 5 || dataBits > 8)
        return ERROR_INVALID_PARAMETERS;
    int fd = -1;
    const int rc = openSerialLine(SerialSettings{portName, baudRate, parity, dataBits, stopBits},
                                  kBaudRates, fd);
    if (rc != ERROR_NO_ERR) return rc;
    // Held while the reader starts and hComm is stored. send reads hComm under this lock, so it
    // never sees a descriptor whose reader failed to start.
    std::lock_guard<std::mutex> guard(lifecycleLock);
    // The callbacks capture this, so the reader must be stopped before the connection goes; close
    // does that before closing the descriptor.
    const bool started = reader.start(
        fd, kReadChunk, false,
        [this](unsigned char* data, unsigned int n) { OnData(data, static_cast<int>(n)); },
        [this] { onLineLost(); });
    if (!started) {
        ::close(fd);
        return ERROR_UNKNOWN;
    }
    hComm = fd;
    return ERROR_NO_ERR;
}

// Waiters are woken before the reader is stopped, and the descriptor is closed last. Resetting
// hComm to -1 makes a second close, such as the destructor's after an explicit close, do nothing
// more.
void SerialConnection::close() {
    // A write in progress ends at once, and so does a command waiting for its response.
    writer.interrupt();
    {
        std::lock_guard<std::mutex> guard(responseLock);
        awaitingResponse = false;
    }
    responseReady.notify_all();
    // From a callback on the reading thread, the thread is let go and ends by itself.
    reader.stop();
    std::lock_guard<std::mutex> guard(lifecycleLock);
    if (hComm >= 0) ::close(hComm);
    hComm = -1;
}

int SerialConnection::send(char* pData, int dataLen, int) {
    if (pData == nullptr || dataLen < 1) return ERROR_INVALID_PARAMETERS;
    int fd;
    {
        std::lock_guard<std::mutex> guard(lifecycleLock);
        fd = hComm;
    }
    if (fd < 0) return ERROR_DEVICE_NOT_OPEN;
    {
        std::lock_guard<std::mutex> guard(responseLock);
        if (commandsCancelled) return ERROR_DEVICE_NOT_OPEN;
    }
    std::string name, hex;
    int channel = 0;
    // pData[0] is skipped, so the filter sees dataLen - 1 bytes as hex. A count of zero or less
    // means nothing was framed.
    int count = dataFormat->FilterOutput(
        B2H(reinterpret_cast<unsigned char*>(pData) + 1, dataLen - 1), name, channel, hex);
    if (count <= 0) return ERROR_UNKNOWN;
    std::vector<unsigned char> bytes = H2BV(hex);
    {
        std::lock_guard<std::mutex> guard(responseLock);
        // Set before the write, so a response arriving during the write is kept by OnData. A stale
        // response is reset so it cannot be taken for this command's.
        awaitingResponse = true;
        pendingResponse.reset();
    }
    // A command the line has not taken within the command time-out fails; a close ends the write
    // at once (and keeps the descriptor until the write has returned).
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(_TimeoutMs, 1));
    return writer.write(fd, bytes.data(), bytes.size(), deadline) == LinkWriter::Written
               ? ERROR_NO_ERR
               : ERROR_UNKNOWN;
}

void SerialConnection::cancelCommands() {
    // A command being written ends at once as well.
    writer.interrupt();
    {
        std::lock_guard<std::mutex> guard(responseLock);
        commandsCancelled = true;
        awaitingResponse = false;
    }
    responseReady.notify_all();
}

int SerialConnection::receive(unsigned char* pData, int* dataLen) {
    return receiveBy(
        pData, dataLen,
        std::chrono::steady_clock::now() + std::chrono::milliseconds(commandTimeoutMs()));
}

int SerialConnection::receiveBy(unsigned char* pData, int* dataLen,
                                std::chrono::steady_clock::time_point deadline) {
    if (pData == nullptr || dataLen == nullptr) return ERROR_INVALID_PARAMETERS;
    // Saved because *dataLen is overwritten on every return path.
    int capacity = *dataLen;
    std::unique_lock<std::mutex> lock(responseLock);
    if (commandsCancelled) {
        *dataLen = 0;
        return ERROR_DEVICE_NOT_OPEN;
    }
    // False only at the deadline. A close, a cancel or a lost line make the predicate true with no
    // response.
    bool arrived = responseReady.wait_until(
        lock, deadline, [this] { return pendingResponse.has_value() || !awaitingResponse; });
    if (arrived && pendingResponse && lateAnswerPossible) {
        // The command before this one timed out and its answer may still come. A reader
        // answers in order, so such a late answer arrives first and this command's own follows
        // it closely: the last answer to arrive within the settling time is this command's.
        for (;;) {
            const std::uint64_t seen = responsesTaken;
            const auto settle =
                std::min(deadline, std::chrono::steady_clock::now() +
                                       std::chrono::milliseconds(kLateAnswerSettleMs));
            if (!responseReady.wait_until(
                    lock, settle, [&] { return responsesTaken != seen || !awaitingResponse; }) ||
                !awaitingResponse)
                break;
        }
    }
    std::optional<std::string> response = std::move(pendingResponse);
    pendingResponse.reset();
    awaitingResponse = false;
    // A receive that got nothing makes the next one use the settling wait.
    lateAnswerPossible = !response.has_value();
    const bool cancelled = commandsCancelled;
    lock.unlock();
    if (cancelled && !response) {
        *dataLen = 0;
        return ERROR_DEVICE_NOT_OPEN;
    }
    // This also covers a lost line with no response, which reports a timeout.
    if (!arrived || !response) {
        *dataLen = 0;
        return ERROR_DEVICE_TIMEOUT;
    }
    std::vector<unsigned char> bytes = H2BV(*response);
    // The report byte is put first: response hex "00AB" becomes 73 00 AB, 3 bytes.
    bytes.insert(bytes.begin(), 0x73);
    // When the buffer is too small, nothing is copied and *dataLen gets the size needed.
    if (static_cast<int>(bytes.size()) > capacity) {
        *dataLen = static_cast<int>(bytes.size());
        return ERROR_BUFFER_INSUFFICIENT;
    }
    std::memcpy(pData, bytes.data(), bytes.size());
    *dataLen = static_cast<int>(bytes.size());
    return ERROR_NO_ERR;
}

void SerialConnection::onLineLost() {
    {
        std::lock_guard<std::mutex> guard(responseLock);
        awaitingResponse = false;
    }
    responseReady.notify_all();
    // Change 1 is the device going away.
    notifyChanged(1);
}

void SerialConnection::OnData(const unsigned char* buffer, int dataLen) {
    std::string input = B2H(buffer, dataLen);
    for (;;) {
        std::string name, payload;
        int channel = 0;
        int n = dataFormat->FilterInput(input, name, channel, payload);
        // Later rounds pass an empty string, so the filter hands out frames it has already
        // buffered until it returns a negative count.
        input.clear();
        if (n < 0) return;
        if (n == 0) continue;
        if (channel == FormatFilter::RESPONSE) {
            {
                std::lock_guard<std::mutex> guard(responseLock);
                if (!awaitingResponse) {
                    // Nobody asked: dropped. When a command timed out before, this was most
                    // likely its late answer, which therefore no longer needs waiting for.
                    lateAnswerPossible = false;
                    continue;
                }
                // A second response before receive takes the first one replaces it.
                pendingResponse = payload;
                ++responsesTaken;
            }
            responseReady.notify_all();
        } else if (channel == FormatFilter::NOTIFICATION ||
                   channel == FormatFilter::MSR_CARD_DATA) {
            std::vector<unsigned char> packet;
            // A notification's hex payload is decoded to bytes behind 0x02. Card data is copied
            // character for character, without hex decoding, behind 0xC0.
            if (channel == FormatFilter::NOTIFICATION) {
                packet = H2BV(payload);
                packet.insert(packet.begin(), 0x02);
            } else {
                packet.assign(payload.begin(), payload.end());
                packet.insert(packet.begin(), 0xC0);
            }
            // The store holds this packet only while the callback runs; clear empties it
            // afterwards.
            addBinary(packet.data(), static_cast<unsigned int>(packet.size()));
            notifyData(packet.data(), static_cast<int>(packet.size()));
            // The callback may have closed (and deleted) this connection.
            if (OwnedThread::stopRequested()) return;
            clear();
        }
    }
}
