#include "family/SubscriberSlot.h"

#include <stdexcept>

#include "Log.h"

namespace TESSERA {

void SubscriberSlot::replace(IEventSubscriber* next) {
    std::unique_lock<std::mutex> g(lock_);
    IEventSubscriber* const previous = current_;
    current_ = next;
    if (previous == nullptr || previous == next) return;
    // This thread's own calls (when it unsubscribes from inside OnEvent) cannot end while it
    // waits; they are marked so that another thread waiting here does not wait for them.
    const std::thread::id self = std::this_thread::get_id();
    bool marked = false;
    for (Delivery& d : deliveries_) {
        if (d.thread == self) d.waiting = marked = true;
    }
    if (marked) deliveryEnded_.notify_all();
    deliveryEnded_.wait(g, [&] {
        for (const Delivery& d : deliveries_) {
            if (d.subscriber == previous && d.thread != self && !d.waiting) return false;
        }
        return true;
    });
    for (Delivery& d : deliveries_) {
        if (d.thread == self) d.waiting = false;
    }
}

void SubscriberSlot::deliver(EventType type, IData data) {
    std::list<Delivery>::iterator me;
    IEventSubscriber* subscriber;
    {
        std::lock_guard<std::mutex> g(lock_);
        subscriber = current_;
        if (subscriber == nullptr) return;
        me = deliveries_.insert(deliveries_.end(),
                                Delivery{std::this_thread::get_id(), subscriber, false});
    }
    SDK_LOG_DEBUG("event %d, %zu characters", static_cast<int>(type), data.StringValue.size());
    try {
        subscriber->OnEvent(type, std::move(data));
    } catch (std::runtime_error* error) {
        delete error;
    } catch (...) {
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        deliveries_.erase(me);
    }
    deliveryEnded_.notify_all();
}

}  // namespace TESSERA
