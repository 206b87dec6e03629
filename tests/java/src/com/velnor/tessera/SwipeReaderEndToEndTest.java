package com.velnor.tessera;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.management.ManagementFactory;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.locks.LockSupport;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** A simulated swipe reader on USB, through the Java binding as an application uses it. */
class SwipeReaderEndToEndTest {
    private static final String SERIAL = "SIMSW00190000001";
    private static final String ADDRESS = "HID://" + SERIAL;
    private static Simulator simulator;
    private WrapperIDevice device;
    private Recorder recorder;
    private Thread.UncaughtExceptionHandler savedDefault;
    private final List<Throwable> uncaught = Collections.synchronizedList(new ArrayList<>());

    @BeforeAll
    static void startSimulator() throws Exception {
        simulator = new Simulator("--usb", "0", "--tcp", "0", "--serial", "0", "--swipe", "1");
    }

    @AfterAll
    static void stopSimulator() throws Exception {
        if (simulator != null) simulator.close();
    }

    @BeforeEach
    void openReader() {
        savedDefault = Thread.getDefaultUncaughtExceptionHandler();
        Thread.setDefaultUncaughtExceptionHandler((thread, error) -> uncaught.add(error));
        device = Simulator.onlyReader(DeviceType.SWR);
        recorder = new Recorder();
        assertTrue(device.subscribeAll(recorder));
    }

    @AfterEach
    void release() {
        CoreAPI.releaseDevice(device);
        Thread.setDefaultUncaughtExceptionHandler(savedDefault);
    }

    private static int javaThreads() {
        return ManagementFactory.getThreadMXBean().getThreadCount();
    }

    @Test
    void listingAndConnectionTypes() {
        assertEquals(List.of(ConnectionType.USB, ConnectionType.BLE, ConnectionType.BLE_EMV,
                ConnectionType.BLE_EMVT, ConnectionType.SERIAL),
                CoreAPI.getConnectionTypes(DeviceType.SWR));
        assertTrue(CoreAPI.IsEnumable(DeviceType.SWR.value(), ConnectionType.USB.value()));
        assertFalse(CoreAPI.IsEnumable(DeviceType.SWR.value(), ConnectionType.SERIAL.value()));
        // Listing again gives the same device (handle and object).
        long[] handles = CoreAPI.GetDeviceList(DeviceType.SWR.value());
        assertArrayEquals(new long[] {device.getHandle()}, handles);
        assertArrayEquals(handles, CoreAPI.GetDeviceListWithConnectionType(
                DeviceType.SWR.value(), ConnectionType.USB.value()));
        assertEquals(List.of(device), CoreAPI.getDeviceList(DeviceType.SWR));
        assertEquals(0, CoreAPI.GetDeviceListWithConnectionType(DeviceType.SWR.value(),
                ConnectionType.SERIAL.value()).length);
        // The listing of every family starts with the swipe readers.
        assertEquals(device.getHandle(), CoreAPI.GetDeviceList(DeviceType.SWR.value())[0]);
    }

    @Test
    void recordsAsJsonWithTheirKeys() {
        assertEquals("{\"Address\":\"" + ADDRESS + "\",\"ConnectionType\":0,\"DeviceType\":0}",
                WrapperIDevice.GetConnectionInfo(device.getHandle()));
        Map<String, Object> info = Json.parseObject(WrapperIDevice.GetDeviceInfo(device.getHandle()));
        assertEquals(Set.of("Model", "Name", "Serial"), info.keySet());
        assertEquals(SERIAL, info.get("Serial"));
        assertEquals(info.get("Name"), device.getName());
        assertFalse(device.getName().isEmpty());
        Map<String, Object> capability =
                Json.parseObject(WrapperIDevice.GetDeviceCapabilities(device.getHandle()));
        assertEquals(Set.of("BatteryBackedClock", "Display", "MSRPowerSaver", "PINPad",
                "PaymentMethods", "SRED", "Signature"), capability.keySet());
        assertTrue(capability.get("PaymentMethods") instanceof Long);
        assertTrue(capability.get("SRED") instanceof Boolean);
        DeviceCapability typed = device.getDeviceCapabilities();
        assertEquals(capability.get("PaymentMethods"), (long) typed.getPaymentMethodBits());
        assertEquals(capability.get("SRED"), typed.hasSRED());
        assertEquals(capability.get("Display"), typed.hasDisplay());
    }

