#include "AsterDevice.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "AsterAPIFrameWork.h"
#include "AsterResponse.h"
#include "CommPort.h"
#include "ErrorCodes.h"
#include "IVLCommunicationPackage.h"
#include "Log.h"
#include "MessageLog.h"
#include "PassThroughCommunication.h"
#include "SerialComm.h"
#include "SerialCommunicationPackage.h"
#include "SocketConnection.h"
#include "TlsConnection.h"
#include "USBConnection.h"
#include "VelnorCommunicationPackage.h"
#include "VelnorUSBHIDPackage.h"
#include "WsConnection.h"
#include "orbx.h"

namespace {
// Packet size of the report protocol on USB and TCP, and the largest piece sent in one SLIP frame
// until the reader announces its own buffer size.
constexpr int kPacketSize = 64;
constexpr int kSerialBufferSize = 0x200000;
// Bytes of packets gathered into one write on a byte-stream link.
constexpr size_t kGatherBytes = 0x10000;

bool isAcceptedType(int type) {
    switch (type) {
        case USB:
        case BLE_EMV:
        case TCP:
        case TLS12:
        case SERIAL:
        case WS:
        case WS_TRUST:
            return true;
        default:
            return false;
    }
}

// The command identifier and message number of an outgoing command message; false when the
// bytes are not a command (for example a file message). Read from the frame directly: building a
// command object would draw a message number.
bool commandHeaderOf(const std::vector<unsigned char>& data, int& id, int& number) {
    try {
        AsterAPIFrameWork frame = AsterAPIFrameWork::Parse(data);
        if (!AsterAPIFrameWork::isCompatible(frame.ID())) return false;
        std::vector<unsigned char> header = frame.GetParameter(1);
        if (header.size() < 4 || (header[0] & 0x7F) != 1) return false;
        id = header[2] << 8 | header[3];
        number = header[1];
        return true;
    } catch (...) {
        return false;
    }
}

// The echoed command identifier and the message number of an incoming response; false when the
// message is not a response.
bool responseHeaderOf(const std::vector<unsigned char>& message, int& id, int& number) {
    try {
        AsterResponse response = AsterResponse::Parse(message);
        id = response.ID;
        number = response.MessageID;
        return true;
    } catch (...) {
        return false;
    }
}
}  // namespace

struct AsterDevice::Exchange {
    bool raw = false;
    bool needResponse = true;
    int expectedId = -1;
    int expectedNumber = -1;
    bool done = false;
    bool cancelled = false;
    Bytes result;
};

AsterDevice::AsterDevice() : initialized(std::make_shared<std::atomic<int>>(kAlive)) {}

AsterDevice::~AsterDevice() {
    _onDataQueue.stop();
    release();
    initialized->store(kDead);
    onData = nullptr;
    onStatusChanged = nullptr;
}

void AsterDevice::SetDeviceType(int type) {
    release();
    if (!isAcceptedType(type)) throw std::runtime_error("Invalid device type");
    _deviceType = type;
}

bool AsterDevice::Enum(EnumCallback callback, std::string filter) {
    switch (_deviceType.load()) {
        case USB: {
            USBConnection connection;
            return connection.Enum(std::move(callback), std::move(filter));
        }
        case SERIAL: {
            CommPort connection("");
            return connection.Enum(std::move(callback), std::move(filter));
        }
        default:
            return false;
    }
}

bool AsterDevice::isOpenLocked() const {
    return _device && _dataParser && _device->IsOpen();
}

bool AsterDevice::IsOpen() {
    std::lock_guard<std::recursive_mutex> guard(_linkLock);
    return isOpenLocked();
}

