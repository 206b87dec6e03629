#include "family/IBaseDevice.h"

#include "FeatureStatusBuilder.h"

namespace TESSERA {

namespace {

// The entries of this thread, outermost first. Plain data, so that threads of any library may
// hold entries without thread-local destructors; beyond kMaxEntries nested entries the inner
// ones are counted only (they never hold a pending destruction: the outermost does).
constexpr int kMaxEntries = 16;
struct Entry {
    IBaseDevice* device;
    bool destroy;  // the device was released inside this (outermost) entry
};
thread_local Entry entries[kMaxEntries];
thread_local int depth = 0;
thread_local int libraryDepth = 0;  // entries of this thread made by a library's callback

// Deletes device once its delivery thread is not running an OnEvent (then on that thread).
void destroyAfterDelivery(IBaseDevice* device, EventDelivery& events) {
    if (!events.stopAfterDelivery([device] { delete device; })) delete device;
}

}  // namespace

DeviceEntry::DeviceEntry(IBaseDevice* device, Caller caller) : device_(device), caller_(caller) {
    if (device_ == nullptr) return;
    if (depth < kMaxEntries) entries[depth] = Entry{device_, false};
    ++depth;
    if (caller_ == Library) ++libraryDepth;
}

DeviceEntry::~DeviceEntry() {
    if (device_ == nullptr) return;
    if (caller_ == Library) --libraryDepth;
    --depth;
    if (depth < kMaxEntries && entries[depth].destroy) {
        entries[depth].destroy = false;
        destroyAfterDelivery(entries[depth].device, entries[depth].device->events);
    }
}

bool DeviceEntry::onLibraryThread() {
    return libraryDepth > 0;
}

void IBaseDevice::destroy(IBaseDevice* device) {
    if (device == nullptr) return;
    // No event starts any more, wherever the device goes.
    device->events.stop();
    const int n = depth < kMaxEntries ? depth : kMaxEntries;
    for (int i = 0; i < n; ++i) {
        if (entries[i].device == device) {
            entries[i].destroy = true;  // the outermost entry of this device on this thread
            return;
        }
    }
    destroyAfterDelivery(device, device->events);
}

IBaseDevice::~IBaseDevice() = default;

void* IBaseDevice::getAttachedObject() {
    return attachedObject;
}

void IBaseDevice::setAttachedObject(void* object) {
    attachedObject = object;
}

void IBaseDevice::sendEvent(EventType, IData) {}

void IBaseDevice::raiseEvent(EventType type, IData data) {
    if (DeviceEntry::onLibraryThread()) {
        events.post(type, std::move(data));
    } else {
        events.deliverNow(type, std::move(data));
    }
}

void IBaseDevice::connectionChanging(ConnectionState state) {
    if (DeviceEntry::onLibraryThread()) return;  // a loss: what came before it is delivered
    if (state == CONNECTION_STATE_Connecting) {
        events.beginConnection();
    } else if (state == CONNECTION_STATE_Disconnecting || state == CONNECTION_STATE_Disconnected) {
        events.endConnection();
    }
}

void IBaseDevice::sendFeatureStatusEvent(DeviceFeature feature, FeatureStatus status) {
    sendEvent(EVENT_TYPE_FeatureStatus, IData(FeatureStatusBuilder::GetFeatureString(feature) +
                                              "," + FeatureStatusBuilder::GetStatusString(status)));
}

}  // namespace TESSERA
