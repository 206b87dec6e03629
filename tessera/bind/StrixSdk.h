#pragma once
#include <string>

#include "StrixRecords.h"
#include "bind/SdkAccess.h"

namespace TESSERA {

// Callbacks of the swipe-reader library: each is called on one of the library's threads with
// the device handle first and the object registered with it second. Texts are valid only
// during the call.
typedef void (*CallBackOnCardDataReceivedEx)(void* deviceHandle, void* obj, const char* data);
typedef void (*CallBackOnDeviceResponseEx)(void* deviceHandle, void* obj, const char* data);
typedef void (*CallBackOnNotificationEx)(void* deviceHandle, void* obj, unsigned int id,
                                         const char* data);
// state 0 is disconnected, any other value connected.
typedef void (*CallBackDeviceStateChangedEx)(void* deviceHandle, void* obj, unsigned long state);

// Run-time binding to the swipe-reader library. The one process-wide instance, strixSdk,
// opens libstrix during libtessera's static initialisation (where it looks: DeviceLibraries.h)
// and looks up the exports the swipe-reader adapter uses (fourteen, and the optional
// SetOrderedCallbacksEx). Without the library the swipe-reader family has no devices. A method
// whose export was not found throws a heap-allocated std::runtime_error (thrown as the pointer)
// reading "Function (<method>) initialize failed.".
class StrixSdk {
  public:
    typedef const char* (*GetDeviceListFn)();
    typedef void* (*OpenDeviceFn)(const char* deviceName);
    typedef void (*CloseDeviceFn)(void* deviceHandle);
    typedef int (*IsDeviceConnectedFn)(void* deviceHandle);
    typedef const char* (*SendCommandFn)(void* deviceHandle, const char* hexCommand);
    typedef unsigned long (*GetCardDataFn)(void* deviceHandle, VLMSRDATA* data);
    typedef void (*ClearCardDataFn)(void* deviceHandle);
    typedef unsigned long (*SendDataFn)(void* deviceHandle, const char* hexCommand);
    typedef int (*GetResultCodeFn)(void* deviceHandle);
    typedef int (*GetProductIDFn)(void* deviceHandle);
    typedef void (*OnDataReceivedFn)(void* deviceHandle, CallBackOnCardDataReceivedEx callback,
                                     void* obj);
    typedef void (*OnNotificationDataFn)(void* deviceHandle, CallBackOnNotificationEx callback,
                                         void* obj);
    typedef void (*OnDeviceResponseFn)(void* deviceHandle, CallBackOnDeviceResponseEx callback,
                                       void* obj);
    typedef void (*SetOrderedCallbacksFn)(void* deviceHandle, int ordered);
    typedef void (*OnDeviceConnectionStateChangedFn)(void* deviceHandle,
                                                     CallBackDeviceStateChangedEx callback,
                                                     void* obj);

    StrixSdk();

    // Whether the library was loaded (says nothing about individual exports).
    static bool IsSdkReady();

    // The attached readers' addresses separated by ",".
    std::string getDeviceList();
    // Null when the reader could not be opened.
    void* openDevice(std::string deviceName);
    void closeDevice(void* deviceHandle);
    bool isDeviceConnected(void* deviceHandle);
    // The response data as hex ("" on failure; the result code tells why).
    std::string sendCommand(void* deviceHandle, std::string hexCommand);
    VLMSRDATA getCardData(void* deviceHandle);
    void clearCardData(void* deviceHandle);
    // Asynchronous command (with a length byte); 0 when it was handed on. The answer arrives
    // through the response callback.
    unsigned long sendData(void* deviceHandle, std::string hexCommand);
    int getResultCode(void* deviceHandle);
    int getProductId(void* deviceHandle);
    void setOnCardDataCallback(void* deviceHandle, CallBackOnCardDataReceivedEx callback,
                               void* obj);
    void setOnNotificationData(void* deviceHandle, CallBackOnNotificationEx callback, void* obj);
    void setOnDeviceResponse(void* deviceHandle, CallBackOnDeviceResponseEx callback, void* obj);
    void setOnDeviceConnectionStateChanged(void* deviceHandle,
                                           CallBackDeviceStateChangedEx callback, void* obj);
    // Asks the library to run the handle's callbacks one at a time, in the order of the
    // reader's events, dropping none. A library without that export keeps its own way (no
    // error): its callbacks may then overlap and come out of order.
    void setOrderedCallbacks(void* deviceHandle);

    static SdkAccess Sdk;

    GetDeviceListFn fGetDeviceList = nullptr;
    OpenDeviceFn fOpenDevice = nullptr;
    CloseDeviceFn fCloseDevice = nullptr;
    IsDeviceConnectedFn fIsDeviceConnected = nullptr;
    SendCommandFn fSendCommand = nullptr;
    GetCardDataFn fGetCardData = nullptr;
    ClearCardDataFn fClearCardData = nullptr;
    SendDataFn fSendData = nullptr;
    GetResultCodeFn fGetResultCode = nullptr;
    GetProductIDFn fGetProductID = nullptr;
    OnDataReceivedFn fOnDataReceived = nullptr;
    OnNotificationDataFn fOnNotificationData = nullptr;
    OnDeviceResponseFn fOnDeviceResponse = nullptr;
    OnDeviceConnectionStateChangedFn fOnDeviceConnectionStateChanged = nullptr;
    SetOrderedCallbacksFn fSetOrderedCallbacks = nullptr;  // optional

  private:
    // Looks the exports up by name; a missing one stays null.
    void bindExports();
};

extern StrixSdk strixSdk;

}  // namespace TESSERA