bool AsterDevice::Open(std::string path) {
    std::lock_guard<std::recursive_mutex> guard(_linkLock);
    if (isOpenLocked()) return true;
    const auto started = std::chrono::steady_clock::now();
    release();  // a link that is no longer open is replaced

    std::shared_ptr<SerialComm> connection;
    std::shared_ptr<IVLCommunicationPackage> packaging;
    switch (_deviceType.load()) {
        case USB:
            connection = std::make_shared<USBConnection>(path);
            packaging = std::make_shared<VelnorUSBHIDPackage>(0, kPacketSize);
            break;
        case TCP:
            connection = std::make_shared<SocketConnection>(path);
            packaging = std::make_shared<VelnorCommunicationPackage>(kPacketSize);
            break;
        case TLS12:
            connection = std::make_shared<TlsConnection>(path, false);
            packaging = std::make_shared<VelnorCommunicationPackage>(kPacketSize);
            break;
        case SERIAL:
            connection = std::make_shared<CommPort>(path);
            packaging = std::make_shared<SerialCommunicationPackage>(kSerialBufferSize);
            break;
        case WS:
        case WS_TRUST:
            connection = std::make_shared<WsConnection>(path, _deviceType.load() == WS_TRUST);
            packaging = std::make_shared<PassThroughCommunication>();
            break;
        default:  // BLE_EMV and unset: no link can be built
            break;
    }
    if (!connection) return false;
    {
        std::lock_guard<std::mutex> statusGuard(_statusLock);
        _closed = false;
    }

    _linkLost = false;
    packaging->onPayloadReceived = [this](Bytes message) { onMessage(message); };
    connection->onData = [this](unsigned char* data, unsigned int length) {
        onChunk(data, length);
    };
    connection->onStatusChanged = [this](int status) { onLinkStatus(status); };
    {
        std::lock_guard<std::mutex> parserGuard(_parserLock);
        _dataParser = packaging;
    }
    _device = connection;
    const bool opened = connection->Open() == 0;
    SDK_LOG_INFO("link open %s \"%s\": %s after %lld ms", orblog::linkName(_deviceType),
                 path.c_str(), opened ? "open" : "failed", sdklog::msSince(started));
    if (opened) return true;
    release();
    return false;
}

void AsterDevice::release() {
    std::shared_ptr<SerialComm> connection;
    std::shared_ptr<IVLCommunicationPackage> packaging;
    {
        std::lock_guard<std::recursive_mutex> guard(_linkLock);
        connection = std::move(_device);
        std::lock_guard<std::mutex> parserGuard(_parserLock);
        packaging = std::move(_dataParser);
    }
    cancelExchange();
    if (connection) {
        // Closing ends a write in progress and stops the reading thread (also one that waits for
        // room in the delivery queue) and the status thread; clearing the handlers afterwards
        // makes sure the connection no longer reaches this object.
        connection->Close();
        connection->onData = nullptr;
        connection->onStatusChanged = nullptr;
    }
    if (packaging) packaging->onPayloadReceived = nullptr;
    // The objects are destroyed here, or by a write still in progress on this thread (a progress
    // callback that closed the device) once it has finished.
}

bool AsterDevice::Close() {
    const bool open = IsOpen();
    if (open) SDK_LOG_INFO("link close %s", orblog::linkName(_deviceType));
    {
        // Reported under the status lock: a report of a lost link that races with the close
        // comes before the close's report or not at all.
        std::lock_guard<std::mutex> guard(_statusLock);
        if (open && isAlive() && !_closed) {
            try {
                onStatusChanged(this, 1);
            } catch (...) {
            }
        }
        _closed = true;
    }
    release();
    return true;
}

void AsterDevice::StopDelivery() {
    _onDataQueue.stop();
}

void AsterDevice::Send(Bytes data) {
    Send(std::move(data), Progress());
}

void AsterDevice::Send(Bytes data, Progress progress) {
    Write(std::move(data), progress, SerialComm::SEND_TIMEOUT_MS);
}

namespace {
// Ends the pieces of a message once one of them could not be written.
struct WriteFailed {
    int code;
};
}  // namespace

