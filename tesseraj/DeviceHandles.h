#pragma once
// The Java binding's part in a device's life: the event dispatcher it parks in the device
// (IDevice::setAttachedObject) from SubscribeAll to UnsubscribeAll, and the release of a
// device together with that dispatcher.
//
// A device delivers to at most one dispatcher; once the device's unsubscribeAll (or
// subscribeAll with another subscriber) has returned, it makes no further call on the old
// one, so the old dispatcher and its global reference are freed right then. Subscription
// changes of one device are made from one thread at a time (the event handler itself may
// unsubscribe from inside OnEvent).
#include <jni.h>

#include "tessera/IDevice.h"

namespace tesseraj {

// Makes a new dispatcher for handler the device's subscriber; frees the one it replaces.
bool subscribe(JNIEnv* env, TESSERA::IDevice* device, jobject handler);
// Clears the device's subscriber and frees its dispatcher.
bool unsubscribe(TESSERA::IDevice* device);
// Closes the device (its handler still sees the connection events of the close), frees its
// dispatcher and releases the device through CoreAPI. Null does nothing.
void releaseDevice(TESSERA::IDevice* device);

}  // namespace tesseraj
