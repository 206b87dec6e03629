/*
 * Adapts the Kestrel engine to a Bluetooth link where the reader sends a short ready packet before
 * each answer can be read. sendCommand clears a shared dataReady flag under cmdDataMutex, onData
 * sets it and wakes waitForCommand through commandDataReady, and abortCommands wakes every waiter
 * so it returns early. Other incoming packets get report ID 1 (card data) or 2 (notification
 * chunk) and go to the Kestrel routines. receiveExtendedCommand reads answers, retries busy
 * statuses and requests further chunks with 0x4A, waiting for a ready signal after each request.
 */
#include "KestrelBle.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "ErrorCodes.h"
#include "stdafx.h"

KestrelBle::KestrelBle() = default;

KestrelBle::~KestrelBle() {
    close();
}

// The flag is reset before Kestrel sends, so waitForCommand afterwards is satisfied only by a
// signal arriving after this point.
int KestrelBle::sendCommand(unsigned char* command, int commandLength) {
    {
        std::lock_guard<std::mutex> g(cmdDataMutex);
        dataReady = false;  // a signal belongs to the command sent after it was cleared
    }
    return Kestrel::sendCommand(command, commandLength);
}

int KestrelBle::waitForCommand() {
    std::unique_lock<std::mutex> g(cmdDataMutex);
    // The predicate covers a signal that arrived before the wait began, and also spurious
    // wake-ups; the wait gives up after kReadyWaitMs (5000 ms).
    bool ready = commandDataReady.wait_for(g, std::chrono::milliseconds(kReadyWaitMs),
                                           [this] { return dataReady || commandsAborted(); });
    // An abort takes precedence over a signal that came at the same time.
    if (commandsAborted()) return ERROR_DEVICE_NOT_OPEN;
    // The signal is consumed, also after a timeout, so one ready packet satisfies one wait only.
    dataReady = false;
    return ready ? ERROR_NO_ERR : ERROR_DEVICE_TIMEOUT;
}

// Waiters re-check commandsAborted() at once, instead of waiting out the full kReadyWaitMs.
void KestrelBle::abortCommands() {
    Kestrel::abortCommands();
    { std::lock_guard<std::mutex> g(cmdDataMutex); }  // a waiter sees the flag or the wake-up
    commandDataReady.notify_all();
}

void KestrelBle::onData(iConnection* connObject, unsigned char* pData, int dataLen) {
    if (pData == nullptr || dataLen < 1) return;
    try {
        // A 2-byte packet starting with 1 is taken as the ready signal, not as data: it only sets
        // the flag and wakes the waiter.
        if (dataLen == 2 && pData[0] == 1) {
            {
                std::lock_guard<std::mutex> g(cmdDataMutex);
                dataReady = true;
            }
            commandDataReady.notify_all();
            return;
        }
        // Packets of kBufferSize - 1 (65535) bytes or more are dropped, so the report ID byte put
        // in front always fits the 65536-byte packet.
        if (dataLen >= kBufferSize - 1) return;
        std::vector<unsigned char> packet(kBufferSize, 0);
        // The packet's own leading 0 or 1 stays behind the added report ID, so the length passed
        // on grows by one.
        if (pData[0] == 0 || pData[0] == 1) {
            // Card data: report ID 1 in front of the packet.
            packet[0] = 1;
            std::memcpy(&packet[1], pData, static_cast<size_t>(dataLen));
            Kestrel::onData(connObject, packet.data(), dataLen + 1);
        } else if (pData[0] == 2 || pData[0] == 3) {
            std::memcpy(packet.data(), pData, static_cast<size_t>(dataLen));
            packet[0] = 2;
            addNotification(packet.data(), dataLen);
        }
    } catch (...) {
    }
}

void KestrelBle::addNotification(unsigned char* pData, int dataLen) {
    if (pData == nullptr || dataLen < kExtendedHeaderSize) {
        dropNotification(const_cast<char*>("Invalid notification package data length!"));
        return;
    }
    // The chunk data length is bytes 1-2, big-endian: 0x01 0x20 gives 288.
    addNotificationChunk(pData, dataLen, pData[1] << 8 | pData[2]);
}

