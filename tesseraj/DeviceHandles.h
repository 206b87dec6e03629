#pragma once
// The Java binding's part in a device's life: the subscription it parks in the device
// (IDevice::setAttachedObject) and the release of a device together with it.
//
// The device's subscriber is one subscription object per device, made by the first SubscribeAll
// and kept until the device is released. It forwards each event to the current Java dispatcher,
// and SubscribeAll and UnsubscribeAll only swap that dispatcher (CallbackSlot): once either has
// returned, no call of the old dispatcher runs on another thread or starts, and the old
// dispatcher and its global reference are freed when its last running call ends. So any Java
// thread may subscribe and unsubscribe at any time, also from inside OnEvent (which does not
// wait for itself).
#include <jni.h>

#include "tessera/IDevice.h"

namespace tesseraj {

// Makes a new dispatcher for handler the device's subscriber; frees the one it replaces.
bool subscribe(JNIEnv* env, TESSERA::IDevice* device, jobject handler);
// Clears the device's subscriber and frees its dispatcher.
bool unsubscribe(TESSERA::IDevice* device);
// Releases the device through CoreAPI (which closes it first: its handler still sees the
// connection events of the close) and frees its subscription. Waits for no running OnEvent: one
// still running on the device's delivery thread finishes with what it holds (its dispatcher
// stays alive until it returns), and the device goes once it has returned; none starts. Null
// does nothing.
void releaseDevice(TESSERA::IDevice* device);

}  // namespace tesseraj
