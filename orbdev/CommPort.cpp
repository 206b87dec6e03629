/*
 * Serial-line link. The constructor parses the settings string into the public fields that Open
 * reads. Open starts a reading thread, which feeds AddToBuffer and reports LINK_LOST when the line
 * ends. Send writes through LinkWriter against a deadline, while Receive polls and reads the
 * descriptor directly under receiveLock. Close stops the writer, the reader and the status thread
 * before taking receiveLock, so a Receive in progress finishes before the descriptor is closed.
 */
#include "CommPort.h"

#include <poll.h>
#include <unistd.h>

#include "ErrorCodes.h"

CommPort::CommPort(std::string configuration) {
    _config = configuration;
    SerialSettings settings;
    // Lenient parsing keeps whatever settings held for an item it does not recognise.
    parseSerialSettings(configuration, settings, SettingsCheck::Lenient);
    portName = settings.port;
    baudRate = settings.baudRate;
    parity = settings.parity;
    dataBits = settings.dataBits;
    stopBits = settings.stopBits;
}

CommPort::~CommPort() {
    Close();
}

bool CommPort::Enum(std::function<bool(std::string, std::string)>, std::string) {
    return false;
}

int CommPort::Open() {
    std::lock_guard<std::mutex> g(closeLock);
    // Only a positive descriptor counts as open, so a second Open returns success without
    // reopening.
    if (hComm > 0) return ERROR_NO_ERR;
    SerialSettings settings{portName, baudRate, parity, dataBits, stopBits};
    int fd = -1;
    const int rc = openSerialLine(settings, BAUD_RATES, fd);
    if (rc != ERROR_NO_ERR) return rc;
    writer.reset();
    hComm = fd;
    // When the thread cannot start, hComm returns to -1 and the descriptor is closed, leaving the
    // port closed.
    if (!ReceivingThread()) {
        hComm = -1;
        ::close(fd);
        return ERROR_UNKNOWN;
    }
    return ERROR_NO_ERR;
}

bool CommPort::ReceivingThread() {
    return reader.start(
        hComm, 2048, false, [this](unsigned char* data, unsigned int n) { AddToBuffer(data, n); },
        [this] { reportStatus(LINK_LOST); });
}

int CommPort::Close() {
    std::lock_guard<std::mutex> g(closeLock);
    // A write in progress ends at once; the reading thread and a status report in progress end
    // before the descriptor goes.
    writer.interrupt();
    reader.stop();
    stopStatusThread();
    std::lock_guard<std::mutex> r(receiveLock);
    // The exchange takes the descriptor exactly once, so a Close followed by the destructor's
    // Close closes it only once.
    const int fd = hComm.exchange(-1);
    if (fd > 0) ::close(fd);
    return ERROR_NO_ERR;
}

bool CommPort::IsOpen() {
    return hComm > 0;
}

int CommPort::Send(unsigned char* data, unsigned int length, Deadline deadline) {
    const int fd = hComm;
    if (fd <= 0 || data == nullptr) return ERROR_UNKNOWN;
    return writer.write(fd, data, length, deadline) == LinkWriter::Written ? ERROR_NO_ERR
                                                                           : ERROR_UNKNOWN;
}

int CommPort::Receive(unsigned char* data, unsigned int* length) {
    if (length == nullptr) return ERROR_INVALID_PARAMETERS;
    std::lock_guard<std::mutex> g(receiveLock);  // the descriptor stays valid during the read
    const int fd = hComm;
    if (fd <= 0) return ERROR_UNKNOWN;
    if (data == nullptr || *length == 0) {
        *length = 0;
        return 1;
    }
    pollfd p{fd, POLLIN, 0};
    // A poll that times out after 100 ms or fails gives n = 0, and a read returning 0 or -1 ends
    // the same way, as result 1.
    const ssize_t n = ::poll(&p, 1, 100) == 1 ? ::read(fd, data, *length) : 0;
    if (n <= 0) {
        *length = 0;
        return 1;
    }
    *length = static_cast<unsigned int>(n);
    return ERROR_NO_ERR;
}
