package com.velnor.tessera;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.velnor.tessera.fixture.FixtureDevice;
import java.lang.management.ManagementFactory;
import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * Event delivery from native threads to Java handlers, over a device of the native model made
 * for tests: attaching and detaching threads, exceptions thrown by handlers, references, and
 * the end of a subscription. Run with -Xcheck:jni, which reports JNI calls made with an
 * exception pending and local references that pile up.
 */
class EventDispatchTest {
    private static final int DEVICE_NOTIFICATION = EventType.DEVICE_NOTIFICATION.value();
    private long device;
    private Thread.UncaughtExceptionHandler savedDefault;
    private final List<Throwable> uncaught = Collections.synchronizedList(new ArrayList<>());

    @BeforeEach
    void create() {
        device = FixtureDevice.create();
        savedDefault = Thread.getDefaultUncaughtExceptionHandler();
        Thread.setDefaultUncaughtExceptionHandler((thread, error) -> uncaught.add(error));
    }

    @AfterEach
    void destroy() {
        FixtureDevice.stopEmitting(device);
        WrapperIDevice.UnsubscribeAll(device);
        FixtureDevice.destroy(device);
        Thread.setDefaultUncaughtExceptionHandler(savedDefault);
    }

    private static int javaThreads() {
        return ManagementFactory.getThreadMXBean().getThreadCount();
    }

    @Test
    void nativeThreadIsAttachedAsDaemonAndDetachedWhenItEnds() throws InterruptedException {
        Recorder recorder = new Recorder();
        assertTrue(WrapperIDevice.SubscribeAll(device, recorder));
        int before = javaThreads();
        FixtureDevice.emit(device, 7, "status", 3, true);
        assertEquals(List.of("status0", "status1", "status2"),
                recorder.texts(EventType.DISPLAY_MESSAGE));
        Thread thread = recorder.events().get(0).thread;
        // One attach for the thread's whole life: every event saw the same Java thread.
        for (Recorder.Event event : recorder.events()) assertEquals(thread, event.thread);
        assertNotEquals(Thread.currentThread(), thread);
        assertTrue(thread.isDaemon());
        assertEquals("tessera-native", thread.getName());
        // The native thread has ended (joined): it is no longer attached.
        assertFalse(thread.isAlive());
        assertEquals(before, javaThreads());
    }

    @Test
    void throwingHandlerIsReportedAndLaterEventsArrive() {
        AtomicInteger calls = new AtomicInteger();
        List<String> texts = Collections.synchronizedList(new ArrayList<>());
        EventHandler handler = (type, data) -> {
            texts.add(data);
            if (calls.incrementAndGet() % 2 == 1) throw new IllegalStateException("handler " + data);
        };
        assertTrue(WrapperIDevice.SubscribeAll(device, handler));
        FixtureDevice.emit(device, DEVICE_NOTIFICATION, "n", 4, true);  // native thread
        FixtureDevice.emit(device, DEVICE_NOTIFICATION, "j", 2, false);  // this Java thread
        assertEquals(List.of("n0", "n1", "n2", "n3", "j0", "j1"), texts);
        assertEquals(3, uncaught.size());
        assertEquals("handler n0", uncaught.get(0).getMessage());
        assertEquals("handler j0", uncaught.get(2).getMessage());
        // Nothing was left pending on this thread: a JNI call and a Java call still work.
        assertEquals(125, CoreAPI.GetAPIVersion());
    }

    @Test
    void burstOfTenThousandArrivesInOrderWithoutGrowth() throws InterruptedException {
        final int count = 10_000;
        Recorder recorder = new Recorder();
        assertTrue(WrapperIDevice.SubscribeAll(device, recorder));
        FixtureDevice.emit(device, DEVICE_NOTIFICATION, "warm", 100, true);
        int threadsBefore = javaThreads();
        int processThreadsBefore = ProcessThreads.count();
        long start = System.nanoTime();
        FixtureDevice.emit(device, DEVICE_NOTIFICATION, "", count, true);
        long elapsed = System.nanoTime() - start;
        List<String> texts = recorder.texts(EventType.DEVICE_NOTIFICATION);
        assertEquals(100 + count, texts.size());
        for (int i = 0; i < count; i++) assertEquals(Integer.toString(i), texts.get(100 + i));
        assertEquals(threadsBefore, javaThreads());
        assertEquals(processThreadsBefore, ProcessThreads.count());
        System.out.printf("dispatch from a native thread to OnEvent: %.2f us per event "
                + "(%d events)%n", elapsed / 1000.0 / count, count);
    }

    @Test
    void afterUnsubscribeTheHandlerGetsNothing() throws InterruptedException {
        Recorder recorder = new Recorder();
        assertTrue(WrapperIDevice.SubscribeAll(device, recorder));
        FixtureDevice.startEmitting(device, DEVICE_NOTIFICATION, "e");
        assertTrue(recorder.awaitCount(50, 10_000));
        assertTrue(WrapperIDevice.UnsubscribeAll(device));
        int atReturn = recorder.count();
        // Events after the unsubscribe, delivered before emit returns (a native thread, joined),
        // besides those the emitting thread goes on delivering.
        FixtureDevice.emit(device, DEVICE_NOTIFICATION, "after", 1000, true);
        assertEquals(atReturn, recorder.count());
        // Unsubscribing again, and from a device without subscriber, is harmless.
        assertTrue(WrapperIDevice.UnsubscribeAll(device));
    }

