#pragma once
#include "Enumerations.h"
#include "Export.h"
#include "IData.h"

namespace TESSERA {

// Implemented by the application to receive the events of one device.
//
// Threads. OnEvent runs on a thread of the device library that delivered the data, with one
// exception: the connection-state events ("connecting", "connected", "disconnecting",
// "disconnected") that an application's own call raises while it opens or closes the device
// (IDeviceControl::open and close, IDevice::dispose, and the calls that open a closed device
// first: getName, getDeviceInfo, getDeviceCapabilities, getConfiguration, the message-schema
// family's transaction calls and deviceReset) run on the calling thread, inside that call.
//
// Order. The events a swipe reader sends reach OnEvent one at a time, in the order the reader
// sent them; those of a message-schema reader likewise, on its delivery thread, while the loss of
// its connection is reported from another thread. The state events raised inside an
// application's call may run while a library thread is delivering an event of the same device.
// Events of different devices may run at the same time.
//
// Waiting. Every call of the device may be made from inside OnEvent, including
// CoreAPI::releaseDevice of this very device (the device is destroyed once that OnEvent has
// returned). These calls wait until the device's OnEvent calls running on other threads have
// returned: subscribeAll and unsubscribeAll (for the calls of the old subscriber; from inside
// OnEvent they do not wait for that call itself), IDeviceControl::close, IDevice::dispose and
// CoreAPI::releaseDevice (the device library ends its callbacks before the connection goes; from
// inside OnEvent they do not wait for it). So do not make them while holding a lock that OnEvent
// takes. No other call waits for OnEvent, except that a call waiting for what the reader sends
// (a file transfer or firmware update of a message-schema reader) sees it only after the
// reader's earlier events have been delivered.
class SDK_EXPORT IEventSubscriber {
  public:
    virtual void OnEvent(EventType eventType, IData data) = 0;

  protected:
    // Devices never own or delete their subscriber; the destructor slot follows OnEvent.
    virtual ~IEventSubscriber() = default;
};

}  // namespace TESSERA
