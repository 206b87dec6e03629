#pragma once
#include "Enumerations.h"
#include "Export.h"
#include "IData.h"

namespace TESSERA {

// Implemented by the application to receive the events of one device.
//
// Threads. Each device has a delivery thread of its own, started with its first event: the
// events that the reader sends (data, notifications, responses, and a connection lost or
// reported by the device library) reach OnEvent on that thread, never on a thread of the device
// library and never on the thread that subscribed. The one exception are the connection-state
// events ("connecting", "connected", "disconnecting", "disconnected") that an application's own
// call raises while it opens or closes the device (IDeviceControl::open and close,
// IDevice::dispose, CoreAPI::releaseDevice, and the calls that open a closed device first:
// getName, getDeviceInfo, getDeviceCapabilities, getConfiguration, the message-schema family's
// transaction calls and deviceReset): they run on the calling thread, inside that call.
//
// Order. The events delivered on a device's delivery thread reach OnEvent one at a time, in the
// order the reader sent them (both families). A slow OnEvent delays only its own device: the
// events of different devices run on different threads, at the same time. While OnEvent is
// slow, the device keeps a bounded number of events (1024, or 4 MiB of data); beyond it the
// device library reads no further from the reader until OnEvent has caught up (nothing is
// dropped). The state events
// raised inside an application's call on its thread may run while the delivery thread is in
// OnEvent for the same device.
//
// Waiting. Every call of the device may be made from any thread and from inside OnEvent,
// including CoreAPI::releaseDevice of this very device. Only subscribeAll and unsubscribeAll
// wait for OnEvent: once they have returned, no call on the old subscriber runs on another
// thread or starts (from inside OnEvent they do not wait for that call itself), so the old
// subscriber may then be destroyed. No other call waits for a running OnEvent; in particular
// IDeviceControl::close, IDevice::dispose and CoreAPI::releaseDevice never do:
//  - close (and dispose) lets a running OnEvent finish on its thread; the events of the closed
//    connection that have not started by then are dropped, none starts after close has
//    returned (only the close's own state events, on the calling thread).
//  - releaseDevice stops the device's events at once; an OnEvent still running may go on using
//    the device, which is destroyed on the delivery thread once that OnEvent has returned (at
//    once when none runs). Keep the subscriber alive until then.
// A call that waits for what the reader sends (sendSync, a file transfer or firmware update)
// does not wait for OnEvent either, but while OnEvent holds the device's events back (see
// Order) the reader's answer may have to queue behind them. So such a call made from inside
// OnEvent of a message-schema reader while the device holds its events back (a burst of more
// than the bound above behind the running OnEvent) ends with its time-out: the answer can be
// read only after that OnEvent has returned.
class SDK_EXPORT IEventSubscriber {
  public:
    virtual void OnEvent(EventType eventType, IData data) = 0;

  protected:
    // Devices never own or delete their subscriber; the destructor slot follows OnEvent.
    virtual ~IEventSubscriber() = default;
};

}  // namespace TESSERA
