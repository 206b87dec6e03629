#pragma once
#include <functional>
#include <mutex>
#include <string>

#include "tessera/ConnectionInfo.h"
#include "tessera/Enumerations.h"
#include "tessera/IDeviceControl.h"

namespace TESSERA {

class IBaseDevice;

// What the controls of both families share: the connection's address and state, the device
// library's handle, open and close with their state reports, and false for every command a
// family does not offer. A family supplies how a handle is taken, how its callbacks are
// stopped and how it is given back (the hooks below), and the commands it offers.
//
// Open and close:
// - open() reports Connecting, then Connected or Disconnected; on an open device it returns true
//   at once. Handles are taken one open at a time, so two opens at once never leave a second
//   connection open behind the control's back.
// - close() reports Disconnecting and Disconnected and gives the handle back. One close runs at
//   a time: a close that meets a running one (a loss reported by the library and the
//   application's own close, or a close from inside an event of the closing connection)
//   returns true at once. It ends, before it gives the handle back, every operation of the
//   device that waits for what the reader sends (evtClosing), so nothing keeps waiting on a
//   connection that is gone; the library ends its own waiting exchanges at the close.
// - State reports run on the thread that changed the state (the application's for open and
//   close, a library thread for a loss), outside every lock of the control.
class FamilyControl : public IDeviceControl {
  public:
    ~FamilyControl() override;
    FamilyControl(const FamilyControl&) = delete;
    FamilyControl& operator=(const FamilyControl&) = delete;

    bool open() override;
    bool close() override;

    // Not offered unless the family says otherwise: false, nothing is sent.
    bool sendExtendedCommand(IData command) override;
    bool endSession() override;
    bool setDateTime(IData data) override;
    bool playSound(IData data) override;
    bool getInput(IData data) override;
    bool displayMessage(unsigned char messageID, unsigned char timeout) override;
    bool showImage(unsigned char imageID) override;
    bool showImage(ImageData data, unsigned char timeout) override;
    bool showBarCode(BarCodeRequest data, unsigned char timeout, IData* prompt) override;
    bool startBarCodeReader(unsigned char timeout, unsigned char encryptionMode) override;
    bool stopBarCodeReader() override;
    bool setLatch(bool enableLock) override;
    virtual bool setDisplay(IData data);

    // Whether the connection is usable. This version: a handle is held.
    virtual bool isOpen();

    ConnectionInfo getConnectionInfo() const { return connectionInfo; }
    ConnectionState getCurrentState() const;
    // Stores a new state and reports it through evtStatusChanged; a repeated state is not
    // reported again, nor is anything without a hook.
    void update_connection_state(ConnectionState newState);

    // Set by the owning device at its construction. The library's callbacks, open and close run
    // as entries of the owner (DeviceEntry), so the device may be released from inside them.
    IBaseDevice* owner = nullptr;
    std::function<void(ConnectionState)> evtStatusChanged;
    std::function<void(std::string)> evtDataArrived;
    // Called when the connection ends (a close, or a loss the library reports), before the
    // handle is given back: the device ends whatever waits for the reader. Must not block.
    std::function<void()> evtClosing;

  protected:
    // label names the family's readers in the log ("swipe reader").
    FamilyControl(ConnectionInfo info, const char* label, bool reportCloseWhenClosed);

    // The handle, null when none is held.
    void* handle() const;

    // Hooks of open(). connectionUp: whether a usable connection is there already (checked
    // before anything is reported). takeConnection: runs with the open lock held; takes a
    // handle unless a usable one is held (another open got there first), keeps it with
    // holdHandle and returns whether a usable one is held now. Its errors propagate from
    // open() after Disconnected has been reported.
    virtual bool connectionUp() = 0;
    virtual bool takeConnection() = 0;
    // Hooks of close(), each with the handle taken out of the control. stopCallbacks: no
    // callback of the connection starts afterwards (no lock of the control is held).
    // giveBack: gives the handle to the library's close; its errors propagate from close().
    virtual void stopCallbacks(void* handle);
    virtual void giveBack(void* handle) = 0;

    void holdHandle(void* handle);
    // Takes the handle out of the control (null when none).
    void* takeHandle();
    // Ends the waits of the device's operations (evtClosing): for a loss, before the owner
    // closes.
    void endWaits();

    // One open at a time takes a handle; a family that must not give a handle back while an
    // open runs takes it in giveBack too.
    std::mutex openLock_;
    const ConnectionInfo connectionInfo;

  private:
    const char* const label_;
    // Whether close() on a control without a handle still reports Disconnecting and
    // Disconnected (it does for swipe readers, whose state may say connected without a usable
    // handle).
    const bool reportCloseWhenClosed_;

    mutable std::mutex stateLock_;  // the fields below
    void* handle_ = nullptr;
    ConnectionState current_state = CONNECTION_STATE_Unknown;
    bool closing_ = false;
};

}  // namespace TESSERA
