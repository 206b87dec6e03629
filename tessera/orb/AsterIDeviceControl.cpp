#include "orb/AsterIDeviceControl.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "GuardedHandler.h"
#include "Log.h"
#include "family/AdapterErrors.h"
#include "family/CommandText.h"
#include "family/IBaseDevice.h"
#include "stdafx.h"
#include "tessera/ConnectionStateBuilder.h"

namespace TESSERA {

// The way in for liborbdev's callbacks to one open connection. Clearing a handler waits until
// every call of it on another thread has returned; a call that starts later finds it empty.
struct AsterControlLink {
    GuardedHandler<void(std::string)> data;
    GuardedHandler<void(int)> status;
};

namespace {

void* const kFailedHandle = reinterpret_cast<void*>(-1);
constexpr int kSyncTimeout = 1000;
constexpr int kClosedByApplication = 1;  // the status liborbdev reports for every close

const char kResetMessage[] = "AA00810401021F0184021F01";

// The open connections by device handle. The callbacks look their connection up here rather
// than trusting the handle: a report can arrive for a handle that was closed meanwhile. Never
// destroyed, so a library thread that reports while the process exits finds it intact.
struct LinkTable {
    std::mutex lock;
    std::map<void*, std::shared_ptr<AsterControlLink>> links;
};
LinkTable& linkTable() {
    static LinkTable* table = new LinkTable;
    return *table;
}

void registerLink(void* handle, const std::shared_ptr<AsterControlLink>& link) {
    LinkTable& t = linkTable();
    std::lock_guard<std::mutex> g(t.lock);
    t.links[handle] = link;
}

void unregisterLink(void* handle, const std::shared_ptr<AsterControlLink>& link) {
    LinkTable& t = linkTable();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.links.find(handle);
    if (it != t.links.end() && it->second == link) t.links.erase(it);
}

std::shared_ptr<AsterControlLink> findLink(void* handle) {
    LinkTable& t = linkTable();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.links.find(handle);
    return it == t.links.end() ? nullptr : it->second;
}

// The device address of a creation text: the "Path" of a JSON entry, else the text itself.
std::string addressOf(const std::string& info) {
    try {
        const nlohmann::json entry = nlohmann::json::parse(info);
        if (entry.is_object() && entry.contains("Path")) return entry.at("Path").get<std::string>();
    } catch (...) {
    }
    return info;
}

// A response as upper-case hex; an empty one is the time-out error.
std::string checkedResponse(const std::string& response) {
    std::vector<unsigned char> bytes = H2BV(response);
    if (bytes.empty()) throw new std::runtime_error("timeout");
    return BV2H(bytes);
}

std::string format(const char* pattern, unsigned first, unsigned second = 0) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, first, second);
    return buffer;
}

}  // namespace

namespace {
ConnectionInfo connectionInfoOf(AsterSdk::DEVICE_CONNECTION_TYPE_Tag type,
                                const std::string& info) {
    ConnectionInfo connection;
    connection.DeviceType = ORB;
    connection.ConnectionType = static_cast<TSR_DEVICE_CONNECTION_TYPE>(type);
    connection.Address = addressOf(info);
    return connection;
}
}  // namespace

AsterIDeviceControl::AsterIDeviceControl(AsterSdk::DEVICE_CONNECTION_TYPE_Tag type,
                                         std::string info)
    : FamilyControl(connectionInfoOf(type, info), "message-schema reader", false) {}

AsterIDeviceControl::~AsterIDeviceControl() {
    shutdown();
}

bool AsterIDeviceControl::valid() const {
    return validFlag == 0;
}

// ---- Connection ---------------------------------------------------------------------------------

bool AsterIDeviceControl::connectionUp() {
    return asterSdk.isDeviceOpened(handle());
}

