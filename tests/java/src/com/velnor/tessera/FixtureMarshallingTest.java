package com.velnor.tessera;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.velnor.tessera.fixture.FixtureDevice;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The JSON and text marshalling of the native methods, over a device of the native model made
 * for tests (no reader needed).
 */
class FixtureMarshallingTest {
    private long device;
    private Recorder recorder;

    @BeforeEach
    void create() {
        device = FixtureDevice.create();
        recorder = new Recorder();
        assertTrue(WrapperIDevice.SubscribeAll(device, recorder));
    }

    @AfterEach
    void destroy() {
        WrapperIDevice.UnsubscribeAll(device);
        FixtureDevice.destroy(device);
    }

    @Test
    void recordsAreCompactJsonWithSortedKeys() {
        assertEquals("{\"Address\":\"tcp://127.0.0.1:1\",\"ConnectionType\":4,\"DeviceType\":3}",
                WrapperIDevice.GetConnectionInfo(device));
        assertEquals("{\"Model\":\"FX-1\",\"Name\":\"Fixture\",\"Serial\":\"FX0001\"}",
                WrapperIDevice.GetDeviceInfo(device));
        assertEquals("{\"BatteryBackedClock\":true,\"Display\":false,\"MSRPowerSaver\":true,"
                        + "\"PINPad\":false,\"PaymentMethods\":7,\"SRED\":true,\"Signature\":false}",
                WrapperIDevice.GetDeviceCapabilities(device));
        long control = WrapperIDevice.GetDeviceControl(device);
        assertEquals("{\"Data\":\"00C19000\",\"Status\":0}",
                WrapperIDeviceControl.SendSync(control, "00C1"));
    }

    @Test
    void typedRecordsReadTheNativeJson() {
        ConnectionInfo connection = ConnectionInfo.fromJson(WrapperIDevice.GetConnectionInfo(device));
        assertEquals(DeviceType.ORB, connection.getDeviceType());
        assertEquals(ConnectionType.TCP, connection.getConnectionType());
        assertEquals("tcp://127.0.0.1:1", connection.getAddress());
        DeviceInfo info = DeviceInfo.fromJson(WrapperIDevice.GetDeviceInfo(device));
        assertEquals("FX-1", info.getModel());
        assertEquals("FX0001", info.getSerial());
        DeviceCapability capability =
                DeviceCapability.fromJson(WrapperIDevice.GetDeviceCapabilities(device));
        assertEquals(7, capability.getPaymentMethodBits());
        assertTrue(capability.hasSRED() && capability.hasMSRPowerSaver());
        assertFalse(capability.hasDisplay() || capability.hasPinPad());
        Result result = Result.fromJson(
                WrapperIDeviceControl.SendSync(WrapperIDevice.GetDeviceControl(device), "AB"));
        assertTrue(result.isSuccess());
        assertEquals("AB9000", result.getData());
    }

    @Test
    void textsOutsideTheBasicPlaneCrossIntact() {
        // The name holds a euro sign and a character outside the Basic Multilingual Plane.
        assertEquals("Fixture \u20ac \ud83d\udcb3", WrapperIDevice.GetName(device));
    }

    @Test
    void transactionFieldsReachTheDevice() throws InterruptedException {
        Transaction transaction = new Transaction();
        transaction.amount = "1.50";
        transaction.cashBack = "0.25";
        transaction.tipValues[0] = "caf\u00e9 \ud83d\udcb3 \"quoted\"\n";
        assertTrue(WrapperIDevice.StartTransaction(device, transaction.toJson()));
        assertTrue(recorder.await(EventType.TRANSACTION_STATUS, "amount=1.50,cashback=0.25", 5000));
    }

    @Test
    void missingCashBackIsZero() throws InterruptedException {
        String json = "{\"Timeout\":30,\"PaymentMethods\":3,\"QuickChip\":false,"
                + "\"EMVOnly\":true,\"Amount\":\"2.00\"}";
        assertTrue(WrapperIDevice.StartTransaction(device, json));
        assertTrue(recorder.await(EventType.TRANSACTION_STATUS, "amount=2.00,cashback=0", 5000));
    }

    @ParameterizedTest
    @ValueSource(strings = {
        "", "not json", "[1,2]", "{\"Timeout\":30", "null",
        // each required key missing or of another type in turn
        "{\"PaymentMethods\":3,\"QuickChip\":false,\"EMVOnly\":true,\"Amount\":\"2.00\"}",
        "{\"Timeout\":30,\"QuickChip\":false,\"EMVOnly\":true,\"Amount\":\"2.00\"}",
        "{\"Timeout\":30,\"PaymentMethods\":3,\"EMVOnly\":true,\"Amount\":\"2.00\"}",
        "{\"Timeout\":30,\"PaymentMethods\":3,\"QuickChip\":false,\"Amount\":\"2.00\"}",
        "{\"Timeout\":30,\"PaymentMethods\":3,\"QuickChip\":false,\"EMVOnly\":true}",
        "{\"Timeout\":\"30\",\"PaymentMethods\":3,\"QuickChip\":false,\"EMVOnly\":true,\"Amount\":\"2\"}",
        "{\"Timeout\":30,\"PaymentMethods\":3,\"QuickChip\":0,\"EMVOnly\":true,\"Amount\":\"2\"}",
        "{\"Timeout\":30,\"PaymentMethods\":3,\"QuickChip\":false,\"EMVOnly\":true,\"Amount\":2}",
        "{\"Timeout\":30.5,\"PaymentMethods\":3,\"QuickChip\":false,\"EMVOnly\":true,\"Amount\":\"2\"}"
    })
    void malformedTransactionFailsWithoutReachingTheDevice(String json) {
        assertFalse(WrapperIDevice.StartTransaction(device, json));
        assertFalse(WrapperIDevice.StartTransaction(device, null));
        assertEquals(0, recorder.count());
    }

