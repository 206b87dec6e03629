#pragma once
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "family/IBaseDevice.h"
#include "orb/AsterDeviceConfiguration.h"
#include "orb/AsterIDeviceControl.h"
#include "tessera/CertificateInfo.h"
#include "tessera/DeviceInfo.h"

namespace TESSERA {

// One message-schema reader. CoreAPI creates and releases these through the static functions
// below; every live object is in the family's registry, keyed by its creation text, so
// repeated listings and lookups give the same object. Everything the reader sends is decoded
// by onDeviceData into events for the one subscriber.
//
// Threads: the decoder runs on liborbdev's delivery thread, connection changes on the thread
// that caused them (the application's for open/close, a library thread for a loss), and the
// captured-signature fetch on a thread the device owns. Events raised on liborbdev's threads
// reach the subscriber through the device's delivery thread, one at a time and in order;
// those raised inside the application's open or close on its thread (EventDelivery). The
// subscriber may be replaced or cleared at any time from any thread, also from inside its own
// OnEvent: once subscribeAll or unsubscribeAll has returned, the previous subscriber is not
// called again (SubscriberSlot).
// Creating, listing and releasing devices is done by one application thread at a time.
class AsterIDevice : public IBaseDevice {
  public:
    // info: the JSON text of one entry of liborbdev's device list, or a plain address. Throws a
    // std::runtime_error (by value) with info + " already exist" when a live device has it.
    AsterIDevice(TSR_DEVICE_CONNECTION_TYPE type, std::string info);
    ~AsterIDevice() override;
    AsterIDevice(const AsterIDevice&) = delete;
    AsterIDevice& operator=(const AsterIDevice&) = delete;

    // The family's operations for CoreAPI.
    static std::vector<TSR_DEVICE_CONNECTION_TYPE> getSupportedConnectionTypes();
    static bool IsEnumable(TSR_DEVICE_CONNECTION_TYPE type);
    static std::vector<AsterIDevice*> enumDevices(TSR_DEVICE_CONNECTION_TYPE type);
    static AsterIDevice* getDevice(TSR_DEVICE_CONNECTION_TYPE type, std::string path);
    // Loads the certificate first when it has data: a failure gives null, and with the
    // liborbdev of this system (which lacks the certificate exports) the binding error is
    // thrown.
    static AsterIDevice* getDevice(TSR_DEVICE_CONNECTION_TYPE type, std::string path,
                                   CertificateInfo cert);
    static void releaseDevice(AsterIDevice* device);

    void dispose() override;
    std::string getName() override;
    ConnectionInfo getConnectionInfo() override;
    ConnectionState getConnectionState() override;
    DeviceInfo getDeviceInfo() override;
    // Opens the device if needed and reads its hardware-configuration record. A record shorter
    // than 16 bytes throws the std::runtime_error* "Invalid HW config data"; binding errors
    // propagate too.
    DeviceCapability getDeviceCapabilities() override;
    IDeviceControl* getDeviceControl() override;
    IDeviceConfiguration* getConfiguration() override;
    bool subscribeAll(IEventSubscriber* eventCallback) override;
    bool unsubscribeAll(IEventSubscriber* eventCallback) override;
    bool startTransaction(ITransaction& transaction) override;
    bool cancelTransaction() override;
    bool sendSelection(IData data) override;
    bool sendAuthorization(IData data) override;
    bool requestPIN(PINRequest request) override;
    bool requestPAN(PANRequest request, PINRequest* pinRequest) override;
    bool requestSignature(unsigned char timeout) override;
    bool sendNFCCommand(IData data, bool lastCommand, bool encrypt) override;
    bool sendClassicNFCCommand(IData data, bool lastCommand, bool encrypt) override;
    bool sendDESFireNFCCommand(IData data, bool lastCommand, bool encrypt) override;

    // Delivers one event to the subscriber, if any. An exception from the subscriber is dropped.
    void sendEvent(EventType evt, IData data) override;

    // Decodes one complete message from the device (hex) into events. No exception leaves it.
    virtual void onDeviceData(std::string data);
    virtual void onDeviceConnectionChanged(ConnectionState state);

    // Reports a connection state to the subscriber once per change; Disconnected also closes
    // the connection.
    void sendConnectionState(ConnectionState state);
    void sendOperationStatus(TSR_OPERATION_STATUS statusValue, std::string opeationDetail,
                             std::string statusDetail, std::string deviceDetail);

    // The formatted text of the transaction command 1001 for these settings; the errors of
    // the amount reading (std::invalid_argument, std::out_of_range) propagate.
    static std::string transactionCommandText(const ITransaction& transaction);

  private:
    // Transactions (AsterIDeviceTransactions.cpp).
    bool openIfNeeded();
    // Sends a command object with sendSync; whether a response came.
    bool sendCommandObject(unsigned short commandId,
                           const AsterIDeviceControl::CommandParams& params);
    // Sends a command in the formatted text form with sendSync; true when it could be built and
    // sent and the reader answered with status 0.
    bool sendFormattedAccepted(const std::string& formatted);
    bool sendNFC(unsigned short commandId, const IData& data, bool lastCommand, bool encrypt);

    // The decoder's three kinds of message (AsterIDeviceDecoder.cpp).
    void decodeFile(const std::string& data);
    void decodeResponse(const std::string& data);
    void decodeNotification(const std::string& data);
    bool decodeTransactionNotification(const std::string& data, unsigned code, unsigned core);
    bool decodeEntryNotification(const std::string& data, unsigned code, unsigned core);
    bool decodeStatusNotification(unsigned code, unsigned core);
    bool decodeUserNotification(const std::string& data, unsigned code, unsigned core);
    void sendTagData(const std::string& data);
    void sendTransactionStatus(const std::string& status);

    // The captured-signature fetch. Requests are served one after another by a thread the
    // device owns; stopSignatureFetch ends a wait in progress, joins the thread and refuses new
    // requests until allowSignatureFetch.
    void requestSignatureFetch();
    void runSignatureFetches();
    void stopSignatureFetch();
    void allowSignatureFetch();

    AsterIDeviceControl DeviceControl;
    AsterDeviceConfiguration DeviceConfiguration;
    DeviceInfo _deviceInfo;
    std::string initialInfo;
    std::string devicePath;

    std::mutex stateLock_;  // _connectionState
    ConnectionState _connectionState = CONNECTION_STATE_Disconnected;

    std::mutex fetchLock_;  // the fields below
    std::thread fetchThread_;
    bool fetchRunning_ = false;
    bool fetchStopped_ = false;
    unsigned fetchPending_ = 0;
};

}  // namespace TESSERA