bool AsterIDeviceControl::takeConnection() {
    void* stale = handle();
    if (stale != nullptr) {
        if (asterSdk.isDeviceOpened(stale)) return true;  // opened by another thread meanwhile
        // A handle the library no longer counts as open is given back before a new one is
        // taken.
        takeHandle();
        stopCallbacks(stale);
        runCatchingAll([&] { asterSdk.closeDevice(stale); });
    }
    void* opened = asterSdk.openDevice(AsterSdk::connectionKind(connectionInfo.ConnectionType),
                                       connectionInfo.Address);
    if (opened == nullptr || opened == kFailedHandle) return false;

    auto link = std::make_shared<AsterControlLink>();
    link->data = [this](std::string data) {
        // The device may be released from inside its events: it goes when this call ends.
        DeviceEntry entry(owner, DeviceEntry::Library);
        deliverData(data);
    };
    link->status = [this](int status) {
        DeviceEntry entry(owner, DeviceEntry::Library);
        deliverStatus(status);
    };
    {
        std::lock_guard<std::mutex> g(lock_);
        link_ = link;
    }
    holdHandle(opened);
    registerLink(opened, link);
    try {
        asterSdk.attachObjectToDevice(opened, this);
        asterSdk.setDataArriveCallback(opened, onDataArrived);
        asterSdk.setDeviceStatusChangeCallback(opened, onStatusChanged);
    } catch (...) {
        // A binding error: the handle is given back before the error propagates.
        takeHandle();
        stopCallbacks(opened);
        runCatchingAll([&] { asterSdk.closeDevice(opened); });
        throw;
    }
    return true;
}

void AsterIDeviceControl::stopCallbacks(void* closing) {
    std::shared_ptr<AsterControlLink> link;
    {
        std::lock_guard<std::mutex> g(lock_);
        link = link_;
    }
    // From here no callback of this connection starts, and those running on other threads have
    // returned (a callback that closes from inside itself is not waited for).
    if (link) {
        unregisterLink(closing, link);
        link->data = nullptr;
        link->status = nullptr;
    }
}

void AsterIDeviceControl::giveBack(void* closing) {
    // Not while another thread opens: the library's close and open of one reader do not overlap.
    std::lock_guard<std::mutex> g(openLock_);
    asterSdk.closeDevice(closing);
}

void AsterIDeviceControl::shutdown() {
    runCatchingAll([this] { close(); });
    std::shared_ptr<AsterControlLink> link;
    {
        std::lock_guard<std::mutex> g(lock_);
        link = link_;
    }
    // A close running on a callback thread (a loss) did not wait for itself: wait for it here.
    if (link) {
        link->data = nullptr;
        link->status = nullptr;
    }
}

// ---- Callbacks ----------------------------------------------------------------------------------

void AsterIDeviceControl::onDataArrived(void* hDevice, const char* Data) {
    runCatchingAll([&] {
        if (Data == nullptr) return;
        std::shared_ptr<AsterControlLink> link = findLink(hDevice);
        if (link) link->data(std::string(Data));
    });
}

void AsterIDeviceControl::onStatusChanged(void* hDevice, int status) {
    runCatchingAll([&] {
        std::shared_ptr<AsterControlLink> link = findLink(hDevice);
        if (link) link->status(status);
    });
}

void AsterIDeviceControl::deliverData(const std::string& data) {
    if (!valid()) return;
    std::vector<std::shared_ptr<const Tap>> taps;
    {
        std::lock_guard<std::mutex> g(lock_);
        taps = taps_;
    }
    const bool suspended =
        std::any_of(taps.begin(), taps.end(), [](const auto& tap) { return !tap->passOn; });
    if (!suspended && evtDataArrived) runCatchingAll([&] { evtDataArrived(data); });
    for (const auto& tap : taps) {
        if (tap->passOn != suspended) runCatchingAll([&] { tap->fn(data); });
    }
}

