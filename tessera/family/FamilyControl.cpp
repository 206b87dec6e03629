/*
 * Runs the open and close of a connection shared by both families, reporting each state change
 * through evtStatusChanged outside the locks. stateLock_ guards the handle, the stored state and
 * the closing flag. openLock_ makes takeConnection and close's takeHandle exclusive, so a close
 * waits for a running open and then takes the handle that open left. The hooks connectionUp,
 * takeConnection, stopCallbacks and giveBack supply the library's work, and each command not
 * offered returns false.
 */
#include "family/FamilyControl.h"

#include "Log.h"
#include "family/IBaseDevice.h"
#include "tessera/ConnectionStateBuilder.h"

namespace TESSERA {

FamilyControl::FamilyControl(ConnectionInfo info, const char* label, bool reportCloseWhenClosed)
    : connectionInfo(std::move(info)),
      label_(label),
      reportCloseWhenClosed_(reportCloseWhenClosed) {}

FamilyControl::~FamilyControl() = default;

void* FamilyControl::handle() const {
    std::lock_guard<std::mutex> g(stateLock_);
    return handle_;
}

void FamilyControl::holdHandle(void* handle) {
    std::lock_guard<std::mutex> g(stateLock_);
    handle_ = handle;
}

void* FamilyControl::takeHandle() {
    std::lock_guard<std::mutex> g(stateLock_);
    void* taken = handle_;
    handle_ = nullptr;
    return taken;
}

bool FamilyControl::isOpen() {
    return handle() != nullptr;
}

ConnectionState FamilyControl::getCurrentState() const {
    std::lock_guard<std::mutex> g(stateLock_);
    return current_state;
}

void FamilyControl::update_connection_state(ConnectionState newState) {
    {
        std::lock_guard<std::mutex> g(stateLock_);
        // With no evtStatusChanged hook the new state is not stored either, so getCurrentState
        // keeps its previous value; comparing and storing under the lock reports each change once.
        if (!evtStatusChanged || newState == current_state) return;
        current_state = newState;
    }
    SDK_LOG_INFO("%s \"%s\": %s", label_, connectionInfo.Address.c_str(),
                 ConnectionStateBuilder::GetString(newState).c_str());
    // Outside the lock: the subscriber may call back into the control.
    evtStatusChanged(newState);
}

void FamilyControl::endWaits() {
    if (evtClosing) evtClosing();
}

bool FamilyControl::open() {
    // The entry lives for the whole call, so a device released from inside a state report is
    // destroyed only after open has returned.
    DeviceEntry entry(owner);
    if (connectionUp()) return true;
    update_connection_state(CONNECTION_STATE_Connecting);
    bool opened = false;
    try {
        std::lock_guard<std::mutex> g(openLock_);
        opened = takeConnection();
    } catch (...) {
        update_connection_state(CONNECTION_STATE_Disconnected);
        throw;
    }
    update_connection_state(opened ? CONNECTION_STATE_Connected : CONNECTION_STATE_Disconnected);
    return opened;
}

bool FamilyControl::close() {
    DeviceEntry entry(owner);
    {
        std::lock_guard<std::mutex> g(stateLock_);
        if (closing_) return true;
        if (handle_ == nullptr && !reportCloseWhenClosed_) return true;
        closing_ = true;
    }
    // Resets closing_ on every way out, an exception from giveBack included, so a later close is
    // not refused for good.
    struct Done {
        FamilyControl& control;
        ~Done() {
            std::lock_guard<std::mutex> g(control.stateLock_);
            control.closing_ = false;
        }
    } done{*this};

    update_connection_state(CONNECTION_STATE_Disconnecting);
    endWaits();
    void* closing;
    {
        // An open under way finishes first; its handle is the one given back.
        std::lock_guard<std::mutex> g(openLock_);
        closing = takeHandle();
    }
    // Null when no handle was held, as in a close reported only because of reportCloseWhenClosed:
    // then only the state reports are made.
    if (closing != nullptr) {
        stopCallbacks(closing);
        giveBack(closing);
    }
    // Not reached when giveBack throws; closing_ is still reset by done.
    update_connection_state(CONNECTION_STATE_Disconnected);
    return true;
}

void FamilyControl::stopCallbacks(void*) {}

// ---- Not offered --------------------------------------------------------------------------------

bool FamilyControl::sendExtendedCommand(IData) {
    return false;
}
bool FamilyControl::endSession() {
    return false;
}
bool FamilyControl::setDateTime(IData) {
    return false;
}
bool FamilyControl::playSound(IData) {
    return false;
}
bool FamilyControl::getInput(IData) {
    return false;
}
bool FamilyControl::displayMessage(unsigned char, unsigned char) {
    return false;
}
bool FamilyControl::showImage(unsigned char) {
    return false;
}
bool FamilyControl::showImage(ImageData, unsigned char) {
    return false;
}
bool FamilyControl::showBarCode(BarCodeRequest, unsigned char, IData*) {
    return false;
}
bool FamilyControl::startBarCodeReader(unsigned char, unsigned char) {
    return false;
}
bool FamilyControl::stopBarCodeReader() {
    return false;
}
bool FamilyControl::setLatch(bool) {
    return false;
}
bool FamilyControl::setDisplay(IData) {
    return false;
}

}  // namespace TESSERA