int AsterDevice::Write(Bytes data, const Progress& progress, int timeOutMs, bool raw) {
    std::shared_ptr<SerialComm> connection;
    std::shared_ptr<IVLCommunicationPackage> packaging;
    {
        // Copies keep the link objects alive even if a progress callback closes the device.
        std::lock_guard<std::recursive_mutex> guard(_linkLock);
        connection = _device;
        packaging = _dataParser;
    }
    if (!connection || !packaging || !connection->IsOpen()) return ERROR_DEVICE_NOT_OPEN;
    if (_linkLost) return ERROR_IPAD_DEVICE_REMOVED;
    std::lock_guard<std::mutex> one(_writeLock);  // the pieces of two messages never mix
    // The whole message shares one deadline, however many pieces it is cut into.
    const SerialComm::Deadline deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeOutMs, 1));
    SDK_LOG_DEBUG("send %s, %zu bytes", orblog::describe(data).c_str(), data.size());
    if (raw) {
        if (data.empty()) return ERROR_NO_ERR;
        return connection->Send(data.data(), static_cast<unsigned int>(data.size()), deadline);
    }
    try {
        // The first piece that fails ends the message: the pieces after it are not written.
        if (_deviceType.load() != TCP && _deviceType.load() != TLS12) {
            packaging->SendPayload(
                std::move(data),
                [&connection, deadline](unsigned char* piece, unsigned int length) {
                    const int rc = connection->Send(piece, length, deadline);
                    if (rc != ERROR_NO_ERR) throw WriteFailed{rc};
                },
                progress);
            return ERROR_NO_ERR;
        }
        // On a byte stream the packets are gathered and written in blocks: a system call per
        // 64-byte packet would cost more than the packet. Each packet's progress is still
        // reported once, in order, when the block holding it has been written.
        Bytes block;
        block.reserve(kGatherBytes + kPacketSize);
        std::vector<double> shares;  // progress of the packets in the block
        auto flush = [&] {
            if (block.empty()) return;
            const int rc =
                connection->Send(block.data(), static_cast<unsigned int>(block.size()), deadline);
            block.clear();
            if (rc != ERROR_NO_ERR) throw WriteFailed{rc};
            for (double share : shares) progress(share);
            shares.clear();
        };
        packaging->SendPayload(
            std::move(data),
            [&](unsigned char* piece, unsigned int length) {
                block.insert(block.end(), piece, piece + length);
                if (block.size() >= kGatherBytes) flush();
            },
            [&](double share) {
                if (!progress) return;
                // The packet was only gathered: its progress waits for the block's write,
                // unless the packet has already gone with a block written just now.
                if (block.empty()) {
                    progress(share);
                } else {
                    shares.push_back(share);
                }
            });
        flush();
    } catch (const WriteFailed& failed) {
        SDK_LOG_INFO("send failed: error %d", failed.code);
        return failed.code;
    }
    return ERROR_NO_ERR;
}

AsterDevice::Bytes AsterDevice::SendAndReceiveMessage(Bytes data, int timeOut) {
    return exchange(std::move(data), Progress(), timeOut, true, false);
}

AsterDevice::Bytes AsterDevice::SendAndReceivePackage(Bytes data, int timeOut, bool needResponse) {
    return exchange(std::move(data), Progress(), timeOut, false, needResponse);
}

AsterDevice::Bytes AsterDevice::SendAndReceivePackage(Bytes data, Progress progress, int timeOut,
                                                      bool needResponse) {
    return exchange(std::move(data), progress, timeOut, false, needResponse);
}

AsterDevice::Bytes AsterDevice::exchange(Bytes data, const Progress& progress, int timeOut,
                                         bool raw, bool needResponse) {
    if (!IsOpen()) throw std::runtime_error("Device is not opened.");
    std::lock_guard<std::mutex> serial(_exchangeSerial);

    Exchange ex;
    ex.raw = raw;
    ex.needResponse = needResponse;
    if (!raw) commandHeaderOf(data, ex.expectedId, ex.expectedNumber);
    {
        std::lock_guard<std::mutex> guard(_exLock);
        _exchange = &ex;
    }
    struct Uninstall {
        AsterDevice& device;
        ~Uninstall() {
            std::lock_guard<std::mutex> guard(device._exLock);
            device._exchange = nullptr;
        }
    } uninstall{*this};

    // Checked again with the wait installed: a close from now on cancels it.
    if (!IsOpen()) throw std::runtime_error("Device is not opened.");
    // A message that could not be written (also within the exchange's time-out) is not
    // answered: the exchange ends at once.
    if (Write(std::move(data), progress, timeOut > 0 ? timeOut : 1, raw) != ERROR_NO_ERR)
        return Bytes();

    const auto sent = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> guard(_exLock);
    _exWake.wait_for(guard, std::chrono::milliseconds(timeOut > 0 ? timeOut : 0),
                     [&] { return ex.done || ex.cancelled; });
    if (!ex.done && !ex.cancelled && needResponse && ex.expectedId >= 0) {
        // The reader may still answer: remember which answer that would be.
        _overdue.emplace_back(ex.expectedId, ex.expectedNumber);
        if (_overdue.size() > kOverdueKept) _overdue.pop_front();
    }
    const bool answered = ex.done;
    const bool cancelled = ex.cancelled;
    // Logged without the lock; ex.result is read only when the wait was answered, and an answer
    // never changes a result once done is set.
    guard.unlock();
    if (answered)
        SDK_LOG_DEBUG("answer after %lld ms", sdklog::msSince(sent));
    else
        SDK_LOG_INFO("no answer after %lld ms: %s", sdklog::msSince(sent),
                     cancelled ? "closed or lost" : "time-out");
    return answered ? std::move(ex.result) : Bytes();
}