    @Test
    void replacedHandlerGetsNothingAndIsFreed() throws InterruptedException {
        Recorder first = new Recorder();
        Recorder second = new Recorder();
        assertTrue(WrapperIDevice.SubscribeAll(device, first));
        FixtureDevice.startEmitting(device, DEVICE_NOTIFICATION, "e");
        assertTrue(first.awaitCount(20, 10_000));
        assertTrue(WrapperIDevice.SubscribeAll(device, second));
        int atReturn = first.count();
        assertTrue(second.awaitCount(20, 10_000));
        FixtureDevice.stopEmitting(device);
        assertEquals(atReturn, first.count());

        // The binding no longer holds the replaced handler, nor one that was unsubscribed.
        WeakReference<Recorder> replaced = new WeakReference<>(first);
        WeakReference<Recorder> unsubscribed = new WeakReference<>(second);
        first = null;
        second = null;
        assertTrue(WrapperIDevice.UnsubscribeAll(device));
        for (int i = 0; i < 50 && (replaced.get() != null || unsubscribed.get() != null); i++) {
            System.gc();
            Thread.sleep(20);
        }
        assertNull(replaced.get());
        assertNull(unsubscribed.get());
    }

    @Test
    void handlerMayUnsubscribeFromInsideOnEvent() throws InterruptedException {
        List<String> texts = Collections.synchronizedList(new ArrayList<>());
        EventHandler handler = (type, data) -> {
            texts.add(data);
            if (data.equals("e2")) assertTrue(WrapperIDevice.UnsubscribeAll(device));
        };
        assertTrue(WrapperIDevice.SubscribeAll(device, handler));
        FixtureDevice.emit(device, DEVICE_NOTIFICATION, "e", 10, true);
        assertEquals(List.of("e0", "e1", "e2"), texts);
        assertTrue(uncaught.isEmpty());
    }

    @Test
    void manyThreadsSubscribeAndUnsubscribeWhileEventsFlow() throws InterruptedException {
        // Eight threads replace and clear the handler of one device while a native thread
        // delivers without pause: no freed dispatcher may stay subscribed or be called. Each
        // thread has a handler of its own, which must get no call between its thread's
        // UnsubscribeAll and its next SubscribeAll: a freed dispatcher still subscribed calls
        // through a stale reference, which then names no handler (a JNI error) or another
        // thread's (a late call).
        FixtureDevice.startEmitting(device, DEVICE_NOTIFICATION, "e");
        AtomicInteger calls = new AtomicInteger();
        AtomicInteger inside = new AtomicInteger();
        AtomicInteger late = new AtomicInteger();
        EventHandler counting = (type, data) -> {
            inside.incrementAndGet();
            calls.incrementAndGet();
            inside.decrementAndGet();
        };
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < 8; t++) {
            AtomicBoolean live = new AtomicBoolean();
            EventHandler own = (type, data) -> {
                if (!live.get()) late.incrementAndGet();
            };
            Thread thread = new Thread(() -> {
                for (int i = 0; i < 500; i++) {
                    live.set(true);
                    assertTrue(WrapperIDevice.SubscribeAll(device, own));
                    if (i % 2 == 0) {
                        assertTrue(WrapperIDevice.UnsubscribeAll(device));
                        live.set(false);
                    }
                }
                assertTrue(WrapperIDevice.UnsubscribeAll(device));
                live.set(false);
            });
            threads.add(thread);
            thread.start();
        }
        for (Thread thread : threads) thread.join();
        assertEquals(0, late.get(), "calls of a handler after its UnsubscribeAll had returned");
        assertTrue(WrapperIDevice.SubscribeAll(device, counting));
        int before = calls.get();
        long end = System.nanoTime() + 10_000_000_000L;
        while (calls.get() < before + 100 && System.nanoTime() < end) Thread.sleep(1);
        assertTrue(calls.get() >= before + 100, "events still arrive");
        // Once UnsubscribeAll has returned, no call runs and none starts.
        assertTrue(WrapperIDevice.UnsubscribeAll(device));
        assertEquals(0, inside.get());
        int atReturn = calls.get();
        FixtureDevice.stopEmitting(device);
        assertEquals(atReturn, calls.get());
        assertTrue(uncaught.isEmpty(), () -> uncaught.toString());
    }

    @Test
    void handlerWithoutOnEventReceivesNothing() {
        assertTrue(WrapperIDevice.SubscribeAll(device, new Object()));
        FixtureDevice.emit(device, DEVICE_NOTIFICATION, "e", 3, true);
        FixtureDevice.emit(device, DEVICE_NOTIFICATION, "e", 3, false);
        assertTrue(uncaught.isEmpty());
        assertTrue(WrapperIDevice.SubscribeAll(device, null));
        FixtureDevice.emit(device, DEVICE_NOTIFICATION, "e", 3, true);
    }
}
