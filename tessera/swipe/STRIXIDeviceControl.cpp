#include "swipe/STRIXIDeviceControl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <stdexcept>

#include "Log.h"
#include "bind/StrixSdk.h"
#include "family/AdapterErrors.h"
#include "family/CommandText.h"
#include "family/IBaseDevice.h"
#include "stdafx.h"
#include "tessera/ConnectionStateBuilder.h"

namespace TESSERA {

namespace {

// Result code of an exchange whose text was malformed: nothing was sent.
constexpr int kNotSent = -1;
// The library's result code of a command on a reader that is not open.
constexpr int kNotOpen = 5;

ConnectionInfo makeConnectionInfo(TSR_DEVICE_CONNECTION_TYPE type, const std::string& path) {
    ConnectionInfo info;
    info.DeviceType = SWR;
    info.ConnectionType = type;
    info.Address = path;
    return info;
}

bool isHex(const std::string& text) {
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string text(const char* s) {
    return s != nullptr ? std::string(s) : std::string();
}

}  // namespace

STRIXIDeviceControl::STRIXIDeviceControl() : STRIXIDeviceControl(TSR_USB, "") {}

STRIXIDeviceControl::STRIXIDeviceControl(TSR_DEVICE_CONNECTION_TYPE type, std::string path)
    : FamilyControl(makeConnectionInfo(type, path), "swipe reader", true),
      deviceType(type),
      devicePath(std::move(path)) {}

STRIXIDeviceControl::~STRIXIDeviceControl() {
    release();
}

void STRIXIDeviceControl::release() {
    void* h;
    {
        std::lock_guard<std::mutex> g(openLock_);
        h = takeHandle();
    }
    if (h == nullptr) return;
    runCatchingAll([h] { strixSdk.closeDevice(h); });
}

std::string STRIXIDeviceControl::getURI(TSR_DEVICE_CONNECTION_TYPE type, std::string info) {
    if (!StrixSdk::IsSdkReady()) return "";
    std::string prefix;
    switch (type) {
        case TSR_SERIAL:
            prefix = "SERIAL://";
            break;
        case TSR_BLE_EMVT:
            prefix = "BLEEMVT://";
            break;
        case TSR_BLE_EMV:
            prefix = "BLEEMV://";
            break;
        case TSR_USB:
            prefix = "HID://";
            break;
        default:
            break;
    }
    if (type == TSR_USB && info.empty()) {
        // Exactly one listed HID reader: that one.
        const std::string list = strixSdk.getDeviceList();
        static const std::regex oneReader("HID://[^,]+", std::regex::ECMAScript);
        if (std::regex_match(list, oneReader)) info = list;
    }
    if (prefix.empty() || info.empty()) return "";
    if (info.find("://") != std::string::npos) return info;
    return prefix + info;
}

void* STRIXIDeviceControl::liveHandle() const {
    {
        std::lock_guard<std::mutex> g(lossLock);
        if (connectionLost) return nullptr;
    }
    return handle();
}

bool STRIXIDeviceControl::isOpen() {
    // The library keeps a reader whose connection broke as connected until it is closed; the
    // control knows better once the library reported the loss.
    void* h = liveHandle();
    return h != nullptr && strixSdk.isDeviceConnected(h);
}

bool STRIXIDeviceControl::connectionUp() {
    return isOpen();
}

bool STRIXIDeviceControl::takeConnection() {
    if (isOpen()) return true;  // opened by another thread meanwhile
    // A handle whose reader went away is closed first: the library opens a reader only once, so
    // a reader plugged in again could otherwise never be opened.
    void* stale = takeHandle();
    if (stale != nullptr) strixSdk.closeDevice(stale);
    void* h = strixSdk.openDevice(getURI(deviceType, devicePath));
    if (h == nullptr) return false;
    // The device's events reach its subscriber one at a time and in the order the reader sent
    // them.
    strixSdk.setOrderedCallbacks(h);
    strixSdk.setOnDeviceConnectionStateChanged(h, &onConnectionState, this);
    strixSdk.setOnCardDataCallback(h, &onCardData, this);
    strixSdk.setOnDeviceResponse(h, &onResponse, this);
    strixSdk.setOnNotificationData(h, &onNotification, this);
    {
        std::lock_guard<std::mutex> g(lossLock);
        connectionLost = false;
    }
    holdHandle(h);
    return true;
}

void STRIXIDeviceControl::giveBack(void* h) {
    // No lock of this control is held: the library's close waits for the handle's running
    // callbacks, which may call into the control. It also ends a running command at once.
    strixSdk.closeDevice(h);
}

bool STRIXIDeviceControl::send(IData data) {
    if (!isOpen() || !isCommandHex(data.StringValue)) return false;
    return strixSdk.sendData(handle(), data.StringValue) == 0;
}

int STRIXIDeviceControl::getProdctId() {
    void* h = handle();
    return h != nullptr ? strixSdk.getProductId(h) : 0;
}

int STRIXIDeviceControl::getStatusCode() {
    void* h = handle();
    return h != nullptr ? strixSdk.getResultCode(h) : -2;
}

std::string STRIXIDeviceControl::sendCommand(const std::string& command, int& resultCode) {
    void* h = handle();
    std::string response = strixSdk.sendCommand(h, command);
    resultCode = h != nullptr ? strixSdk.getResultCode(h) : -2;
    // A close meanwhile ended the command; once the library's close has returned, the handle
    // answers 0 (success) for the result code, so the close is what counts.
    if (h != nullptr && handle() != h) {
        resultCode = kNotOpen;
        response.clear();
    }
    return response;
}

std::string STRIXIDeviceControl::sendCommand(std::string command) {
    int resultCode;
    return sendCommand(command, resultCode);
}

std::string STRIXIDeviceControl::sendCommandWithLength(const std::string& command,
                                                       int& resultCode) {
    resultCode = kNotSent;
    if (command.size() <= 3) return "";
    const std::string data = sendCommand(command.substr(0, 2) + command.substr(4), resultCode);
    const std::string code = UC2HEX(static_cast<unsigned char>(resultCode));
    if (data.empty()) return code + "00";
    return code + UC2HEX(static_cast<unsigned char>(data.size() / 2)) + data;
}

std::string STRIXIDeviceControl::sendCommandWithLength(std::string command) {
    int resultCode;
    return sendCommandWithLength(command, resultCode);
}

std::string STRIXIDeviceControl::sendExtendedCommand(const std::string& command, int& resultCode) {
    resultCode = kNotSent;
    if (command.size() < 8) return "";
    const std::string code = command.substr(0, 4);
    const std::string length = command.substr(4, 4);
    const std::string data = command.substr(8);
    if (!isHex(length)) return "";
    if (std::strtoul(length.c_str(), nullptr, 16) * 2 != data.size()) return "";
    const std::string response = sendCommand(code + ":" + data, resultCode);
    return UL2HEX(static_cast<unsigned long>(resultCode)) + UL2HEX(response.size() / 2) + response;
}

std::string STRIXIDeviceControl::sendExtendedCommand(std::string command) {
    int resultCode;
    return sendExtendedCommand(command, resultCode);
}

IResult STRIXIDeviceControl::exchangeWithLength(const std::string& command) {
    IResult failed;
    failed.Status = STATUS_CODE_ERROR;
    return resultOr(failed, [&] {
        IResult result;
        int resultCode;
        result.Data = IData(sendCommandWithLength(command, resultCode));
        result.Status = resultCode == 0 ? STATUS_CODE_SUCCESS : STATUS_CODE_ERROR;
        return result;
    });
}

IResult STRIXIDeviceControl::sendSync(IData data) {
    if (!resultOr(false, [this] { return isOpen(); })) {
        IResult closed;
        closed.Status = STATUS_CODE_ERROR;
        return closed;
    }
    return exchangeWithLength(data.StringValue);
}

bool STRIXIDeviceControl::sendExtendedCommand(IData command) {
    return resultOr(false, [&] {
        if (!isOpen()) return false;
        int resultCode;
        sendExtendedCommand(command.StringValue, resultCode);
        return resultCode == 0;
    });
}

bool STRIXIDeviceControl::deviceReset() {
    return resultOr(false, [this] {
        if (!isOpen()) return false;
        return sendSync(IData(std::string("0200"))).Status == STATUS_CODE_SUCCESS;
    });
}

bool STRIXIDeviceControl::sendDate(const struct tm& when) {
    // The reader keeps the year as an offset from 2008 in one byte.
    const int year = when.tm_year + 1900;
    if (year < 2008 || year > 2008 + 255) return false;
    if (when.tm_mon < 0 || when.tm_mon > 11 || when.tm_mday < 1 || when.tm_mday > 31 ||
        when.tm_hour < 0 || when.tm_hour > 23 || when.tm_min < 0 || when.tm_min > 59 ||
        when.tm_sec < 0 || when.tm_sec > 60 || when.tm_wday < 0 || when.tm_wday > 6) {
        return false;
    }
    char date[16];
    std::snprintf(date, sizeof date, "%02x%02x%02x%02x%02x%02x%02x", when.tm_mon + 1, when.tm_mday,
                  when.tm_hour, when.tm_min, when.tm_sec, when.tm_wday + 1, year - 2008);
    const std::string command =
        "030C"
        "001C" +
        std::string(34, '0') + date + std::string(8, '0');
    int resultCode;
    sendExtendedCommand(command, resultCode);
    return resultCode == 0;
}

bool STRIXIDeviceControl::setDateTime(IData data) {
    struct tm when = {};
    if (data.ByteArray.empty() && data.StringValue.empty()) {
        const time_t now = std::time(nullptr);
        if (localtime_r(&now, &when) == nullptr) return false;
    } else if (data.StringValue.size() > 8) {
        // Year-month-day hour:minute:second; the weekday is not in the text and stays 0. A
        // text that is not a whole date and time is refused rather than sent half-read.
        int used = 0;
        if (std::sscanf(data.StringValue.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &when.tm_year,
                        &when.tm_mon, &when.tm_mday, &when.tm_hour, &when.tm_min, &when.tm_sec,
                        &used) != 6 ||
            static_cast<size_t>(used) != data.StringValue.size()) {
            return false;
        }
        when.tm_year -= 1900;
        when.tm_mon -= 1;
    } else if (data.ByteArray.size() == 4) {
        const time_t seconds = static_cast<time_t>(
            (static_cast<unsigned long>(data.ByteArray[0]) << 24) |
            (static_cast<unsigned long>(data.ByteArray[1]) << 16) |
            (static_cast<unsigned long>(data.ByteArray[2]) << 8) | data.ByteArray[3]);
        if (localtime_r(&seconds, &when) == nullptr) return false;
    } else {
        return false;
    }
    return sendDate(when);
}

// The library's callbacks: each runs on a thread of the library and finds its control through
// the object registered with it.

void STRIXIDeviceControl::onConnectionState(unsigned long, void* obj, long state) {
    auto* control = static_cast<STRIXIDeviceControl*>(obj);
    if (control == nullptr) return;
    // The device may be released from inside the event: it goes when this callback ends.
    DeviceEntry entry(control->owner, DeviceEntry::Library);
    {
        std::lock_guard<std::mutex> g(control->lossLock);
        control->connectionLost = state == 0;
    }
    if (state == 0) control->endWaits();
    control->update_connection_state(state != 0 ? CONNECTION_STATE_Connected
                                                : CONNECTION_STATE_Disconnected);
}

void STRIXIDeviceControl::onCardData(unsigned long, void* obj, const char* data) {
    auto* control = static_cast<STRIXIDeviceControl*>(obj);
    if (control == nullptr) return;
    DeviceEntry entry(control->owner, DeviceEntry::Library);
    if (control->evtCardDataArrived) control->evtCardDataArrived(text(data));
}

void STRIXIDeviceControl::onResponse(unsigned long, void* obj, const char* data) {
    auto* control = static_cast<STRIXIDeviceControl*>(obj);
    if (control == nullptr) return;
    DeviceEntry entry(control->owner, DeviceEntry::Library);
    if (control->evtDataArrived) control->evtDataArrived(text(data));
}

void STRIXIDeviceControl::onNotification(unsigned long, void* obj, unsigned int id,
                                         const char* data) {
    auto* control = static_cast<STRIXIDeviceControl*>(obj);
    if (control == nullptr) return;
    DeviceEntry entry(control->owner, DeviceEntry::Library);
    if (control->evtNotificationArrived) control->evtNotificationArrived(id, text(data));
}

}  // namespace TESSERA
