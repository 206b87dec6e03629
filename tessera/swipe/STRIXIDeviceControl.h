#pragma once
#include <functional>
#include <mutex>
#include <string>

#include "family/FamilyControl.h"

namespace TESSERA {

// The connection and direct commands of one swipe reader. Turns the device's address into the
// connection string the swipe-reader library opens, owns the library's device handle,
// registers the library's four callbacks and forwards them to the hooks its STRIXIDevice sets,
// keeps the connection state and sends commands in three text forms:
//   plain          the command and its data, answered with the response data;
//   with length    CC LL DD... (command byte, length byte, data), answered RR LL DD... (result
//                  code byte, data length byte, data);
//   extended       CCCC LLLL DD... (two-byte code, two-byte data length, data), answered with
//                  the result code and the data length as 16 hex digits each, then the data.
//
// Threads: the library calls the hooks on its own threads; no lock is held while a hook runs, so
// a subscriber may call back into the device from its event. The library runs the commands of
// one handle one at a time and keeps each thread's result code apart, so a command's result code
// is the one of that command. A close does not wait for a running command: the library's close
// ends it at once (it fails with an empty answer).
class STRIXIDeviceControl : public FamilyControl {
  public:
    STRIXIDeviceControl();
    STRIXIDeviceControl(TSR_DEVICE_CONNECTION_TYPE type, std::string path);
    // Closes a handle that is still open (without state reports), so that no callback of the
    // library reaches a destroyed control.
    ~STRIXIDeviceControl() override;
    STRIXIDeviceControl(const STRIXIDeviceControl&) = delete;
    STRIXIDeviceControl& operator=(const STRIXIDeviceControl&) = delete;

    // close() reports Disconnecting and Disconnected also on a closed control.
    bool send(IData data) override;
    IResult sendSync(IData data) override;
    bool sendExtendedCommand(IData command) override;
    bool setDateTime(IData data) override;
    bool deviceReset() override;

    // A handle is held, the library has not reported its connection lost and reports the
    // reader connected.
    bool isOpen() override;
    // The product id the library found for the reader; 0 while closed.
    virtual int getProdctId();
    // The library's result code of the reader's last command; -2 while closed.
    virtual int getStatusCode();
    // Plain form; sent even while closed (the library then answers "").
    virtual std::string sendCommand(std::string command);
    // With-length form; "" for a text of 3 characters or fewer (nothing sent).
    virtual std::string sendCommandWithLength(std::string command);
    // Extended form; "" for a malformed text (nothing sent).
    virtual std::string sendExtendedCommand(std::string command);

    // The connection string the library opens for an address: "" when the library is missing
    // or the type has no scheme; an address that already has a scheme is kept as it is.
    static std::string getURI(TSR_DEVICE_CONNECTION_TYPE type, std::string info);

    // The same exchanges with the result code of this very command: the library's code, or -1
    // when the text was malformed and nothing was sent.
    std::string sendCommand(const std::string& command, int& resultCode);
    std::string sendCommandWithLength(const std::string& command, int& resultCode);
    std::string sendExtendedCommand(const std::string& command, int& resultCode);

    // Closes the handle without state reports (the owner is going away). When it returns, no
    // callback of the library runs on this control any more, except one on the calling thread.
    void release();

    // Set by the owning device before the control is first opened, like evtStatusChanged and
    // evtDataArrived.
    std::function<void(std::string)> evtCardDataArrived;
    std::function<void(unsigned int, std::string)> evtNotificationArrived;

  protected:
    bool connectionUp() override;
    bool takeConnection() override;
    void giveBack(void* handle) override;

  private:
    // The handle unless the library reported its connection lost (null then).
    void* liveHandle() const;
    IResult exchangeWithLength(const std::string& command);
    bool sendDate(const struct tm& when);

    static void onConnectionState(unsigned long deviceHandle, void* obj, long state);
    static void onCardData(unsigned long deviceHandle, void* obj, const char* data);
    static void onResponse(unsigned long deviceHandle, void* obj, const char* data);
    static void onNotification(unsigned long deviceHandle, void* obj, unsigned int id,
                               const char* data);

    const TSR_DEVICE_CONNECTION_TYPE deviceType;
    const std::string devicePath;
    mutable std::mutex lossLock;  // connectionLost
    bool connectionLost = false;
};

}  // namespace TESSERA
