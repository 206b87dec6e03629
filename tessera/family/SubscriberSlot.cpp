/*
 * Delivers one event to the current subscriber through the slot, logging it and swallowing any
 * exception OnEvent throws.
 */
#include "family/SubscriberSlot.h"

#include <stdexcept>

#include "Log.h"

namespace TESSERA {

void SubscriberSlot::replace(IEventSubscriber* next) {
    slot_.set(next);
}

void SubscriberSlot::deliver(EventType type, IData data) {
    slot_.call([&](IEventSubscriber* subscriber) {
        SDK_LOG_DEBUG("event %d, %zu characters", static_cast<int>(type), data.StringValue.size());
        try {
            subscriber->OnEvent(type, std::move(data));
        } catch (std::runtime_error* error) {
            delete error;
        } catch (...) {
        }
    });
}

}  // namespace TESSERA
