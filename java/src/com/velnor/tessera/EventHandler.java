package com.velnor.tessera;

/**
 * Receives the events of a device; see {@link WrapperIDevice#subscribeAll(EventHandler)}.
 *
 * <p>Events arrive on the device's own delivery thread, not on the thread that subscribed: one
 * at a time and in the order the reader sent them, in both families. A slow handler delays only
 * its own device (each device has its thread); while it is slow the device library reads no
 * further from the reader, and nothing is dropped. The thread is attached to the VM as a daemon
 * thread named "tessera-native" while the device lives. Opening and closing a device report
 * their connection states ("connecting", "connected"; "disconnecting", "disconnected") on the
 * thread that called {@link WrapperIDeviceControl#open()} or {@link
 * WrapperIDeviceControl#close()}, inside the call, possibly while the delivery thread is in
 * {@code OnEvent}.
 *
 * <p>Only {@link WrapperIDevice#SubscribeAll} and {@link WrapperIDevice#UnsubscribeAll} wait
 * for a running {@code OnEvent} (of another thread). Closing and releasing never do: a running
 * {@code OnEvent} finishes, and no later event of the closed connection or released device
 * starts.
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