void AsterIDeviceControl::deliverStatus(int status) {
    if (!valid()) return;
    // Every close is reported by close() itself; the library's report of it comes later, on
    // another thread, and could otherwise meet a connection opened meanwhile.
    if (status == kClosedByApplication) return;
    // A loss ends the device's waits at once; the owner closes on the Disconnected report.
    if (status != 0) endWaits();
    update_connection_state(status == 0 ? CONNECTION_STATE_Connected
                                        : CONNECTION_STATE_Disconnected);
}

std::uint64_t AsterIDeviceControl::addDataTap(DataTap tap, bool passOn) {
    std::lock_guard<std::mutex> g(lock_);
    const std::uint64_t id = nextTapId_++;
    taps_.push_back(std::make_shared<const Tap>(Tap{id, std::move(tap), passOn}));
    return id;
}

void AsterIDeviceControl::removeDataTap(std::uint64_t id) {
    std::shared_ptr<const Tap> removed;  // destroyed outside the lock
    std::lock_guard<std::mutex> g(lock_);
    auto it =
        std::find_if(taps_.begin(), taps_.end(), [id](const auto& tap) { return tap->id == id; });
    if (it == taps_.end()) return;
    removed = *it;
    taps_.erase(it);
}

// ---- Sending ------------------------------------------------------------------------------------

bool AsterIDeviceControl::send(IData data) {
    void* device = handle();
    if (device == nullptr || !isCommandHex(data.StringValue)) return false;
    return asterSdk.sendMessage(device, data.StringValue) == 0;
}

IResult AsterIDeviceControl::sendSync(IData data) {
    IResult result;
    result.Status = STATUS_CODE_ERROR;
    void* device = handle();
    if (device == nullptr) return result;
    return resultOr(result, [&] {
        std::vector<unsigned char> response =
            H2BV(asterSdk.sendAndReceiveMessage(device, data.StringValue, kSyncTimeout));
        IResult answered;
        answered.Status = response.empty() ? STATUS_CODE_TIMEOUT : STATUS_CODE_SUCCESS;
        if (!response.empty()) answered.Data = IData(response);
        return answered;
    });
}

void AsterIDeviceControl::sendString(std::string cmd) {
    void* device = handle();
    if (device == nullptr) return;
    const std::string message = formattedCommandMessage(cmd);
    if (!message.empty()) asterSdk.sendMessage(device, message);
}

std::string AsterIDeviceControl::sendCommand(std::string Command, int Timeout) {
    void* device = handle();
    if (device == nullptr) throw new std::runtime_error("Device is not opened.");
    return checkedResponse(asterSdk.sendAndReceiveMessage(device, Command, Timeout));
}

std::string AsterIDeviceControl::sendCommand(void* Command, std::function<void(double)> callback,
                                             int Timeout) {
    void* device = handle();
    if (device == nullptr) throw new std::runtime_error("Device is not opened.");
    return checkedResponse(
        asterSdk.sendCommandWithProgress(device, Command, std::move(callback), Timeout));
}

std::string AsterIDeviceControl::sendCommand(std::string Command,
                                             std::function<void(double)> callback, int Timeout) {
    void* device = handle();
    if (device == nullptr) throw new std::runtime_error("Device is not opened.");
    return checkedResponse(
        asterSdk.sendCommandWithProgress(device, Command, std::move(callback), Timeout));
}

namespace {
// Deletes a command object when the scope ends, whatever happens.
struct CommandObject {
    void* handle;
    ~CommandObject() {
        runCatchingAll([this] { asterSdk.deleteCommand(handle); });
    }
};
}  // namespace

std::string AsterIDeviceControl::buildCommandMessage(unsigned short commandId,
                                                     const CommandParams& params) {
    void* command = asterSdk.createCommand(commandId);
    if (command == nullptr) return std::string();
    CommandObject deleteLater{command};
    for (const auto& param : params)
        asterSdk.setCommandParameter(command, param.first, param.second);
    return asterSdk.getCommandBytesInHex(command);
}

std::string AsterIDeviceControl::formattedCommandMessage(const std::string& formatted) {
    return asterSdk.getFormattedCommandBytesInHex(formatted);
}

