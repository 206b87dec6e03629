/*
 * Binds the swipe-reader library's exports at run time and offers each one as a method of the
 * process-wide strixSdk. Construction loads the library through the shared loader Sdk when it is
 * not loaded yet, then looks every export up by name. A missing export stays null, and only the
 * method that needs it fails, when it is called. Each wrapper turns the adapter's pointer handle
 * into the library's integer handle, and a null text from the library comes back as an empty
 * string.
 */
#include "bind/StrixSdk.h"

#include <cstdint>
#include <stdexcept>

namespace TESSERA {

namespace {

// The binding's error for an export the library lacks; thrown as a pointer, as the adapters'
// catch-all handlers and CoreAPI expect.
[[noreturn]] void missingExport(const char* method) {
    // The message names the wrapper method, not the export: a missing OpenDeviceEx reads "Function
    // (openDevice) initialize failed.".
    throw new std::runtime_error(std::string("Function (") + method + ") initialize failed.");
}

// The check happens at call time, not at binding, so a library that lacks one export still serves
// the others.
template <typename F>
F require(F function, const char* method) {
    if (function == nullptr) missingExport(method);
    return function;
}

template <typename F>
void lookUp(F& function, const char* name) {
    // GetFunction gives null when the library is absent or lacks the name, which leaves the
    // pointer null for require to catch.
    function = reinterpret_cast<F>(StrixSdk::Sdk.GetFunction(name));
}

// The library's handle for the adapter's pointer, and back.
unsigned long libraryHandle(void* deviceHandle) {
    // The handle is the pointer's integer value, not an address: a library handle of 7 travels as
    // (void*)7 and comes back here as 7.
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(deviceHandle));
}

std::string text(const char* s) {
    // Building a std::string from a null pointer is undefined, so a null answer becomes "".
    return s != nullptr ? std::string(s) : std::string();
}

}  // namespace

// Defined before strixSdk in this unit, so the loader exists when the binding is constructed.
SdkAccess StrixSdk::Sdk;

StrixSdk::StrixSdk() {
    // A later StrixSdk reuses the loaded library instead of recording a second round of attempts.
    if (!Sdk.IsInitialized()) {
        // Beside libtessera, then the installed name, then the working directory.
        Sdk.InitializeDeviceLibrary(SDK_STRIX_SONAME, "libstrix.so");
    }
    // This runs even when loading failed; every pointer then stays null.
    bindExports();
}

void StrixSdk::bindExports() {
    lookUp(fGetDeviceList, "GetDeviceList");
    lookUp(fOpenDevice, "OpenDeviceEx");
    lookUp(fCloseDevice, "CloseDeviceEx");
    lookUp(fIsDeviceConnected, "IsDeviceConnectedEx");
    lookUp(fSendCommand, "SendCommandEx");
    lookUp(fGetCardData, "GetCardDataStructureEx");
    lookUp(fClearCardData, "ClearCardDataEx");
    lookUp(fSendData, "SendDataEx");
    lookUp(fGetResultCode, "GetResultCodeEx");
    lookUp(fGetProductID, "GetProductIDEx");
    lookUp(fOnDataReceived, "OnDataReceivedEx");
    lookUp(fOnNotificationData, "OnNotificationDataEx");
    lookUp(fOnDeviceResponse, "OnDeviceResponseEx");
    lookUp(fOnDeviceConnectionStateChanged, "OnDeviceConnectionStateChangedEx");
}

bool StrixSdk::IsSdkReady() {
    return Sdk.IsInitialized();
}

std::string StrixSdk::getDeviceList() {
    return text(require(fGetDeviceList, "getDeviceList")());
}

void* StrixSdk::openDevice(std::string deviceName) {
    // A library handle of 0 becomes a null pointer, the failure result the header promises.
    return reinterpret_cast<void*>(
        static_cast<std::uintptr_t>(require(fOpenDevice, "openDevice")(deviceName.c_str())));
}

void StrixSdk::closeDevice(void* deviceHandle) {
    require(fCloseDevice, "closeDevice")(libraryHandle(deviceHandle));
}

bool StrixSdk::isDeviceConnected(void* deviceHandle) {
    // Any nonzero answer counts as connected.
    return require(fIsDeviceConnected, "isDeviceConnected")(libraryHandle(deviceHandle)) != 0;
}

std::string StrixSdk::sendCommand(void* deviceHandle, std::string hexCommand) {
    return text(
        require(fSendCommand, "sendCommand")(libraryHandle(deviceHandle), hexCommand.c_str()));
}

VLMSRDATA StrixSdk::getCardData(void* deviceHandle) {
    // Value-initialised, so any field the library leaves unset reads as zero.
    VLMSRDATA data{};
    require(fGetCardData, "getCardData")(libraryHandle(deviceHandle), &data);
    return data;
}

void StrixSdk::clearCardData(void* deviceHandle) {
    require(fClearCardData, "clearCardData")(libraryHandle(deviceHandle));
}

long StrixSdk::sendData(void* deviceHandle, std::string hexCommand) {
    return require(fSendData, "sendData")(libraryHandle(deviceHandle), hexCommand.c_str());
}

int StrixSdk::getResultCode(void* deviceHandle) {
    return require(fGetResultCode, "getResultCode")(libraryHandle(deviceHandle));
}

int StrixSdk::getProductId(void* deviceHandle) {
    return require(fGetProductID, "getProductId")(libraryHandle(deviceHandle));
}

void StrixSdk::setOnCardDataCallback(void* deviceHandle, CallBackOnCardDataReceivedEx callback,
                                     void* obj) {
    require(fOnDataReceived, "setOnCardDataCallback")(libraryHandle(deviceHandle), callback, obj);
}

void StrixSdk::setOnNotificationData(void* deviceHandle, CallBackOnNotificationEx callback,
                                     void* obj) {
    require(fOnNotificationData, "setOnNotificationData")(libraryHandle(deviceHandle), callback,
                                                          obj);
}

void StrixSdk::setOnDeviceResponse(void* deviceHandle, CallBackOnDeviceResponseEx callback,
                                   void* obj) {
    require(fOnDeviceResponse, "setOnDeviceResponse")(libraryHandle(deviceHandle), callback, obj);
}

void StrixSdk::setOnDeviceConnectionStateChanged(void* deviceHandle,
                                                 CallBackDeviceStateChangedEx callback, void* obj) {
    require(fOnDeviceConnectionStateChanged, "setOnDeviceConnectionStateChanged")(
        libraryHandle(deviceHandle), callback, obj);
}

// Its constructor runs during static initialisation, after Sdk, so the library is loaded before
// main.
StrixSdk strixSdk;

}  // namespace TESSERA
