/*
 * Loads liborbdev once, then fills one typed pointer per export by name. Each wrapper first checks
 * its pointer with require, then calls the export, passing strings as C texts and copying any
 * returned text. connectionKind is a plain cast, which is only sound because a compile-time check
 * keeps the two connection numberings equal. The progress exports get a plain-function trampoline
 * plus a context on the wrapper's stack, so a callback's exception is held inside the library call
 * and rethrown only after the export returns.
 */
#include "bind/AsterSdk.h"

#include <exception>
#include <stdexcept>

#include "stdafx.h"

namespace TESSERA {

// Defined before asterSdk in this unit, so the loader exists when the binding is constructed.
SdkAccess AsterSdk::Sdk;

// Sdk is static, so this test keeps a second AsterSdk from loading the library again.
AsterSdk::AsterSdk() {
    if (!Sdk.IsInitialized()) {
        // Beside libtessera, then the installed name, then the working directory.
        Sdk.InitializeDeviceLibrary(SDK_ORBDEV_SONAME, "liborbdev.so");
    }
    // Runs even when loading failed: GetFunction then returns null for every name, every pointer
    // stays null, and every wrapper throws on use.
    bindExports();
}

bool AsterSdk::IsSdkReady() {
    return Sdk.IsInitialized();
}

// A bare cast with no table. For example, TSR_BLE becomes the library kind with the same integer
// as ::BLE, which the static_assert below guarantees.
AsterSdk::DEVICE_CONNECTION_TYPE_Tag AsterSdk::connectionKind(TSR_DEVICE_CONNECTION_TYPE type) {
    return static_cast<DEVICE_CONNECTION_TYPE_Tag>(type);
}

namespace {

// The object model's connection types are passed on by value: the two numberings must stay the
// same.
constexpr bool sameKind(TSR_DEVICE_CONNECTION_TYPE ours, ::ORBX_DEVICE_CONNECTION_TYPE theirs) {
    // Both sides are compared as int because they are different enum types.
    return static_cast<int>(ours) == static_cast<int>(theirs);
}
// If either header renumbers a kind, the build fails instead of opening devices with the wrong
// connection kind.
static_assert(sameKind(TSR_USB, ::USB) && sameKind(TSR_BLE, ::BLE) &&
                  sameKind(TSR_BLE_EMV, ::BLE_EMV) && sameKind(TSR_BLE_EMVT, ::BLE_EMVT) &&
                  sameKind(TSR_TCP, ::TCP) && sameKind(TSR_TLS12, ::TLS12) &&
                  sameKind(TSR_TLS12_TRUST, ::TLS12_TRUST) && sameKind(TSR_SERIAL, ::SERIAL) &&
                  sameKind(TSR_WS, ::WS) && sameKind(TSR_WS_TRUST, ::WS_TRUST),
              "connection types differ from the library's");

// F is deduced from the field, so each export gets the exact type its declaration in the library
// header gives. A null from GetFunction (no library, or no such symbol) leaves the field null.
template <typename F>
void lookUp(F& field, const char* name) {
    field = reinterpret_cast<F>(AsterSdk::Sdk.GetFunction(name));
}

// The binding error of a wrapper whose export is missing, thrown as a heap object.
template <typename F>
void require(F field, const char* method) {
    // The thrown object is a pointer, so only a catch of std::runtime_error* matches it; a catch
    // by reference or by value does not.
    if (field == nullptr) {
        throw new std::runtime_error(std::string("Function (") + method + ") initialize failed.");
    }
}

// A null text and an empty reply both come back as "", so callers cannot tell an export's failure
// from an empty answer.
std::string copyText(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

// What the progress exports get as their context: the caller's callback and the first
// exception it threw (kept until the export has returned, so nothing unwinds through it).
struct ProgressContext {
    // Points to the wrapper's by-value callback parameter, which is valid only while the wrapper
    // is running.
    const std::function<void(double)>* callback;
    std::exception_ptr error;
};

// Has the plain C signature the progress exports accept, since a std::function cannot be passed to
// them. Once an error is recorded, or when the callback is empty, each further report returns at
// once.
void progressTrampoline(void* context, double progress) {
    auto* c = static_cast<ProgressContext*>(context);
    if (c == nullptr || c->error || c->callback == nullptr || !*c->callback) return;
    // Stops the exception here so it never unwinds through the library's frames.
    try {
        (*c->callback)(progress);
    } catch (...) {
        c->error = std::current_exception();
    }
}

}  // namespace

// Lookups use the exact export names, which do not always match the field names:
// fSetDeviceChangeCallback reads ORBX_SetDeviceStatusChangeCallback and fGetCommandOpStatus reads
// ORBX_GetOperationStatus. When changing a name, edit the string, not the field.
void AsterSdk::bindExports() {
    lookUp(fGetDeviceList, "ORBX_GetDeviceList");
    lookUp(fOpenDevice, "ORBX_OpenDevice");
    lookUp(fCloseDevice, "ORBX_CloseDevice");
    lookUp(fIsDeviceOpened, "ORBX_IsDeviceOpened");
    lookUp(fAttachObjectToDevice, "ORBX_AttachObjectToDevice");
    lookUp(fGetAttachedObject, "ORBX_GetAttachedObject");
    lookUp(fSetDeviceChangeCallback, "ORBX_SetDeviceStatusChangeCallback");
    lookUp(fSetDataArriveCallback, "ORBX_SetDataArriveCallback");
    lookUp(fSendMessage, "ORBX_SendMessage");
    lookUp(fSendAndReceiveMessage, "ORBX_SendAndReceiveMessage");
    lookUp(fSendFormmatedCommand, "ORBX_SendFommatedCommand");
    lookUp(fSendCommand, "ORBX_SendCommand");
    lookUp(fSendCommandWithProgress, "ORBX_SendCommandWithProgress");
    lookUp(fSendCommandStringWithProgress, "ORBX_SendCommandStringWithProgress");
    lookUp(fCreateCommand, "ORBX_CreateCommand");
    lookUp(fSetCommandParameter, "ORBX_SetCommandParameter");
    lookUp(fGetCommandBytesInHex, "ORBX_GetCommandBytesInHex");
    lookUp(fDeleteCommand, "ORBX_DeleteCommand");
    lookUp(fGetFommattedCommandBytesInHex, "ORBX_GetFormattedCommandBytesInHex");
    lookUp(fIsNotification, "ORBX_IsNotification");
    lookUp(fGetNotificationCode, "ORBX_GetNotificationCode");
    lookUp(fGetNotificationId, "ORBX_GetNotificationId");
    lookUp(fGetNotificationParameter, "ORBX_GetNotificationParameter");
    lookUp(fGetResponseParameter, "ORBX_GetResponseParameter");
    lookUp(fGetCommandStatus, "ORBX_GetCommandStatus");
    lookUp(fGetCommandOpStatus, "ORBX_GetOperationStatus");
    lookUp(fGetStatusCode, "ORBX_GetStatusCode");
    lookUp(fGetResponseCommandID, "ORBX_GetResponseCommandID");
    lookUp(fIsFile, "ORBX_IsFile");
    lookUp(fGetFilePayload, "ORBX_GetFilePayload");
    lookUp(fGetFileMessage, "ORBX_GetFileMessage");
    // This one is looked up without the ORBX_ prefix.
    lookUp(fLoadClientCertifictate, "loadClientCertificate");
    lookUp(fSetIgnoreNameMismatch, "ORBX_SetIgnoreNameMismatch");
}

std::string AsterSdk::getDeviceList(DEVICE_CONNECTION_TYPE_Tag connectionType) {
    // Every wrapper checks its pointer before touching the device, so a missing export throws and
    // nothing is sent.
    require(fGetDeviceList, "getDeviceList");
    return copyText(fGetDeviceList(connectionType));
}

void* AsterSdk::openDevice(DEVICE_CONNECTION_TYPE_Tag connectionType, std::string connectionPath) {
    require(fOpenDevice, "openDevice");
    // The path's text lives only for this call. The returned handle is opaque and is passed
    // unchanged to the other device wrappers.
    return fOpenDevice(connectionType, connectionPath.c_str());
}

void AsterSdk::closeDevice(void* deviceHandle) {
    require(fCloseDevice, "closeDevice");
    fCloseDevice(deviceHandle);
}

bool AsterSdk::isDeviceOpened(void* deviceHandle) {
    require(fIsDeviceOpened, "isDeviceOpened");
    return fIsDeviceOpened(deviceHandle);
}

void AsterSdk::attachObjectToDevice(void* deviceHandle, void* object) {
    require(fAttachObjectToDevice, "attachObjectToDevice");
    fAttachObjectToDevice(deviceHandle, object);
}

void* AsterSdk::getAttachedObject(void* deviceHandle) {
    require(fGetAttachedObject, "getAttachedObject");
    return fGetAttachedObject(deviceHandle);
}

void AsterSdk::setDeviceStatusChangeCallback(void* deviceHandle,
                                             ORBX_DeviceStatusChangeCallback Callback) {
    require(fSetDeviceChangeCallback, "setDeviceStatusChangeCallback");
    fSetDeviceChangeCallback(deviceHandle, Callback);
}

void AsterSdk::setDataArriveCallback(void* deviceHandle, ORBX_DeviceDataArrivedCallback Callback) {
    require(fSetDataArriveCallback, "setDataArriveCallback");
    fSetDataArriveCallback(deviceHandle, Callback);
}

int AsterSdk::sendMessage(void* deviceHandle, std::string HexCommand) {
    require(fSendMessage, "sendMessage");
    return fSendMessage(deviceHandle, HexCommand.c_str());
}

std::string AsterSdk::sendAndReceiveMessage(void* deviceHandle, std::string HexCommand,
                                            int Timeout) {
    require(fSendAndReceiveMessage, "sendAndReceiveMessage");
    // Timeout is passed through untouched. A time-out reaches the caller as "".
    return copyText(fSendAndReceiveMessage(deviceHandle, HexCommand.c_str(), Timeout));
}

std::string AsterSdk::sendFommatedCommand(void* deviceHandle, std::string FormattedCommand,
                                          int Timeout) {
    require(fSendFormmatedCommand, "sendFommatedCommand");
    return copyText(fSendFormmatedCommand(deviceHandle, FormattedCommand.c_str(), Timeout));
}

std::string AsterSdk::sendCommand(void* deviceHandle, void* hCommand, int Timeout) {
    require(fSendCommand, "sendCommand");
    return copyText(fSendCommand(deviceHandle, hCommand, Timeout));
}

std::string AsterSdk::sendCommandWithProgress(void* deviceHandle, void* hCommand,
                                              std::function<void(double)> callback, int Timeout) {
    require(fSendCommandWithProgress, "sendCommandWithProgress");
    // The error slot starts empty. The context lives on this stack frame, so it is valid only
    // until this wrapper returns.
    ProgressContext context{&callback, nullptr};
    std::string response = copyText(
        fSendCommandWithProgress(deviceHandle, hCommand, progressTrampoline, &context, Timeout));
    // The response is copied first and then dropped when the callback threw, so the caller sees
    // only the exception.
    if (context.error) std::rethrow_exception(context.error);
    return response;
}

std::string AsterSdk::sendCommandWithProgress(void* deviceHandle, std::string Command,
                                              std::function<void(double)> callback, int Timeout) {
    // This overload reports the same method name as the pointer overload, so the error text does
    // not say which one failed.
    require(fSendCommandStringWithProgress, "sendCommandWithProgress");
    ProgressContext context{&callback, nullptr};
    std::string response = copyText(fSendCommandStringWithProgress(
        deviceHandle, Command.c_str(), progressTrampoline, &context, Timeout));
    if (context.error) std::rethrow_exception(context.error);
    return response;
}

void* AsterSdk::createCommand(unsigned short CommandID) {
    require(fCreateCommand, "createCommand");
    return fCreateCommand(CommandID);
}

void AsterSdk::setCommandParameter(void* CommandHandle, unsigned char Tag, std::string HexData) {
    require(fSetCommandParameter, "setCommandParameter");
    fSetCommandParameter(CommandHandle, Tag, HexData.c_str());
}

std::string AsterSdk::getCommandBytesInHex(void* CommandHandle) {
    require(fGetCommandBytesInHex, "getCommandBytesInHex");
    return copyText(fGetCommandBytesInHex(CommandHandle));
}

void AsterSdk::deleteCommand(void* CommandHandle) {
    require(fDeleteCommand, "deleteCommand");
    fDeleteCommand(CommandHandle);
}

std::string AsterSdk::getFormattedCommandBytesInHex(std::string FormattedCommand) {
    require(fGetFommattedCommandBytesInHex, "getFormattedCommandBytesInHex");
    return copyText(fGetFommattedCommandBytesInHex(FormattedCommand.c_str()));
}

bool AsterSdk::isNotification(std::string IncomingData, unsigned NotificationCode,
                              unsigned short CoreId) {
    require(fIsNotification, "isNotification");
    return fIsNotification(IncomingData.c_str(), NotificationCode, CoreId);
}

unsigned AsterSdk::getNotificationCode(std::string IncomingData) {
    require(fGetNotificationCode, "getNotificationCode");
    return fGetNotificationCode(IncomingData.c_str());
}

unsigned AsterSdk::getNotificationId(std::string IncomingData) {
    require(fGetNotificationId, "getNotificationId");
    // The export's identifier is converted to unsigned here.
    return static_cast<unsigned>(fGetNotificationId(IncomingData.c_str()));
}

std::string AsterSdk::getNotificationParameter(std::string HexNotificationData,
                                               std::string NotificationTag) {
    require(fGetNotificationParameter, "getNotificationParameter");
    return copyText(
        fGetNotificationParameter(HexNotificationData.c_str(), NotificationTag.c_str()));
}

std::string AsterSdk::getResponseParameter(std::string HexResponseData, std::string ResponseTag) {
    require(fGetResponseParameter, "getResponseParameter");
    return copyText(fGetResponseParameter(HexResponseData.c_str(), ResponseTag.c_str()));
}

int AsterSdk::getCommandStatus(std::string HexResponseData) {
    require(fGetCommandStatus, "getCommandStatus");
    return fGetCommandStatus(HexResponseData.c_str());
}

int AsterSdk::getOperationStatus(std::string HexResponseData) {
    require(fGetCommandOpStatus, "getOperationStatus");
    return fGetCommandOpStatus(HexResponseData.c_str());
}

unsigned AsterSdk::getStatusCode(std::string HexResponseData) {
    require(fGetStatusCode, "getStatusCode");
    return fGetStatusCode(HexResponseData.c_str());
}

unsigned AsterSdk::getResponseCommandID(std::string HexResponseData) {
    require(fGetResponseCommandID, "getResponseCommandID");
    return static_cast<unsigned>(fGetResponseCommandID(HexResponseData.c_str()));
}

bool AsterSdk::isFile(std::string HexMessageData) {
    require(fIsFile, "isFile");
    return fIsFile(HexMessageData.c_str());
}

std::string AsterSdk::getFilePayload(std::string HexMessageData) {
    require(fGetFilePayload, "getFilePayload");
    return copyText(fGetFilePayload(HexMessageData.c_str()));
}

std::string AsterSdk::createFileMessage(unsigned long FileId, std::string HexFilePayload,
                                        unsigned short CommandId) {
    require(fGetFileMessage, "createFileMessage");
    return copyText(fGetFileMessage(FileId, HexFilePayload.c_str(), CommandId));
}

int AsterSdk::loadCertificate(std::string Format, std::string HexClientData, std::string Password) {
    require(fLoadClientCertifictate, "loadCertificate");
    // H2BV turns the hex text into bytes before the call.
    std::vector<unsigned char> bytes = H2BV(HexClientData);
    // The byte count and the password length are passed as int. Password.size() does not count the
    // terminating zero.
    return fLoadClientCertifictate(Format.c_str(), bytes.data(), static_cast<int>(bytes.size()),
                                   Password.c_str(), static_cast<int>(Password.size()));
}

void AsterSdk::setIgnoreNameMismatch(bool ignore) {
    require(fSetIgnoreNameMismatch, "setIgnoreNameMismatch");
    fSetIgnoreNameMismatch(ignore);
}

// Constructing this loads and binds at start-up. require is never called during construction, so
// the binding's exception is not thrown here even when the library is absent.
AsterSdk asterSdk;

}  // namespace TESSERA
