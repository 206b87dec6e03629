#pragma once
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "tessera/Enumerations.h"
#include "tessera/IData.h"
#include "tessera/IEventSubscriber.h"

namespace TESSERA {

// The one subscriber of a device, shared between the application's threads (which set and clear
// it) and the device library's threads (which deliver events, possibly several at once).
//
// Once replace() has returned, no call on the previous subscriber is running or starts, except
// a call on the calling thread itself (a subscriber may unsubscribe from inside its own OnEvent)
// and calls of threads that are themselves waiting in replace() from inside OnEvent (two
// subscribers leaving from inside their events at once do not wait for each other).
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

  private:
    // One call of OnEvent in progress.
    struct Delivery {
        std::thread::id thread;
        IEventSubscriber* subscriber;
        bool waiting;  // its thread waits in replace
    };

    std::mutex lock_;
    std::condition_variable deliveryEnded_;
    IEventSubscriber* current_ = nullptr;
    std::list<Delivery> deliveries_;
};

}  // namespace TESSERA