void AsterDevice::cancelExchange() {
    std::lock_guard<std::mutex> guard(_exLock);
    if (_exchange != nullptr) {
        _exchange->cancelled = true;
        _exWake.notify_all();
    }
}

void AsterDevice::ParseData(Bytes data) {
    parseBytes(data.data(), data.size());
}

void AsterDevice::parseBytes(const unsigned char* data, std::size_t size) {
    std::shared_ptr<IVLCommunicationPackage> packaging;
    {
        std::lock_guard<std::mutex> guard(_parserLock);
        packaging = _dataParser;
    }
    if (packaging) packaging->ParseBytes(data, size);
}

void AsterDevice::onChunk(unsigned char* data, unsigned int length) {
    if (!isAlive()) return;
    {
        std::lock_guard<std::mutex> guard(_exLock);
        if (_exchange != nullptr && _exchange->raw) {
            // A raw exchange takes the first chunk; the packaging sees nothing meanwhile.
            if (!_exchange->done && !_exchange->cancelled) {
                _exchange->result.assign(data, data + length);
                _exchange->done = true;
                _exWake.notify_all();
            }
            return;
        }
    }
    try {
        parseBytes(data, length);  // the packaging copies what it keeps
    } catch (...) {
    }
}

void AsterDevice::onMessage(const Bytes& message) {
    if (!isAlive()) return;
    SDK_LOG_DEBUG("received %s, %zu bytes", orblog::describe(message).c_str(), message.size());
    completeExchange(message);
    // Every message reaches the application, the response included. When the application is
    // behind by more than the queue holds, this waits (and the link holds the reader back); the
    // exchange was answered before, so it never waits behind the application.
    if (onData) {
        _onDataQueue.queueBounded(
            message.size(), [this](AsterDevice* device, Bytes m) { onData(device, std::move(m)); },
            this, message);
    }
}

void AsterDevice::completeExchange(const Bytes& message) {
    std::lock_guard<std::mutex> guard(_exLock);
    Exchange* ex = _exchange;
    const bool waiting = ex != nullptr && !ex->raw && !ex->done && !ex->cancelled;
    int id = -1;
    int number = -1;
    bool response = false;
    bool late = false;  // the answer of an exchange that gave up waiting
    // The message is read only when that matters, so the reading thread keeps up with bursts.
    if ((waiting && ex->needResponse) || !_overdue.empty()) {
        response = responseHeaderOf(message, id, number);
        auto it = std::find(_overdue.begin(), _overdue.end(), std::make_pair(id, number));
        if (response && it != _overdue.end()) {
            _overdue.erase(it);
            late = true;
        }
    }
    if (!waiting) return;
    if (ex->needResponse) {
        // A response to another command, such as a late answer to an exchange that timed out,
        // does not end the wait; nor does a late answer to the same command once the reader is
        // known to echo the message numbers of the commands it answers.
        if (!response || (ex->expectedId >= 0 && id != ex->expectedId)) return;
        if (late && _numbersEchoed && number != ex->expectedNumber) return;
        if (number == ex->expectedNumber) _numbersEchoed = true;
    }
    ex->result = message;
    ex->done = true;
    _exWake.notify_all();
}

void AsterDevice::onLinkStatus(int status) {
    if (!isAlive()) return;
    if (status < 0) {
        // The link is gone: nothing can be written any more (writes fail from now on), and a
        // waiting exchange can no longer be answered: it ends now. Messages
        // read before the loss reach the application before the loss is reported, so that an
        // application that closes the device when it hears of the loss does not drop them.
        SDK_LOG_INFO("link lost %s (status %d)", orblog::linkName(_deviceType), status);
        _linkLost = true;
        cancelExchange();
        _onDataQueue.waitQueuedDone();
    }
    {
        std::lock_guard<std::mutex> guard(_statusLock);
        if (_closed) return;  // the application closed the device meanwhile
        try {
            onStatusChanged(this, status);
        } catch (...) {
        }
    }
    if (status == 0) {
        try {
            release();
        } catch (...) {
        }
    }
}