    @ParameterizedTest
    @ValueSource(strings = {"", "{", "{\"Type\":0,\"Data\":\"00\"}", "{\"Type\":\"0\",\"Data\":\"00\","
            + "\"BackgroundColor\":\"FFFFFF\"}"})
    void malformedImageOrBarCodeFails(String json) {
        long control = WrapperIDevice.GetDeviceControl(device);
        assertFalse(WrapperIDeviceControl.ShowImageObject(control, json, 5));
        assertFalse(WrapperIDeviceControl.ShowImageObject(control, null, 5));
        assertFalse(WrapperIDeviceControl.ShowBarCode(control, json, 5, null));
        assertFalse(WrapperIDevice.RequestPIN(device, json));
        assertFalse(WrapperIDevice.RequestPAN(device, json, null));
    }

    @Test
    void openReportsOnTheCallingJavaThreadWhichStaysAttached() throws InterruptedException {
        long control = WrapperIDevice.GetDeviceControl(device);
        assertNotEquals(0, control);
        assertTrue(WrapperIDeviceControl.Open(control));
        List<String> states = recorder.texts(EventType.CONNECTION_STATE);
        assertEquals(List.of("connecting", "connected"), states);
        for (Recorder.Event event : recorder.events()) {
            assertEquals(Thread.currentThread(), event.thread);
        }
        // Had the event detached this thread from the VM, the calls below would fail.
        assertEquals(ConnectionState.CONNECTED.value(), WrapperIDevice.GetConnectionState(device));
        assertTrue(WrapperIDeviceControl.Open(control));
        assertEquals(4, recorder.count());
    }

    @Test
    void configurationCallbackFromANativeThread() {
        long configuration = WrapperIDevice.GetDeviceConfiguration(device);
        List<Long> progress = new ArrayList<>();
        List<byte[]> results = new ArrayList<>();
        List<Thread> threads = new ArrayList<>();
        List<Long> statuses = new ArrayList<>();
        ConfigurationCallback callback = new ConfigurationCallback() {
            @Override
            public void OnProgress(long value) {
                progress.add(value);
                threads.add(Thread.currentThread());
            }

            @Override
            public void OnResult(long status, byte[] data) {
                statuses.add(status);
                results.add(data);
            }
        };
        byte[] firmware = {0x0A, (byte) 0xFF, 0x00};
        assertEquals(0, WrapperIDeviceConfiguration.UpdateFirmware(configuration, 1, firmware,
                callback));
        assertEquals(List.of(0L, 25L, 50L, 75L, 100L), progress);
        assertEquals(List.of(0L), statuses);
        assertArrayEquals(firmware, results.get(0));
        assertNotEquals(Thread.currentThread(), threads.get(0));
        assertTrue(threads.get(0).isDaemon());
        assertEquals("fixture", WrapperIDeviceConfiguration.GetDeviceInfo(configuration, 0));
        assertArrayEquals(firmware,
                WrapperIDeviceConfiguration.GetConfigInfo(configuration, 1, firmware));
    }

    /** A callback object with only OnResult: the MAC request finds no method. */
    public static final class ResultOnly {
        final List<String> results = new ArrayList<>();

        public void OnResult(long status, byte[] data) {
            results.add(status + ":" + Json.hex(data));
        }
    }

    @Test
    void macRequestStatusCases() {
        long configuration = WrapperIDevice.GetDeviceConfiguration(device);
        byte[] fileType = {0x05};
        byte[] data = {1, 2, 3, 4};
        List<String> results = new ArrayList<>();

        // The MAC and its status come back; the MAC type and data reach Java.
        ConfigurationCallback computes = new ConfigurationCallback() {
            @Override
            public byte[] OnCalculateMAC(long macType, byte[] bytes, long[] status) {
                results.add("mac " + macType + " over " + Json.hex(bytes) + ", status "
                        + status.length + "x" + status[0]);
                return new byte[] {(byte) 0xCA, (byte) 0xFE};
            }

            @Override
            public void OnResult(long status, byte[] bytes) {
                results.add(status + ":" + Json.hex(bytes));
            }
        };
        assertEquals(0, WrapperIDeviceConfiguration.SendSecureFile(configuration, fileType, data,
                computes));
        assertEquals(List.of("mac 5 over 01020304, status 1x0", "0:CAFE"), results);

        // Status 2 written, null returned: an error without data.
        results.clear();
        ConfigurationCallback refuses = new ConfigurationCallback() {
            @Override
            public byte[] OnCalculateMAC(long macType, byte[] bytes, long[] status) {
                status[0] = 2;
                return null;
            }

            @Override
            public void OnResult(long status, byte[] bytes) {
                results.add(status + ":" + Json.hex(bytes));
            }
        };
        assertEquals(2, WrapperIDeviceConfiguration.SendSecureFile(configuration, fileType, data,
                refuses));
        assertEquals(List.of("2:"), results);

        // No OnCalculateMAC method at all: success without data.
        ResultOnly resultOnly = new ResultOnly();
        assertEquals(0, WrapperIDeviceConfiguration.SendSecureFile(configuration, fileType, data,
                resultOnly));
        assertEquals(List.of("0:"), resultOnly.results);

        // The interface's default: the same.
        assertEquals(0, WrapperIDeviceConfiguration.SendSecureFile(configuration, fileType, data,
                new ConfigurationCallback() {}));
        // No callback object: the same, and nothing is called.
        assertEquals(0, WrapperIDeviceConfiguration.SendSecureFile(configuration, fileType, data,
                null));
    }
}