// Each answer is read behind a report ID byte 1, so chunk[2] is the status, chunk[3] the length L
// (0 means 256), chunk[4..5] the offset and chunk[8..9] the total.
int KestrelBle::receiveExtendedCommand(unsigned char* buffer, int* bufferLen) {
    if (buffer == nullptr || bufferLen == nullptr) return ERROR_INVALID_PARAMETERS;
    iConnection* c = connection.load();
    if (c == nullptr) return ERROR_DEVICE_NOT_OPEN;
    try {
        const int capacity = *bufferLen;
        std::vector<unsigned char> chunk(kBufferSize);
        std::vector<unsigned char> assembled;
        for (int busy = 0;;) {
            std::fill(chunk.begin(), chunk.end(), 0);
            chunk[0] = 1;
            int n = kBufferSize - 1;
            int rc = receiveAnswer(c, chunk.data() + 1, &n);
            if (rc != ERROR_NO_ERR) return rc;
            // One is added for the report ID byte in front, capped at the buffer size.
            n = std::min(n + 1, kBufferSize);
            const unsigned char status = chunk[2];
            if (status == kStatusBusy || status == kStatusBusyOther) {
                // Busy answers are retried up to 30 times with 100 ms pauses, about 3 seconds.
                if (++busy > kMaxBusyAnswers) return ERROR_DEVICE_TIMEOUT;
                if (!pauseUnlessAborted(kBusyWaitMs)) return ERROR_DEVICE_NOT_OPEN;
                continue;
            }
            // At least 10 bytes are needed so every header byte read, through chunk[9], came from
            // the answer.
            if (status == kStatusExtendedChunk && n >= kExtendedHeaderSize + 1) {
                const int L = chunk[3] == 0 ? 256 : chunk[3];
                if (L < 6 || L + 4 > n) return ERROR_BAD_COMMUNICATION;
                // Appends L + 3 bytes: the first received byte, status, length and L bytes from
                // chunk[4].
                assembled.insert(assembled.end(), chunk.begin() + 1, chunk.begin() + 4 + L);
                const unsigned offset = chunk[4] << 8 | chunk[5];
                const unsigned total = chunk[8] << 8 | chunk[9];
                // L counts the 6 header bytes, so for total 100 a chunk at offset 0 with L 56
                // continues, and the next at offset 50 with L 56 ends it (56 + 50 = 106).
                if (static_cast<unsigned>(L) + offset == total + 6u) break;
                // The request for the next chunk is report ID 1, command 0x4A, then 0x00; its
                // ready signal is awaited before reading again.
                unsigned char next[3] = {0x01, 0x4A, 0x00};
                rc = c->send(reinterpret_cast<char*>(next), 3, 1);
                if (rc != ERROR_NO_ERR) return rc;
                waitForCommand();
                continue;
            }
            // A plain answer, leading byte included.
            if (n > capacity) return ERROR_BUFFER_INSUFFICIENT;
            std::memcpy(buffer, chunk.data(), static_cast<size_t>(n));
            *bufferLen = n;
            return ERROR_NO_ERR;
        }
        // A negative capacity counts as zero here instead of becoming a huge size_t.
        if (assembled.size() > static_cast<size_t>(std::max(capacity, 0))) {
            return ERROR_BUFFER_INSUFFICIENT;
        }
        std::memcpy(buffer, assembled.data(), assembled.size());
        *bufferLen = static_cast<int>(assembled.size());
        return ERROR_NO_ERR;
    } catch (...) {
        return ERROR_UNKNOWN;
    }
}

// Sends the text's characters as the command, waits for the ready signal and reads the answer into
// a local buffer, discarding it; the first failing step ends it without a report.
void KestrelBle::startupCommand(const char* text) {
    std::vector<unsigned char> cmd(text, text + std::strlen(text));
    if (sendCommand(cmd.data(), static_cast<int>(cmd.size())) != ERROR_NO_ERR) return;
    if (waitForCommand() != ERROR_NO_ERR) return;
    unsigned char response[1024];
    getResponse(response, static_cast<int>(sizeof response));
}

// The two commands run in this order; the second is sent even when the first failed.
void KestrelBle::afterOpen() {
    startupCommand("4801");
    startupCommand("4601000014");
}
