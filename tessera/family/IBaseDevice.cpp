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

}  // namespace

DeviceEntry::DeviceEntry(IBaseDevice* device) : device_(device) {
    if (device_ == nullptr) return;
    if (depth < kMaxEntries) entries[depth] = Entry{device_, false};
    ++depth;
}

DeviceEntry::~DeviceEntry() {
    if (device_ == nullptr) return;
    --depth;
    if (depth < kMaxEntries && entries[depth].destroy) {
        entries[depth].destroy = false;
        delete entries[depth].device;
    }
}

void IBaseDevice::destroy(IBaseDevice* device) {
    if (device == nullptr) return;
    const int n = depth < kMaxEntries ? depth : kMaxEntries;
    for (int i = 0; i < n; ++i) {
        if (entries[i].device == device) {
            entries[i].destroy = true;  // the outermost entry of this device on this thread
            return;
        }
    }
    delete device;
}

IBaseDevice::~IBaseDevice() = default;

void* IBaseDevice::getAttachedObject() {
    return attachedObject;
}

void IBaseDevice::setAttachedObject(void* object) {
    attachedObject = object;
}

void IBaseDevice::sendEvent(EventType, IData) {}

void IBaseDevice::sendFeatureStatusEvent(DeviceFeature feature, FeatureStatus status) {
    sendEvent(EVENT_TYPE_FeatureStatus, IData(FeatureStatusBuilder::GetFeatureString(feature) +
                                              "," + FeatureStatusBuilder::GetStatusString(status)));
}

}  // namespace TESSERA
