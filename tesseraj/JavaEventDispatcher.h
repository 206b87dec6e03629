#pragma once
#include <jni.h>

#include "tessera/IEventSubscriber.h"

namespace tesseraj {

// Forwards the events of one device to a Java event handler: OnEvent(long eventType, String
// data), with the event type's number and the text of the event's data (byte payloads as
// upper-case hex). Created by WrapperIDevice.SubscribeAll on a Java thread and destroyed (on a
// Java thread) once the device no longer delivers to it.
class JavaEventDispatcher : public TESSERA::IEventSubscriber {
  public:
    // Holds a global reference to target until destroyed. A target without an
    // OnEvent(long, String) method receives nothing.
    JavaEventDispatcher(JNIEnv* lpEnv, jobject target);
    ~JavaEventDispatcher() override;
    JavaEventDispatcher(const JavaEventDispatcher&) = delete;
    JavaEventDispatcher& operator=(const JavaEventDispatcher&) = delete;

    // Runs on whatever thread delivers the event. An exception thrown by the handler goes to
    // the thread's uncaught-exception handler and is cleared; later events still arrive.
    void OnEvent(TESSERA::EventType eventType, TESSERA::IData data) override;

  private:
    jobject targetObject = nullptr;
    jmethodID onEvent = nullptr;
};

}  // namespace tesseraj
