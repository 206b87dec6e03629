#pragma once
#include <cstddef>
#include <functional>
#include <memory>

#include "tessera/Enumerations.h"
#include "tessera/IData.h"
#include "tessera/IEventSubscriber.h"

namespace TESSERA {

// The delivery of one device's events to its one subscriber.
//
// Events that a device library's thread raises are queued and handed to the subscriber by a
// thread of this object (started with the first such event while a subscriber is set), one at a
// time and in the order they were posted. So a library's thread never runs application code:
// closing a connection, which waits for the library's callbacks, never waits for an OnEvent, and
// a slow subscriber delays only its own device. The queue is bounded (kMaxQueued events and
// kMaxQueuedBytes of text): beyond it post() holds the library's thread back until the
// subscriber has caught up, so the library reads no further from the reader (its own
// back-pressure) instead of memory growing; endConnection() and stop() let a held-back
// post() return at once.
//
// Events raised inside an application's call (the connection states of open and close) are
// delivered by deliverNow() on the calling thread, inside the call, as before; such a call may
// run while this object's thread delivers an event of the same device.
//
// The subscriber is replaced as SubscriberSlot says: replace() waits for the calls of the old
// one that run on other threads (this object's thread among them).
class EventDelivery {
  public:
    static constexpr std::size_t kMaxQueued = 1024;
    static constexpr std::size_t kMaxQueuedBytes = 4u << 20;

    EventDelivery();
    // Stops (see stop()) and joins the delivery thread; when called on that thread itself (the
    // device destroyed after a delivery), the thread, which then only returns, is detached.
    ~EventDelivery();
    EventDelivery(const EventDelivery&) = delete;
    EventDelivery& operator=(const EventDelivery&) = delete;

    void replace(IEventSubscriber* next);

    // From a device library's thread: queues one event (dropped without a subscriber, after
    // endConnection() until beginConnection(), and after stop()). Waits while the queue is
    // full, as described above.
    void post(EventType type, IData data);
    // From an application's thread: calls the subscriber now, on this thread (nothing after
    // stop()). An exception it throws is dropped.
    void deliverNow(EventType type, IData data);

    // The application closes the connection: queued events are dropped, a held-back post()
    // returns at once, and events posted from now on are dropped until beginConnection(). A
    // delivery running on this object's thread finishes; none starts for that connection.
    void endConnection();
    // The application opens a connection: posted events are queued again.
    void beginConnection();

    // Nothing is delivered any more (a held-back post() returns at once). When this object's
    // thread is delivering an event (the caller may be that very delivery), afterwards runs on
    // that thread once the delivery has returned, and this returns true; otherwise it returns
    // false and afterwards is not run. Used to destroy a released device only after the OnEvent
    // that may still be using it.
    bool stopAfterDelivery(std::function<void()> afterwards);
    void stop();

  private:
    struct State;
    static void run(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

}  // namespace TESSERA
