#pragma once
#include <string>

#include "ConnectionInfo.h"
#include "DeviceCapability.h"
#include "DeviceInfo.h"
#include "Enumerations.h"
#include "Export.h"
#include "IData.h"
#include "IDeviceConfiguration.h"
#include "IDeviceControl.h"
#include "IEventSubscriber.h"
#include "ITransaction.h"
#include "PANRequest.h"
#include "PINRequest.h"

namespace TESSERA {

// One reader. Handed out by CoreAPI and valid until CoreAPI::releaseDevice. The order of the
// operations is part of the interface.
//
// Failures are reported by value. A few errors still reach the caller as a thrown pointer to a
// std::runtime_error created with new (catch std::runtime_error* and delete it):
//  - "Function (<method>) initialize failed." when a device library lacks an export the
//    operation needs: from the operations of a message-schema reader and its control, and from
//    the swipe-reader control's open, close, send and the library queries (not from sendSync,
//    sendExtendedCommand, deviceReset, startTransaction or the configuration's getDeviceInfo,
//    which report failure by value);
//  - on a message-schema reader, "Invalid HW config data" from getDeviceCapabilities when the
//    reader's hardware record is short, and "Device is not opened." or "timeout" from
//    IDeviceControl::deviceReset.
// startTransaction of a message-schema reader throws std::invalid_argument or
// std::out_of_range (by value) for an amount text it cannot read; nothing is sent then.
class SDK_EXPORT IDevice {
  public:
    virtual ~IDevice() = default;

    // Closes the connection as IDeviceControl::close does (without waiting for a running
    // OnEvent); the object stays valid and may be opened again.
    virtual void dispose() = 0;
    // One opaque pointer the application may park on the device (initially null).
    virtual void* getAttachedObject() = 0;
    virtual void setAttachedObject(void* object) = 0;
    virtual std::string getName() = 0;
    virtual ConnectionInfo getConnectionInfo() = 0;
    virtual ConnectionState getConnectionState() = 0;
    // May open the device to ask it.
    virtual DeviceInfo getDeviceInfo() = 0;
    virtual DeviceCapability getDeviceCapabilities() = 0;
    // Owned by the device; never null.
    virtual IDeviceControl* getDeviceControl() = 0;
    // Owned by the device; may open it first and be null when that fails.
    virtual IDeviceConfiguration* getConfiguration() = 0;
    // Makes eventCallback the one subscriber (replacing any earlier one); not owned. Waits for
    // the old subscriber's OnEvent running on another thread (IEventSubscriber.h).
    virtual bool subscribeAll(IEventSubscriber* eventCallback) = 0;
    // Clears the subscriber whatever the argument is; waits as subscribeAll does.
    virtual bool unsubscribeAll(IEventSubscriber* eventCallback) = 0;
    // True when the reader took the request: false when it could not be sent or the reader
    // refused it. Progress and outcome arrive as events.
    virtual bool startTransaction(ITransaction& transaction) = 0;
    virtual bool cancelTransaction() = 0;
    // Answers an EVENT_TYPE_InputRequest.
    virtual bool sendSelection(IData data) = 0;
    // Answers an EVENT_TYPE_AuthorizationRequest.
    virtual bool sendAuthorization(IData data) = 0;
    virtual bool requestPIN(PINRequest request) = 0;
    // pinRequest may be null (no PIN entry after the PAN).
    virtual bool requestPAN(PANRequest request, PINRequest* pinRequest) = 0;
    virtual bool requestSignature(unsigned char timeout) = 0;
    virtual bool sendNFCCommand(IData data, bool lastCommand, bool encrypt) = 0;
    virtual bool sendClassicNFCCommand(IData data, bool lastCommand, bool encrypt) = 0;
    virtual bool sendDESFireNFCCommand(IData data, bool lastCommand, bool encrypt) = 0;
};

}  // namespace TESSERA