    @Test
    void openSwipeNotificationsAndClose() throws Exception {
        WrapperIDeviceControl control = device.getDeviceControl();
        assertTrue(control.open());
        assertEquals(ConnectionState.CONNECTED, device.getConnectionState());
        assertEquals(List.of("connecting", "connected"),
                recorder.texts(EventType.CONNECTION_STATE));

        simulator.command("swipe swipe0 iso", "swiped");
        assertTrue(recorder.awaitCount(3, 10_000));
        Recorder.Event card = recorder.events().get(2);
        assertEquals(5, card.type);
        assertTrue(card.data.contains("|"), "the card-data text has its fields");
        assertFalse(card.data.contains("4111111111111111"), "the account number is masked");
        assertTrue(card.thread.isDaemon());
        assertEquals("tessera-native", card.thread.getName());

        String[][] notifications = {
            {"0300 0300130000", "6", "transaction_approved,0300130000"},
            {"0303 9F26083C8E5107A9126DF0", "9", "9F26083C8E5107A9126DF0"},
            {"0304 00AB12", "10", "AB12"},
            {"0305 1234ABCD", "11", "1234ABCD"},
        };
        for (String[] n : notifications) {
            simulator.command("notify swipe0 " + n[0], "notified");
            EventType type = EventType.fromValue(Long.parseLong(n[1]));
            assertTrue(recorder.await(type, n[2], 10_000), n[0] + " gives " + type);
        }

        recorder = new Recorder();
        assertTrue(device.subscribeAll(recorder));
        assertTrue(control.close());
        assertEquals(List.of("disconnecting", "disconnected"),
                recorder.texts(EventType.CONNECTION_STATE));
        assertEquals(ConnectionState.DISCONNECTED, device.getConnectionState());
    }

    @Test
    void throwingHandlerDoesNotBreakLaterEvents() throws Exception {
        AtomicInteger calls = new AtomicInteger();
        List<String> pinBlocks = Collections.synchronizedList(new ArrayList<>());
        EventHandler handler = (type, data) -> {
            if (type == EventType.PIN_BLOCK.value()) pinBlocks.add(data);
            if (calls.incrementAndGet() == 1) throw new IllegalStateException("first event");
        };
        assertTrue(device.subscribeAll(handler));
        assertTrue(device.getDeviceControl().open());  // "connecting" throws on this thread
        assertEquals(1, uncaught.size());
        for (int i = 0; i < 3; i++) simulator.command("notify swipe0 0305 0" + i, "notified");
        long end = System.nanoTime() + 10_000_000_000L;
        while (pinBlocks.size() < 3 && System.nanoTime() < end) Thread.sleep(10);
        assertEquals(Set.of("00", "01", "02"), new HashSet<>(pinBlocks));
        assertEquals(1, uncaught.size());
    }

    @Test
    void handlerMayReleaseItsDeviceFromInsideOnEvent() throws Exception {
        assertTrue(device.getDeviceControl().open());
        WrapperIDevice releasing = device;
        CountDownLatch released = new CountDownLatch(1);
        EventHandler handler = (type, data) -> {
            if (type == EventType.PIN_BLOCK.value() && released.getCount() > 0) {
                CoreAPI.releaseDevice(releasing);
                released.countDown();
            }
        };
        assertTrue(device.subscribeAll(handler));
        simulator.command("notify swipe0 0305 AB", "notified");
        assertTrue(released.await(10, TimeUnit.SECONDS));
        assertTrue(releasing.isReleased());
        assertReaderWorksAsANewDevice();
    }

