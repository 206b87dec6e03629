#pragma once
#include <string>

#include "bind/SdkAccess.h"
#include "strix.h"

namespace TESSERA {

// Callbacks of the swipe-reader library, as its header declares them: each is called on one of
// the library's threads with the device handle first and the object registered with it second.
// Texts are valid only during the call. The connection state is 0 for disconnected, any other
// value for connected.
using CallBackOnCardDataReceivedEx = ::CallBackOnCardDataReceivedEx;
using CallBackOnDeviceResponseEx = ::CallBackOnDeviceResponseEx;
using CallBackOnNotificationEx = ::CallBackOnNotificationEx;
using CallBackDeviceStateChangedEx = ::CallBackDeviceStateChangedEx;

// Run-time binding to the swipe-reader library. The one process-wide instance, strixSdk,
// opens libstrix during libtessera's static initialisation (where it looks: DeviceLibraries.h)
// and looks up the fourteen exports the swipe-reader adapter uses. Without the library the
// swipe-reader family has no devices. A method whose export was not found throws a
// heap-allocated std::runtime_error (thrown as the pointer) reading
// "Function (<method>) initialize failed.".
class StrixSdk {
  public:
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
    long sendData(void* deviceHandle, std::string hexCommand);
    int getResultCode(void* deviceHandle);
    int getProductId(void* deviceHandle);
    void setOnCardDataCallback(void* deviceHandle, CallBackOnCardDataReceivedEx callback,
                               void* obj);
    void setOnNotificationData(void* deviceHandle, CallBackOnNotificationEx callback, void* obj);
    void setOnDeviceResponse(void* deviceHandle, CallBackOnDeviceResponseEx callback, void* obj);
    void setOnDeviceConnectionStateChanged(void* deviceHandle,
                                           CallBackDeviceStateChangedEx callback, void* obj);

    static SdkAccess Sdk;

    // One pointer per export, typed from the library's own header so that the compiler checks
    // every call; null when the library or the name is missing. The adapter's handles are
    // pointers; the library's are unsigned long, converted here.
    decltype(&::GetDeviceList) fGetDeviceList = nullptr;
    decltype(&::OpenDeviceEx) fOpenDevice = nullptr;
    decltype(&::CloseDeviceEx) fCloseDevice = nullptr;
    decltype(&::IsDeviceConnectedEx) fIsDeviceConnected = nullptr;
    decltype(&::SendCommandEx) fSendCommand = nullptr;
    decltype(&::GetCardDataStructureEx) fGetCardData = nullptr;
    decltype(&::ClearCardDataEx) fClearCardData = nullptr;
    decltype(&::SendDataEx) fSendData = nullptr;
    decltype(&::GetResultCodeEx) fGetResultCode = nullptr;
    decltype(&::GetProductIDEx) fGetProductID = nullptr;
    decltype(&::OnDataReceivedEx) fOnDataReceived = nullptr;
    decltype(&::OnNotificationDataEx) fOnNotificationData = nullptr;
    decltype(&::OnDeviceResponseEx) fOnDeviceResponse = nullptr;
    decltype(&::OnDeviceConnectionStateChangedEx) fOnDeviceConnectionStateChanged = nullptr;

  private:
    // Looks the exports up by name; a missing one stays null.
    void bindExports();
};

extern StrixSdk strixSdk;

}  // namespace TESSERA
