#include "DeviceHandles.h"

#include <mutex>

#include "JavaEventDispatcher.h"
#include "JniSupport.h"
#include "tessera/CoreAPI.h"

namespace tesseraj {

namespace {

std::mutex attachedMutex;

// Parks next in the device and returns what was parked before, in one step.
JavaEventDispatcher* exchangeDispatcher(TESSERA::IDevice* device, JavaEventDispatcher* next) {
    std::lock_guard<std::mutex> lock(attachedMutex);
    auto* previous = static_cast<JavaEventDispatcher*>(device->getAttachedObject());
    device->setAttachedObject(next);
    return previous;
}

}  // namespace

bool subscribe(JNIEnv* env, TESSERA::IDevice* device, jobject handler) {
    auto* dispatcher = new JavaEventDispatcher(env, handler);
    bool subscribed = false;
    try {
        subscribed = device->subscribeAll(dispatcher);
    } catch (...) {
        delete dispatcher;
        throw;
    }
    if (!subscribed) {
        delete dispatcher;
        return false;
    }
    delete exchangeDispatcher(device, dispatcher);
    return true;
}

bool unsubscribe(TESSERA::IDevice* device) {
    auto* dispatcher = static_cast<JavaEventDispatcher*>(device->getAttachedObject());
    const bool result = device->unsubscribeAll(dispatcher);
    delete exchangeDispatcher(device, nullptr);
    return result;
}

void releaseDevice(TESSERA::IDevice* device) {
    if (device == nullptr) return;
    if (device->getAttachedObject() != nullptr) {
        guardedVoid([&] { device->dispose(); });
        guardedVoid([&] { unsubscribe(device); });
    }
    TESSERA::CoreAPI::releaseDevice(device);
}

}  // namespace tesseraj