    @Test
    void closeAndReleaseDoNotWaitForABlockedHandler() throws Exception {
        // The handler waits for something the application's thread holds while it closes and
        // releases the device (a lock, here a latch): neither call may wait for the handler.
        assertTrue(device.getDeviceControl().open());
        CountDownLatch blocked = new CountDownLatch(1);
        CountDownLatch letGo = new CountDownLatch(1);
        CountDownLatch returned = new CountDownLatch(1);
        WrapperIDevice used = device;
        EventHandler blocking = (type, data) -> {
            if (type != EventType.PIN_BLOCK.value() || blocked.getCount() == 0) return;
            blocked.countDown();
            try {
                letGo.await();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            returned.countDown();
        };
        assertTrue(device.subscribeAll(blocking));
        simulator.command("notify swipe0 0305 AB", "notified");
        assertTrue(blocked.await(10, TimeUnit.SECONDS));
        Thread closing = new Thread(() -> {
            used.getDeviceControl().close();
            CoreAPI.releaseDevice(used);
        });
        closing.start();
        closing.join(10_000);
        boolean finished = !closing.isAlive();
        boolean stillBlocked = returned.getCount() == 1;
        letGo.countDown();
        closing.join();
        assertTrue(finished, "close and release waited for the blocked handler");
        assertTrue(stillBlocked);
        assertTrue(returned.await(10, TimeUnit.SECONDS));
        assertTrue(used.isReleased());
        assertReaderWorksAsANewDevice();
    }

    // After a release: the reader is listed again as a new device, which opens and delivers, and
    // no handler threw.
    private void assertReaderWorksAsANewDevice() throws Exception {
        device = Simulator.onlyReader(DeviceType.SWR);
        recorder = new Recorder();
        assertTrue(device.subscribeAll(recorder));
        assertTrue(device.getDeviceControl().open());
        simulator.command("notify swipe0 0305 CD", "notified");
        assertTrue(recorder.await(EventType.PIN_BLOCK, "CD", 10_000));
        assertTrue(uncaught.isEmpty(), () -> uncaught.toString());
    }

    @Test
    void manyThreadsSubscribeAndUnsubscribeWhileTheReaderSends() throws Exception {
        // Eight threads each subscribe a handler of their own and unsubscribe, over and over,
        // while the reader's notifications arrive: a handler gets no call between its thread's
        // UnsubscribeAll and its next SubscribeAll, and no freed dispatcher stays subscribed
        // (one would call through a stale reference: a JNI error, or another thread's handler).
        assertTrue(device.getDeviceControl().open());
        AtomicInteger late = new AtomicInteger();
        AtomicInteger calls = new AtomicInteger();
        simulator.send("notify swipe0 0305 AB", 3000);
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < 8; t++) {
            AtomicBoolean live = new AtomicBoolean();
            EventHandler own = (type, data) -> {
                calls.incrementAndGet();
                if (!live.get()) late.incrementAndGet();
                // A moment's work: replacements often wait for this call, and the threads
                // waiting return together.
                LockSupport.parkNanos(20_000);
            };
            Thread thread = new Thread(() -> {
                // Until a good part of the notifications went through the handlers.
                for (int i = 0; i < 100_000 && (i < 400 || calls.get() < 1000); i++) {
                    live.set(true);
                    assertTrue(device.subscribeAll(own));
                    if (i % 2 == 0) {
                        assertTrue(device.unsubscribeAll());
                        live.set(false);
                    }
                }
                assertTrue(device.unsubscribeAll());
                live.set(false);
            });
            threads.add(thread);
            thread.start();
        }
        for (Thread thread : threads) thread.join();
        assertEquals(0, late.get(), "calls of a handler after its UnsubscribeAll had returned");
        // The device still delivers, to the handler subscribed last.
        assertTrue(device.subscribeAll(recorder));
        simulator.command("notify swipe0 0305 CD", "notified");
        assertTrue(recorder.await(EventType.PIN_BLOCK, "CD", 30_000));
        assertTrue(uncaught.isEmpty(), () -> uncaught.toString());
    }

    @Test
    void callbackThreadsComeAndGoWithoutGrowth() throws Exception {
        assertTrue(device.getDeviceControl().open());
        // The device's own delivery thread comes with its first event and stays while the
        // device lives: it is in the baseline.
        simulator.send("notify swipe0 0305 AB", 1);
        assertTrue(recorder.awaitCount(3, 30_000), "the first notification arrives");
        int before = javaThreads();
        int count = 200;
        simulator.send("notify swipe0 0305 AB", count);
        assertTrue(recorder.awaitCount(3 + count, 30_000), "every notification arrives");
        // Each callback thread of the swipe library ends after its event and leaves the VM.
        long end = System.nanoTime() + 10_000_000_000L;
        while (javaThreads() > before && System.nanoTime() < end) Thread.sleep(10);
        assertEquals(before, javaThreads());
    }

    @Test
    void closedAndReleasedDevicesAnswerFailureValues() {
        long control = WrapperIDevice.GetDeviceControl(device.getHandle());
        assertNotEquals(0, control);
        Result closed = Result.fromJson(WrapperIDeviceControl.SendSync(control, "000103"));
        assertNotNull(closed, "a closed reader answers a result, not the failure text");
        assertNotEquals(StatusCode.SUCCESS.value(), closed.getStatus());
        assertFalse(WrapperIDeviceControl.Send(control, "000103"));
        assertFalse(WrapperIDevice.StartTransaction(device.getHandle(), "{not json"));

        WrapperIDeviceControl typed = device.getDeviceControl();
        CoreAPI.releaseDevice(device);
        assertTrue(device.isReleased());
        assertEquals("", device.getName());
        assertEquals(ConnectionState.ERROR, device.getConnectionState());
        assertNull(device.getDeviceInfo());
        assertFalse(typed.open());
        assertEquals(0, typed.getHandle());
        CoreAPI.releaseDevice(device);  // a second release does nothing
    }
}
