package com.velnor.tessera;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.management.ManagementFactory;
import java.util.List;
import java.util.Map;
import java.util.Set;
import org.junit.jupiter.api.Test;

/** A simulated message-schema reader on USB, through the Java binding. */
class MessageSchemaReaderEndToEndTest extends MessageSchemaReaderFixture {
    private static int javaThreads() {
        return ManagementFactory.getThreadMXBean().getThreadCount();
    }

    @Test
    void listingAndRecords() {
        assertEquals(List.of(ConnectionType.USB, ConnectionType.WS, ConnectionType.WS_TRUST,
                ConnectionType.SERIAL, ConnectionType.BLE_EMV),
                CoreAPI.getConnectionTypes(DeviceType.ORB));
        assertFalse(CoreAPI.isEnumable(DeviceType.ORB, ConnectionType.WS));
        assertEquals(List.of(device), CoreAPI.getDeviceList(DeviceType.ORB));
        ConnectionInfo connection = device.getConnectionInfo();
        assertEquals(DeviceType.ORB, connection.getDeviceType());
        assertEquals(ConnectionType.USB, connection.getConnectionType());
        assertTrue(simulator.where("usb0").startsWith(connection.getAddress()),
                connection.getAddress() + " is the simulator's " + simulator.where("usb0"));
        Map<String, Object> info = Json.parseObject(WrapperIDevice.GetDeviceInfo(device.getHandle()));
        assertEquals(Set.of("Model", "Name", "Serial"), info.keySet());
        assertEquals("SIM2020000001", info.get("Serial"));
        assertEquals(Set.of("BatteryBackedClock", "Display", "MSRPowerSaver", "PINPad",
                "PaymentMethods", "SRED", "Signature"),
                Json.parseObject(WrapperIDevice.GetDeviceCapabilities(device.getHandle())).keySet());
    }

    @Test
    void notificationsArriveAsTypedEventsWithTheirNumbersAndTexts() throws Exception {
        assertTrue(device.getDeviceControl().open());
        assertEquals(List.of("connecting", "connected"),
                recorder.texts(EventType.CONNECTION_STATE));
        String[][] cases = {
            // core, code, event number, text
            {"0101", "10010200", "6", "card_inserted"},
            {"0101", "10010300", "6", "card_removed"},
            {"0101", "20010401", "21", "nfc_mifare_ultralight"},
            {"0105", "20500000", "21", "tag_removed"},
        };
        for (String[] c : cases) {
            Recorder events = new Recorder();
            assertTrue(device.subscribeAll(events));
            simulator.command("notify usb0 " + c[0] + " " + c[1], "notified");
            // The raw notification first, then its typed event.
            assertTrue(events.awaitCount(2, 10_000), c[1] + ": " + events.events());
            List<Recorder.Event> got = events.events();
            assertEquals(EventType.DEVICE_NOTIFICATION.value(), got.get(0).type);
            assertTrue(got.get(0).data.contains(c[1]), got.get(0).data);
            assertEquals(Long.parseLong(c[2]), got.get(1).type, c[1]);
            assertEquals(c[3], got.get(1).data);
            // Delivered in order on the reader's one delivery thread.
            assertEquals(got.get(0).thread, got.get(1).thread);
            assertTrue(got.get(0).thread.isDaemon());
        }
        recorder = new Recorder();
        assertTrue(device.subscribeAll(recorder));
        assertTrue(device.getDeviceControl().close());
        assertTrue(recorder.texts(EventType.CONNECTION_STATE).contains("disconnected"),
                "events: " + recorder.events());
    }

    @Test
    void burstOfTenThousandNotificationsInOrder() throws Exception {
        final int count = 10_000;
        assertTrue(device.getDeviceControl().open());
        simulator.command("notify usb0 0101 7E000000", "notified");
        assertTrue(recorder.awaitCount(3, 10_000));
        int threads = javaThreads();
        int processThreads = ProcessThreads.count();
        Recorder burst = new Recorder();
        assertTrue(device.subscribeAll(burst));
        long start = System.nanoTime();
        for (int i = 0; i < count; i += 1000) {
            StringBuilder lines = new StringBuilder();
            for (int k = i; k < i + 1000; k++) {
                lines.append(String.format("notify usb0 0101 7E%06X", k + 1));
                if (k + 1 < i + 1000) lines.append('\n');
            }
            simulator.send(lines.toString(), 1);
        }
        assertTrue(burst.awaitCount(count, 120_000), "received " + burst.count());
        List<Recorder.Event> events = burst.events();
        for (int i = 0; i < count; i++) {
            Recorder.Event event = events.get(i);
            assertEquals(EventType.DEVICE_NOTIFICATION.value(), event.type);
            String code = String.format("7E%06X", i + 1);
            assertTrue(event.data.contains(code), "event " + i + " carries " + code);
        }
        // One delivery thread, attached once: no threads added by the burst.
        assertEquals(threads, javaThreads());
        assertEquals(processThreads, ProcessThreads.count());
        double perEvent = (events.get(count - 1).nanos - events.get(0).nanos) / 1000.0
                / (count - 1);
        double total = (events.get(count - 1).nanos - start) / 1000.0 / count;
        System.out.printf("message-schema burst: %.1f us between events at OnEvent, %.1f us per"
                + " event from the first command (%d events)%n", perEvent, total, count);
    }

    @Test
    void closeEndsTheDeliveryThreadsAttachment() throws Exception {
        int before = javaThreads();
        assertTrue(device.getDeviceControl().open());
        simulator.command("notify usb0 0101 7E000001", "notified");
        assertTrue(recorder.awaitCount(3, 10_000));
        assertTrue(device.getDeviceControl().close());
        CoreAPI.releaseDevice(device);
        long end = System.nanoTime() + 10_000_000_000L;
        while (javaThreads() > before && System.nanoTime() < end) Thread.sleep(10);
        assertEquals(before, javaThreads());
    }
}
