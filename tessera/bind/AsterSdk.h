#pragma once
#include <functional>
#include <string>

#include "bind/SdkAccess.h"
#include "orbx.h"
#include "tessera/Enumerations.h"

namespace TESSERA {

// Run-time binding to the message-schema library. The one process-wide instance, asterSdk,
// opens liborbdev during libtessera's static initialisation (where it looks: DeviceLibraries.h)
// and looks up every export by name; without the library the message-schema family has no
// devices.
//
// Each wrapper calls exactly one export and converts between its C types (hex text, opaque
// handles) and std::string / std::function. A wrapper whose export was not found throws a
// std::runtime_error created with new (the pointer is the exception object; the catcher deletes
// it) with the text "Function (<method>) initialize failed." and sends nothing. Texts returned
// by the library are copied at once; a null text (an export's failure) reads as "".
class AsterSdk {
  public:
    // The connection kinds, as the library's header declares them (the same values as
    // TSR_DEVICE_CONNECTION_TYPE 0-9).
    using DEVICE_CONNECTION_TYPE_Tag = ::DEVICE_CONNECTION_TYPE_Tag;
    using ORBX_DEVICE_CONNECTION_TYPE = ::ORBX_DEVICE_CONNECTION_TYPE;
    // The library's kind for a connection type of the object model.
    static DEVICE_CONNECTION_TYPE_Tag connectionKind(TSR_DEVICE_CONNECTION_TYPE type);

    using ORBX_DeviceStatusChangeCallback = ::ORBX_DeviceStatusChangeCallback;
    using ORBX_DeviceDataArrivedCallback = ::ORBX_DeviceDataArrivedCallback;
    using ORBX_ProgressUpdate = ::ORBX_ProgressUpdate;

    AsterSdk();

    // Whether the library was loaded (says nothing about individual exports).
    static bool IsSdkReady();

    // Devices.
    std::string getDeviceList(DEVICE_CONNECTION_TYPE_Tag connectionType);
    void* openDevice(DEVICE_CONNECTION_TYPE_Tag connectionType, std::string connectionPath);
    void closeDevice(void* deviceHandle);
    bool isDeviceOpened(void* deviceHandle);
    void attachObjectToDevice(void* deviceHandle, void* object);
    void* getAttachedObject(void* deviceHandle);
    void setDeviceStatusChangeCallback(void* deviceHandle,
                                       ORBX_DeviceStatusChangeCallback Callback);
    void setDataArriveCallback(void* deviceHandle, ORBX_DeviceDataArrivedCallback Callback);

    // Sending. sendMessage returns the export's code (0 when sent); the exchanges return the
    // response hex, "" on time-out or failure.
    int sendMessage(void* deviceHandle, std::string HexCommand);
    std::string sendAndReceiveMessage(void* deviceHandle, std::string HexCommand, int Timeout);
    std::string sendFommatedCommand(void* deviceHandle, std::string FormattedCommand, int Timeout);
    std::string sendCommand(void* deviceHandle, void* hCommand, int Timeout);
    // The progress callback receives every fraction the export reports, on the calling thread,
    // before the wrapper returns. An exception it throws does not cross the library: later
    // reports are skipped and the exception is rethrown here once the export has returned.
    std::string sendCommandWithProgress(void* deviceHandle, void* hCommand,
                                        std::function<void(double)> callback, int Timeout);
    std::string sendCommandWithProgress(void* deviceHandle, std::string Command,
                                        std::function<void(double)> callback, int Timeout);

    // Commands.
    void* createCommand(unsigned short CommandID);
    void setCommandParameter(void* CommandHandle, unsigned char Tag, std::string HexData);
    std::string getCommandBytesInHex(void* CommandHandle);
    void deleteCommand(void* CommandHandle);
    std::string getFormattedCommandBytesInHex(std::string FormattedCommand);

