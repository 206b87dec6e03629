#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "family/IBaseDevice.h"
#include "swipe/STRIXDeviceConfiguration.h"
#include "swipe/STRIXIDeviceControl.h"
#include "tessera/DeviceCapability.h"

namespace TESSERA {

// A row of the swipe-reader model table.
struct dummy_device_info {
    int productid;
    const char* Name;
    DeviceCapability capability;
};

// One swipe reader: describes it by its product id, starts and cancels EMV transactions with
// the reader's extended commands, passes NFC commands, and turns the swipe-reader library's
// callbacks into events for the one subscriber. Its connection and raw commands are its
// control's, its configuration its configuration object's. PIN entry, PAN entry and signature
// capture do not exist in this family.
//
// The family's registry keeps the listed devices by their upper-cased address, so listing twice
// gives the same objects.
//
// Events: those the library's threads raise reach the subscriber through the device's delivery
// thread, one at a time and in the library's order; the connection states of the application's
// open and close run on its thread, inside the call (EventDelivery). Once subscribeAll (with
// another subscriber) or unsubscribeAll has returned, no call on the old subscriber is running
// or starts, except a call on the calling thread itself (a subscriber may unsubscribe from
// inside its own OnEvent) and calls of threads that are themselves waiting in subscribeAll or
// unsubscribeAll of this device from inside OnEvent.
class STRIXIDevice : public IBaseDevice {
  public:
    STRIXIDevice();
    STRIXIDevice(TSR_DEVICE_CONNECTION_TYPE type, std::string info);
    // Closes the connection if it is still open, removes the device from the registry.
    ~STRIXIDevice() override;
    STRIXIDevice(const STRIXIDevice&) = delete;
    STRIXIDevice& operator=(const STRIXIDevice&) = delete;

    // The family's operations for CoreAPI.
    static std::vector<TSR_DEVICE_CONNECTION_TYPE> getSupportedConnectionTypes();
    static bool IsEnumable(TSR_DEVICE_CONNECTION_TYPE connectionType);
    static std::vector<STRIXIDevice*> enumDevices(TSR_DEVICE_CONNECTION_TYPE type);
    // The registered device with exactly this address, else a new, unregistered one.
    static STRIXIDevice* getDevice(TSR_DEVICE_CONNECTION_TYPE type, std::string path);
    static void releaseDevice(STRIXIDevice* device);

    void dispose() override;
    std::string getName() override;
    ConnectionInfo getConnectionInfo() override;
    ConnectionState getConnectionState() override;
    DeviceInfo getDeviceInfo() override;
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

    // The status text of a transaction-status notification ("" when unknown).
    virtual std::string getTransactionStatusString(std::string notificationData);
    virtual void onDeviceData(std::string data);
    virtual void onDeviceConnectionChanged(ConnectionState connected);
    virtual void onCardData(std::string data);
    virtual void onNotification(unsigned int id, std::string data);

  private:
    void connectHooks();
    // Calls the subscriber, if any, with one event.
    void deliver(EventType type, std::string text);
    bool sendExtended(const std::string& code, const std::string& data);
    bool sendNFC(const IData& data, bool lastCommand, bool encrypt);

    STRIXIDeviceControl DeviceControl;
    STRIXDeviceConfiguration DeviceConfiguration;
};

}  // namespace TESSERA
