package com.velnor.tessera;

/**
 * Receives the events of a device; see {@link WrapperIDevice#subscribeAll(EventHandler)}.
 *
 * <p>Events arrive on the device libraries' threads, not on the thread that subscribed: a
 * message-schema reader delivers its events in order on one thread, a swipe reader's events may
 * arrive on several threads at once. Such a thread is attached to the VM as a daemon thread named
 * "tessera-native" while it lives. Opening a device reports "connecting" and "connected" on the
 * thread that called {@link WrapperIDeviceControl#open()}.
 *
 * <p>An exception thrown by {@code OnEvent} goes to the delivering thread's uncaught-exception
 * handler and is cleared; later events still arrive.
 */
@FunctionalInterface
public interface EventHandler {
    /**
     * One event of the device.
     *
     * @param eventType the event's kind, a number of {@link EventType}
     * @param data the event's text: text payloads as they are, byte payloads as upper-case hex
     */
    void OnEvent(long eventType, String data);
}
