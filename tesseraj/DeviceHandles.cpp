#include "DeviceHandles.h"

#include <memory>
#include <mutex>

#include "CallbackSlot.h"
#include "JavaEventDispatcher.h"
#include "JniSupport.h"
#include "tessera/CoreAPI.h"

namespace tesseraj {

namespace {

// The device's one subscriber on behalf of Java: forwards to the current dispatcher.
class Subscription : public TESSERA::IEventSubscriber {
  public:
    ~Subscription() override = default;

    void OnEvent(TESSERA::EventType eventType, TESSERA::IData data) override {
        // The running call holds its dispatcher; nothing of this object is used after it.
        dispatcher.call([&](const std::shared_ptr<JavaEventDispatcher>& d) {
            d->OnEvent(eventType, std::move(data));
        });
    }

    CallbackSlot<std::shared_ptr<JavaEventDispatcher>> dispatcher;
};

// Guards the attached object of every device while a subscription is made or taken out.
std::mutex attachedMutex;

Subscription* subscriptionOf(TESSERA::IDevice* device, bool create) {
    std::lock_guard<std::mutex> lock(attachedMutex);
    auto* subscription = static_cast<Subscription*>(device->getAttachedObject());
    if (subscription == nullptr && create) {
        subscription = new Subscription();
        device->setAttachedObject(subscription);
    }
    return subscription;
}

}  // namespace

bool subscribe(JNIEnv* env, TESSERA::IDevice* device, jobject handler) {
    auto dispatcher = std::make_shared<JavaEventDispatcher>(env, handler);
    Subscription* subscription = subscriptionOf(device, true);
    // The replaced dispatcher goes when this returns, or when its last running call ends.
    subscription->dispatcher.set(std::move(dispatcher));
    return device->subscribeAll(subscription);
}

bool unsubscribe(TESSERA::IDevice* device) {
    Subscription* subscription = subscriptionOf(device, false);
    const bool result = device->unsubscribeAll(subscription);
    if (subscription != nullptr) subscription->dispatcher.set(nullptr);
    return result;
}

void releaseDevice(TESSERA::IDevice* device) {
    if (device == nullptr) return;
    Subscription* subscription;
    {
        std::lock_guard<std::mutex> lock(attachedMutex);
        subscription = static_cast<Subscription*>(device->getAttachedObject());
        device->setAttachedObject(nullptr);
    }
    // Closes the device (the subscription still hears the close's connection events) and stops
    // its events without waiting for one that is running.
    TESSERA::CoreAPI::releaseDevice(device);
    // No call on the subscription starts any more. One still running (on the device's delivery
    // thread, or on this very thread when the release comes from inside an event) holds its
    // dispatcher and touches nothing of the subscription after it (CallbackSlot::call), so the
    // subscription may go now.
    delete subscription;
}

}  // namespace tesseraj
