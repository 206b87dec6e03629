/*
 * Maps the opaque void* handles of the C interface to shared AsterDevice objects in a
 * HandleRegistry, converting through uintptr_t. The destructor tears down each device still
 * registered.
 */
#include "DeviceRegistry.h"

#include "AsterDevice.h"

DeviceRegistry::~DeviceRegistry() {
    for (auto& entry : devices.removeAll()) {
        AsterDevice& device = *entry;
        // Handlers are cleared first, so the application hears nothing while delivery stops and
        // the device is released.
        device.onStatusChanged = nullptr;
        device.onData = nullptr;
        device.StopDelivery();
        device.release();
    }
}

void* DeviceRegistry::add(std::shared_ptr<AsterDevice> device) {
    return reinterpret_cast<void*>(devices.add(std::move(device)));
}

std::shared_ptr<AsterDevice> DeviceRegistry::find(void* handle) {
    return devices.find(reinterpret_cast<std::uintptr_t>(handle));
}

std::shared_ptr<AsterDevice> DeviceRegistry::remove(void* handle) {
    return devices.remove(reinterpret_cast<std::uintptr_t>(handle));
}
