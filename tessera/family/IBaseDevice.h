#pragma once
#include "tessera/Enumerations.h"
#include "tessera/IData.h"
#include "tessera/IDevice.h"

namespace TESSERA {

// Common base of the device implementations of both families: keeps the application's
// attached object and adds two event operations after those of IDevice. The families append
// their own operations after these.
class IBaseDevice : public IDevice {
  public:
    ~IBaseDevice() override;

    void* getAttachedObject() override;
    void setAttachedObject(void* object) override;

    // Delivers one event to the device's subscriber. This version does nothing; a family
    // that routes its events through here overrides it.
    virtual void sendEvent(EventType evt, IData data);
    // Sends EVENT_TYPE_FeatureStatus with the feature string, "," and the status string.
    virtual void sendFeatureStatusEvent(DeviceFeature feature, FeatureStatus status);

    // Destroys device now or, when the calling thread is inside one of the device's entries (a
    // device released from inside its own event, or from inside the state events of its open or
    // close), once the outermost of them has ended. Null does nothing.
    static void destroy(IBaseDevice* device);

  protected:
    void* attachedObject = nullptr;
};

// Marks a stretch of code on which a device may run application code on this thread: a device
// library's callback into the device, a delivery of its events, an open or close that raises
// state events, an operation that opens the device. A device released inside it is destroyed
// when the outermost entry of this thread ends, so nothing running below that entry touches a
// freed device. Declare it first in the function, so that nothing of the device runs after its
// end. Null does nothing.
class DeviceEntry {
  public:
    explicit DeviceEntry(IBaseDevice* device);
    ~DeviceEntry();
    DeviceEntry(const DeviceEntry&) = delete;
    DeviceEntry& operator=(const DeviceEntry&) = delete;

  private:
    IBaseDevice* const device_;
};

}  // namespace TESSERA
