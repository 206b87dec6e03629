#pragma once
#include "CallbackSlot.h"
#include "tessera/Enumerations.h"
#include "tessera/IData.h"
#include "tessera/IEventSubscriber.h"

namespace TESSERA {

// The one subscriber of a device, shared between the application's threads (which set and clear
// it) and the threads that deliver events (CallbackSlot).
//
// Once replace() has returned, no call on the previous subscriber is running on another thread or
// starts, except calls of threads that are themselves waiting in replace() from inside OnEvent
// (two subscribers leaving from inside their events at once do not wait for each other); a
// subscriber may unsubscribe from inside its own OnEvent (that call is not waited for). The
// device may be destroyed from inside a delivery: nothing of it is touched afterwards.
class SubscriberSlot {
  public:
    SubscriberSlot() = default;
    SubscriberSlot(const SubscriberSlot&) = delete;
    SubscriberSlot& operator=(const SubscriberSlot&) = delete;

    // Makes next (null: none) the subscriber and waits as described above.
    void replace(IEventSubscriber* next);
    // Calls the subscriber, if any, with one event. An exception it throws is dropped: it must
    // not unwind into the library's thread.
    void deliver(EventType type, IData data);
    // Whether a subscriber is set.
    explicit operator bool() const { return static_cast<bool>(slot_); }

  private:
    CallbackSlot<IEventSubscriber*> slot_;
};

}  // namespace TESSERA
