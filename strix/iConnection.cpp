/*
 * Gives a connection its default behaviour, delivers callbacks and picks the kind of connection to
 * open. Each callback pointer and its parameter are copied together under callbackLock and called
 * after the lock is released, so a callback may itself register or replace callbacks. open tries
 * HID first, then serial.
 */
#include "iConnection.h"

#include <strings.h>

#include <cstring>
#include <utility>

#include "ErrorCodes.h"
#include "HIDConnection.h"
#include "SerialConnection.h"

iConnection::iConnection() {
    setScheme("dummy");
}

iConnection::~iConnection() = default;

bool iConnection::isMe(const char* path) {
    return path != nullptr && strcasecmp(path, szScheme) == 0;
}

// The base transport sends nothing and reports success.
int iConnection::send(char*, int, int) {
    return 0;
}

int iConnection::receive(unsigned char*, int*) {
    return 0;
}

// The deadline is ignored; the answer comes from receive at once.
int iConnection::receiveBy(unsigned char* pData, int* dataLen,
                           std::chrono::steady_clock::time_point) {
    return receive(pData, dataLen);
}

void iConnection::registerOnDataEvent(iConnectionOnData funcOnData, void* param) {
    std::lock_guard<std::mutex> guard(callbackLock);
    fnOnData = funcOnData;
    onDataParam = param;
}

int iConnection::getDeviceInfoEx(void*) {
    return ERROR_DEVICE_NOT_SUPPORT;
}

void iConnection::registerConnectionChanged(iConnectionChanged funcConnectionChanged, void* param) {
    int change = 0;
    {
        std::lock_guard<std::mutex> guard(callbackLock);
        fnDeviceChanged = funcConnectionChanged;
        onDeviceChangedParam = param;
        // Unregistering with null leaves any unheard change for a later listener.
        if (funcConnectionChanged == nullptr) return;
        // The swap takes the pending change and clears it, so it is told only once.
        std::swap(change, unheardChange);
    }
    // A change that came before anyone listened (a reader lost right after it was opened) is
    // told now, on the registering thread.
    if (change != 0) funcConnectionChanged(getScheme(), change, param);
}

void iConnection::setErrorHandler(ErrorHandler* handler) {
    std::lock_guard<std::mutex> guard(callbackLock);
    errPipe = handler;
}

void iConnection::notifyData(unsigned char* data, int dataLen) {
    iConnectionOnData fn;
    void* param;
    {
        std::lock_guard<std::mutex> guard(callbackLock);
        fn = fnOnData;
        param = onDataParam;
    }
    if (fn != nullptr) fn(this, data, dataLen, param);
}

void iConnection::notifyChanged(int change) {
    iConnectionChanged fn;
    void* param;
    {
        std::lock_guard<std::mutex> guard(callbackLock);
        fn = fnDeviceChanged;
        param = onDeviceChangedParam;
        // Only the latest unheard change is kept; an earlier one is overwritten.
        if (fn == nullptr) unheardChange = change;  // kept for the first listener
    }
    if (fn != nullptr) fn(getScheme(), change, param);
}

void iConnection::reportError(int code, const char* message) {
    ErrorHandler* sink;
    {
        std::lock_guard<std::mutex> guard(callbackLock);
        sink = errPipe;
    }
    if (sink != nullptr) sink->setError(code, const_cast<char*>(message), this);
}

void iConnection::setScheme(const char* scheme) {
    // Truncated to 255 characters; the terminator is written separately because strncpy adds none
    // when the source fills the buffer.
    std::strncpy(szScheme, scheme != nullptr ? scheme : "", sizeof szScheme - 1);
    szScheme[sizeof szScheme - 1] = '\0';
}

iConnection* iConnection::open(const char* pathScheme) {
    // A null or empty string opens a HID reader.
    if (pathScheme == nullptr || *pathScheme == '\0') pathScheme = "HID://";
    if (iConnection* hid = HIDConnection::open(pathScheme)) return hid;
    // Returns null for strings that are not serial ones as well.
    return SerialConnection::open(pathScheme);
}

int iConnection::enumDevices(iConnectionEnumDevice funcFoundDevice) {
    return HIDConnection::enumDevices(funcFoundDevice);
}

// The default enumeration callback answers false, which stops the listing after the first device.
bool iConnection::iConnectionDefEnumDevice(const char*, void*) {
    return false;
}