std::string AsterIDeviceControl::fileMessage(unsigned long fileId, const std::string& payload,
                                             unsigned short commandId) {
    return asterSdk.createFileMessage(fileId, payload, commandId);
}

std::string AsterIDeviceControl::sendCommandObject(unsigned short commandId, CommandParams params,
                                                   std::function<void(double)> progress,
                                                   int Timeout) {
    void* command = asterSdk.createCommand(commandId);
    if (command == nullptr) throw new std::runtime_error("command not made");
    CommandObject deleteLater{command};
    for (auto& param : params) {
        asterSdk.setCommandParameter(command, param.first, std::move(param.second));
        std::string().swap(param.second);
    }
    return sendCommand(command, std::move(progress), Timeout);
}

bool AsterIDeviceControl::exchangeCommandObject(unsigned short commandId,
                                                const CommandParams& params) {
    return resultOr(false, [&] {
        const std::string response = sendCommandObject(
            commandId, params, [](double) {}, kSyncTimeout);
        return asterSdk.getCommandStatus(response) == 0;
    });
}

// ---- Device commands ----------------------------------------------------------------------------

bool AsterIDeviceControl::deviceReset() {
    DeviceEntry entry(owner);
    if (!isOpen()) open();
    if (!isOpen()) return false;
    return asterSdk.getStatusCode(sendCommand(kResetMessage, kSyncTimeout)) == 0;
}

bool AsterIDeviceControl::displayMessage(unsigned char messageID, unsigned char timeout) {
    return resultOr(false, [&] {
        const std::string response = sendCommand(
            format("AA00810401021803840818038101%02X8201%02X", timeout, messageID), kSyncTimeout);
        // Accepted while the operation status (top byte) does not report a failure.
        return (asterSdk.getStatusCode(response) & 0x80000000u) == 0;
    });
}

bool AsterIDeviceControl::showImage(unsigned char imageID) {
    return resultOr(false, [&] {
        const std::string response =
            sendCommand(format("AA00810401021821840518218101%02X", imageID), kSyncTimeout);
        return asterSdk.getStatusCode(response) == 0;
    });
}

bool AsterIDeviceControl::showImage(ImageData data, unsigned char timeout) {
    if (data.Type != IMAGE_TYPE_BITMAP) return false;
    return exchangeCommandObject(0x1823, {{0x81, UC2HEX(timeout)},
                                          {0x82, BV2H(data.BackgroundColor)},
                                          {0x83, "00"},
                                          {0x84, "00"},
                                          {0x85, BV2H(data.Data)}});
}

bool AsterIDeviceControl::showBarCode(BarCodeRequest data, unsigned char timeout, IData* prompt) {
    std::vector<std::pair<unsigned char, std::string>> params = {
        {0x81, UC2HEX(timeout)},
        {0x82, BV2H(data.Data)},
        {0x83, UC2HEX(data.ErrorCorrection)},
        {0x84, UC2HEX(data.MaskPattern)},
        {0x85, UC2HEX(data.MinVersion)},
        {0x86, UC2HEX(data.MaxVersion)},
    };
    if (!data.BackgroundColor.empty()) params.emplace_back(0x87, BV2H(data.BackgroundColor));
    if (!data.BlockColor.empty()) params.emplace_back(0x88, BV2H(data.BlockColor));
    if (prompt != nullptr) params.emplace_back(0x89, ASCII2H(prompt->StringValue));
    return exchangeCommandObject(0x1822, params);
}

bool AsterIDeviceControl::startBarCodeReader(unsigned char timeout, unsigned char encryptionMode) {
    return exchangeCommandObject(
        0x1804, {{0x81, "01"}, {0x82, UC2HEX(timeout)}, {0x83, UC2HEX(encryptionMode)}});
}

bool AsterIDeviceControl::stopBarCodeReader() {
    return exchangeCommandObject(0x1804, {{0x81, "00"}, {0x82, "00"}, {0x83, "00"}});
}

}  // namespace TESSERA