    // Inspection of incoming messages (hex text).
    bool isNotification(std::string IncomingData, unsigned NotificationCode, unsigned short CoreId);
    unsigned getNotificationCode(std::string IncomingData);
    unsigned getNotificationId(std::string IncomingData);
    std::string getNotificationParameter(std::string HexNotificationData,
                                         std::string NotificationTag);
    std::string getResponseParameter(std::string HexResponseData, std::string ResponseTag);
    int getCommandStatus(std::string HexResponseData);
    int getOperationStatus(std::string HexResponseData);
    unsigned getStatusCode(std::string HexResponseData);
    unsigned getResponseCommandID(std::string HexResponseData);
    bool isFile(std::string HexMessageData);
    std::string getFilePayload(std::string HexMessageData);
    std::string createFileMessage(unsigned long FileId, std::string HexFilePayload,
                                  unsigned short CommandId);

    // Secured connections. The library does not export these two, so both always throw.
    int loadCertificate(std::string Format, std::string HexClientData, std::string Password);
    void setIgnoreNameMismatch(bool ignore);

    static SdkAccess Sdk;

    // One pointer per export, typed from the library's own header so that the compiler checks
    // every call; null when the library or the name is missing.
    decltype(&::ORBX_GetDeviceList) fGetDeviceList = nullptr;
    decltype(&::ORBX_OpenDevice) fOpenDevice = nullptr;
    decltype(&::ORBX_CloseDevice) fCloseDevice = nullptr;
    decltype(&::ORBX_IsDeviceOpened) fIsDeviceOpened = nullptr;
    decltype(&::ORBX_AttachObjectToDevice) fAttachObjectToDevice = nullptr;
    decltype(&::ORBX_GetAttachedObject) fGetAttachedObject = nullptr;
    decltype(&::ORBX_SetDeviceStatusChangeCallback) fSetDeviceChangeCallback = nullptr;
    decltype(&::ORBX_SetDataArriveCallback) fSetDataArriveCallback = nullptr;
    decltype(&::ORBX_SendMessage) fSendMessage = nullptr;
    decltype(&::ORBX_SendAndReceiveMessage) fSendAndReceiveMessage = nullptr;
    decltype(&::ORBX_SendFommatedCommand) fSendFormmatedCommand = nullptr;
    decltype(&::ORBX_SendCommand) fSendCommand = nullptr;
    decltype(&::ORBX_CreateCommand) fCreateCommand = nullptr;
    decltype(&::ORBX_SetCommandParameter) fSetCommandParameter = nullptr;
    decltype(&::ORBX_GetCommandBytesInHex) fGetCommandBytesInHex = nullptr;
    decltype(&::ORBX_DeleteCommand) fDeleteCommand = nullptr;
    decltype(&::ORBX_GetFormattedCommandBytesInHex) fGetFommattedCommandBytesInHex = nullptr;
    decltype(&::ORBX_IsNotification) fIsNotification = nullptr;
    decltype(&::ORBX_GetNotificationCode) fGetNotificationCode = nullptr;
    decltype(&::ORBX_GetNotificationId) fGetNotificationId = nullptr;
    decltype(&::ORBX_GetNotificationParameter) fGetNotificationParameter = nullptr;
    decltype(&::ORBX_GetResponseParameter) fGetResponseParameter = nullptr;
    decltype(&::ORBX_GetCommandStatus) fGetCommandStatus = nullptr;
    decltype(&::ORBX_GetOperationStatus) fGetCommandOpStatus = nullptr;
    decltype(&::ORBX_GetStatusCode) fGetStatusCode = nullptr;
    decltype(&::ORBX_GetResponseCommandID) fGetResponseCommandID = nullptr;
    decltype(&::ORBX_IsFile) fIsFile = nullptr;
    decltype(&::ORBX_GetFilePayload) fGetFilePayload = nullptr;
    decltype(&::ORBX_GetFileMessage) fGetFileMessage = nullptr;
    decltype(&::ORBX_SendCommandWithProgress) fSendCommandWithProgress = nullptr;
    decltype(&::ORBX_SendCommandStringWithProgress) fSendCommandStringWithProgress = nullptr;
    decltype(&::loadClientCertificate) fLoadClientCertifictate = nullptr;
    decltype(&::ORBX_SetIgnoreNameMismatch) fSetIgnoreNameMismatch = nullptr;

  private:
    // Looks every export up in the loaded library (all stay null without one).
    void bindExports();
};

extern AsterSdk asterSdk;

}  // namespace TESSERA
