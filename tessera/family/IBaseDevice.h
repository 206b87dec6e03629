#pragma once
#include "family/EventDelivery.h"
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

    // Destroys device: never while something of it may still run. Delivery of its events
    // stops at once (CoreAPI::releaseDevice does not wait for a running OnEvent). When the
    // calling thread is inside one of the device's entries (released from inside the state
    // events of its open or close), the device goes once the outermost of them has ended; when
    // the device's delivery thread is running an OnEvent (released from inside it, or from
    // another thread meanwhile), once that OnEvent has returned, on that thread; otherwise now.
    // Null does nothing.
    static void destroy(IBaseDevice* device);

  protected:
    // Hands one event to the subscriber: queued for the device's delivery thread when a device
    // library's thread raises it (DeviceEntry::Library), else delivered on the calling thread,
    // inside the application's call that raised it (EventDelivery).
    void raiseEvent(EventType type, IData data);
    // What the families call when the application's own call opens or closes the connection
    // (the connection-state changes their controls report on an application's thread):
    // closing drops the connection's queued events and lets a held-back library thread go.
    void connectionChanging(ConnectionState state);

    void* attachedObject = nullptr;
    EventDelivery events;

  private:
    friend class DeviceEntry;
};

// Marks a stretch of code on which a device may run application code on this thread: a device
// library's callback into the device, a delivery of its events, an open or close that raises
// state events, an operation that opens the device. A device released inside it is destroyed
// when the outermost entry of this thread ends, so nothing running below that entry touches a
// freed device. Declare it first in the function, so that nothing of the device runs after its
// end. Null does nothing.
class DeviceEntry {
  public:
    // Who runs the code: an application's call (or the device's own delivery), or a device
    // library's callback, which must never run application code (its connection's close waits
    // for it).
    enum Caller { Application, Library };

    explicit DeviceEntry(IBaseDevice* device, Caller caller = Application);
    ~DeviceEntry();
    DeviceEntry(const DeviceEntry&) = delete;
    DeviceEntry& operator=(const DeviceEntry&) = delete;

    // Whether this thread is inside a device library's callback.
    static bool onLibraryThread();

  private:
    IBaseDevice* const device_;
    const Caller caller_;
};

}  // namespace TESSERA
