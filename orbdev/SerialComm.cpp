/*
 * Implements the base connection's default behaviour. Incoming bytes are offered to onData first
 * and kept in the ring buffer only when onData returns false; Receive then drains that buffer.
 * Each link operation here only reports failure or no link. Status changes run through the
 * connection's owned status thread.
 */
#include "SerialComm.h"

#include "ErrorCodes.h"

// The ring buffer holds up to 65536 bytes.
SerialComm::SerialComm() : _received(65536) {}

SerialComm::~SerialComm() {
    // Joins any running status report before the members it uses are destroyed.
    stopStatusThread();
}

void SerialComm::AddToBuffer(unsigned char* data, unsigned int length) {
    if (data == nullptr || length == 0) return;
    if (!onData(data, length)) _received.push_back(data, length);
}

void SerialComm::GetFromBuffer(unsigned char* data, unsigned int* length) {
    if (length == nullptr) return;
    // A null data pointer asks for zero bytes, so nothing is taken and *length comes back as 0.
    size_t count = data == nullptr ? 0 : *length;
    _received.pop_front(data, count);
    *length = static_cast<unsigned int>(count);
}

bool SerialComm::Enum(std::function<bool(std::string, std::string)>, std::string) {
    return false;
}
int SerialComm::Open() {
    return ERROR_UNKNOWN;
}
int SerialComm::Close() {
    return ERROR_UNKNOWN;
}
bool SerialComm::IsOpen() {
    return false;
}
int SerialComm::Send(unsigned char* data, unsigned int length) {
    return Send(data, length,
                std::chrono::steady_clock::now() + std::chrono::milliseconds(SEND_TIMEOUT_MS));
}
int SerialComm::Send(unsigned char*, unsigned int, Deadline) {
    return ERROR_UNKNOWN;
}

int SerialComm::Receive(unsigned char* data, unsigned int* length) {
    if (length == nullptr) return ERROR_INVALID_PARAMETERS;
    GetFromBuffer(data, length);
    // Checked after the pop, so a read that empties the buffer returns ERROR_NO_ERR.
    return _received.empty() ? ERROR_NO_ERR : ERROR_MORE_DATA_AVAILABLE;
}

void SerialComm::reportStatus(int status) {
    // A previous report has finished before the next starts. The thread holds the handler's
    // state, not the connection, once the call is under way.
    statusThread.start([this, status] { onStatusChanged(status); });
}

void SerialComm::stopStatusThread() {
    statusThread.stop();
}
