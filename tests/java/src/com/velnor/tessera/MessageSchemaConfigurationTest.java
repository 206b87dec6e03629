package com.velnor.tessera;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Firmware updates, file transfers and secured files on a simulated message-schema reader on
 * USB, through the Java binding: progress, results and MAC requests reach the Java callback with
 * their values, and the operation's outcome matches what the reader did.
 */
class MessageSchemaConfigurationTest extends MessageSchemaReaderFixture {
    // The simulated reader checks the MAC of secured commands with this AES key.
    private static final byte[] MAC_KEY = new byte[16];

    static {
        Arrays.fill(MAC_KEY, (byte) 0x11);
    }

    private WrapperIDeviceConfiguration configuration;
    private Thread.UncaughtExceptionHandler savedDefault;
    // What the callbacks threw: the binding hands it to the thread's uncaught-exception handler.
    private final List<Throwable> uncaught = Collections.synchronizedList(new ArrayList<>());

    @BeforeEach
    void open() {
        savedDefault = Thread.getDefaultUncaughtExceptionHandler();
        Thread.setDefaultUncaughtExceptionHandler((thread, error) -> uncaught.add(error));
        // Opens the reader.
        configuration = device.getDeviceConfiguration();
        assertNotNull(configuration);
    }

    @AfterEach
    void restoreHandler() {
        Thread.setDefaultUncaughtExceptionHandler(savedDefault);
    }

    /** Computes a MAC as an application does; what it returns and stores is up to the test. */
    interface MacBehaviour {
        byte[] answer(byte[] rightMac, long[] status);
    }

    /** A callback that keeps what it is told; OnProgress may come from another thread. */
    static final class Calls implements ConfigurationCallback {
        final List<Long> progress = new ArrayList<>();
        final List<String> results = new ArrayList<>();
        final List<String> macRequests = new ArrayList<>();
        final List<Thread> macThreads = new ArrayList<>();
        private final MacBehaviour mac;

        Calls() {
            this((right, status) -> right);
        }

        Calls(MacBehaviour mac) {
            this.mac = mac;
        }

        @Override
        public synchronized void OnProgress(long value) {
            progress.add(value);
        }

        @Override
        public synchronized void OnResult(long status, byte[] data) {
            results.add(status + ":" + Json.hex(data));
        }

        @Override
        public synchronized byte[] OnCalculateMAC(long macType, byte[] data, long[] status) {
            macRequests.add("type " + macType + ", status " + status.length + "x" + status[0]
                    + ", " + (data.length > 0 ? "data" : "no data"));
            macThreads.add(Thread.currentThread());
            return mac.answer(Cmac.aes(MAC_KEY, data), status);
        }

        synchronized List<Long> progress() {
            return new ArrayList<>(progress);
        }

        synchronized List<String> results() {
            return new ArrayList<>(results);
        }
    }

    /** A callback object with OnResult only: MAC requests find no method. */
    public static final class ResultOnly {
        final List<String> results = new ArrayList<>();

        public synchronized void OnResult(long status, byte[] data) {
            results.add(status + ":" + Json.hex(data));
        }
    }

    private static byte[] data(int size, int seed) {
        byte[] bytes = new byte[size];
        for (int i = 0; i < size; i++) bytes[i] = (byte) (i * 31 + seed);
        return bytes;
    }

    private static void assertRising(List<Long> progress) {
        for (int i = 1; i < progress.size(); i++) {
            assertTrue(progress.get(i - 1) < progress.get(i), "progress " + progress);
        }
    }

    /** Reads a file back from the reader: getFile's result and what OnResult reported. */
    private String readBack(byte[] fileId) {
        Calls calls = new Calls();
        int result = configuration.getFile(fileId, calls);
        return result + " " + calls.results();
    }

    static Stream<Arguments> firmwareCases() {
        return Stream.of(
                // the reader's behaviour, the result, the last progress reported
                Arguments.of("install", 0, 100L),
                Arguments.of("verify-on-update", 0, 100L),
                Arguments.of("reject", 2, 60L),
                Arguments.of("fail", 2, 68L));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("firmwareCases")
    void firmwareUpdateReportsProgressAndItsResult(String behaviour, int result, long last)
            throws Exception {
        simulator.command("firmware " + behaviour, "firmware");
        List<Recorder.Event> before = recorder.events();
        try {
            Calls calls = new Calls();
            assertEquals(result, configuration.updateFirmware(0x0102, data(20_000, 7), calls));
            List<Long> progress = calls.progress();
            assertEquals(List.of(1L, 10L), progress.subList(0, 2), "progress " + progress);
            assertRising(progress);
            assertEquals(last, progress.get(progress.size() - 1), "progress " + progress);
            // The transfer fills 10 to 60; activation and completion follow as fixed steps.
            assertTrue(progress.contains(60L), "progress " + progress);
            if (last == 100) {
                assertEquals(List.of(60L, 66L, 68L, 99L, 100L),
                        progress.subList(progress.size() - 5, progress.size()));
            }
            assertEquals(List.of(result + ":"), calls.results());
            assertTrue(calls.macRequests.isEmpty());
            // The update takes the reader's messages for itself: no events while it runs.
            assertEquals(before.toString(), recorder.events().toString());
        } finally {
            simulator.command("firmware install", "firmware");
        }
        // Once it is over, events flow again.
        simulator.command("notify usb0 0105 10040000", "notified");
        assertTrue(recorder.await(EventType.TRANSACTION_STATUS, "transaction_completed", 10_000));
    }

    static Stream<Arguments> files() {
        return Stream.of(
                // file identifier, size: one report, several, many
                Arguments.of("01000010", 20),
                Arguments.of("0A0B0C0D", 1000),
                Arguments.of("7F000001", 30_000));
    }

    @ParameterizedTest(name = "{0}, {1} bytes")
    @MethodSource("files")
    void aFileSentIsReadBack(String fileId, int size) throws Exception {
        byte[] id = Json.unhex(fileId);
        byte[] contents = data(size, size);
        Calls sent = new Calls();
        assertEquals(0, configuration.sendFile(id, contents, sent));
        List<Long> progress = sent.progress();
        assertTrue(!progress.isEmpty() && progress.get(progress.size() - 1) == 100,
                "progress " + progress);
        assertRising(progress);
        assertEquals(List.of("0:"), sent.results());

        Calls read = new Calls();
        assertEquals(0, configuration.getFile(id, read));
        assertEquals(List.of("0:" + Json.hex(contents)), read.results());
        assertTrue(read.progress().isEmpty());
        // The file also reaches the event handler, as the reader sent it.
        assertTrue(recorder.awaitType(EventType.DEVICE_DATA_FILE, 10_000));
        String file = recorder.texts(EventType.DEVICE_DATA_FILE).get(0);
        assertTrue(file.contains(Json.hex(contents)), "file event of " + file.length() / 2);
    }

    @Test
    void imagesAndRefusedTransfers() {
        // Image 2 is file 02000001.
        byte[] image = data(600, 3);
        Calls sent = new Calls();
        assertEquals(0, configuration.sendImage(2, image, sent));
        assertEquals(List.of("0:"), sent.results());
        assertEquals("0 [0:" + Json.hex(image) + "]", readBack(Json.unhex("02000001")));

        // Refused before anything is sent: nothing is reported.
        Calls refused = new Calls();
        assertEquals(3, configuration.sendImage(0, image, refused));
        assertEquals(3, configuration.sendImage(5, image, refused));
        assertEquals(2, configuration.sendFile(Json.unhex("01000011"), new byte[0], refused));
        assertEquals(3, configuration.getFile(Json.unhex("010000"), refused));
        // A file the reader does not have: refused by the reader, nothing reported.
        assertEquals(2, configuration.getFile(Json.unhex("0D0E0A0D"), refused));
        assertEquals(List.of(), refused.results());
        assertEquals(List.of(), refused.progress());

        // Without a callback the transfer still happens.
        byte[] quiet = data(100, 9);
        assertEquals(0, configuration.sendFile(Json.unhex("01000012"), quiet, null));
        assertEquals("0 [0:" + Json.hex(quiet) + "]", readBack(Json.unhex("01000012")));
    }

    static Stream<Arguments> macCases() {
        // what the application's OnCalculateMAC does, whether the reader takes the secured file
        return Stream.of(
                Arguments.of("returns the MAC", (MacBehaviour) (mac, status) -> mac, true),
                Arguments.of("stores 2 and returns null", (MacBehaviour) (mac, status) -> {
                    status[0] = StatusCode.ERROR.value();
                    return null;
                }, false),
                Arguments.of("stores 2 and returns the MAC", (MacBehaviour) (mac, status) -> {
                    status[0] = StatusCode.ERROR.value();
                    return mac;
                }, false),
                Arguments.of("stores 1 and returns the MAC", (MacBehaviour) (mac, status) -> {
                    status[0] = StatusCode.TIMEOUT.value();
                    return mac;
                }, false),
                Arguments.of("returns null", (MacBehaviour) (mac, status) -> null, false),
                Arguments.of("returns a wrong MAC", (MacBehaviour) (mac, status) -> {
                    mac[15] ^= 1;
                    return mac;
                }, false),
                Arguments.of("returns 8 bytes", (MacBehaviour) (mac, status) ->
                        Arrays.copyOf(mac, 8), false),
                Arguments.of("returns 17 bytes", (MacBehaviour) (mac, status) ->
                        Arrays.copyOf(mac, 17), false),
                Arguments.of("throws", (MacBehaviour) (mac, status) -> {
                    throw new IllegalStateException("no key (thrown by the test on purpose)");
                }, false));
    }

    private static int macCase;

    @ParameterizedTest(name = "{0}")
    @MethodSource("macCases")
    void securedFileWithTheApplicationsMac(String name, MacBehaviour behaviour, boolean taken) {
        byte[] fileId = {0x03, 0x00, 0x00, (byte) ++macCase};
        byte[] contents = data(300, macCase);
        Calls calls = new Calls(behaviour);
        assertEquals(taken ? 0 : 2, configuration.sendSecureFile(fileId, contents, calls));
        // One MAC request, over the secured frame, on the calling thread; the status starts at 0.
        assertEquals(List.of("type 0, status 1x0, data"), calls.macRequests);
        assertEquals(Thread.currentThread(), calls.macThreads.get(0));
        assertEquals(List.of((taken ? 0 : 2) + ":"), calls.results());
        assertEquals(name.equals("throws") ? 1 : 0, uncaught.size(), "thrown: " + uncaught);
        if (taken) {
            assertTrue(calls.progress().contains(100L), "progress " + calls.progress());
            assertEquals("0 [0:" + Json.hex(contents) + "]", readBack(fileId));
        } else {
            assertEquals("2 []", readBack(fileId));
        }
    }

    @Test
    void securedFileWithoutAMacMethodOrCallbackIsRefused() {
        // The MAC request finds no method: no MAC, which the reader refuses.
        ResultOnly resultOnly = new ResultOnly();
        byte[] fileId = {0x03, 0x00, 0x01, 0x00};
        assertEquals(2, WrapperIDeviceConfiguration.SendSecureFile(configuration.getHandle(),
                fileId, data(40, 1), resultOnly));
        assertEquals(List.of("2:"), resultOnly.results);
        assertEquals(2, configuration.sendSecureFile(fileId, data(40, 1), null));
        assertEquals("2 []", readBack(fileId));
        // The reader still takes a secured file with the right MAC afterwards.
        Calls calls = new Calls();
        assertEquals(0, configuration.sendSecureFile(fileId, data(40, 1), calls));
        assertEquals("0 [0:" + Json.hex(data(40, 1)) + "]", readBack(fileId));
    }

    /** A callback that throws from every call it gets. */
    static final class Throwing implements ConfigurationCallback {
        final List<Long> progress = Collections.synchronizedList(new ArrayList<>());

        @Override
        public void OnProgress(long value) {
            progress.add(value);
            throw new IllegalStateException("progress " + value + " (thrown on purpose)");
        }

        @Override
        public void OnResult(long status, byte[] data) {
            throw new IllegalStateException("result " + status + " (thrown on purpose)");
        }
    }

    @Test
    void callbacksThatThrowDoNotStopTheTransfer() throws Exception {
        byte[] fileId = Json.unhex("01000020");
        byte[] contents = data(5000, 4);
        Throwing sending = new Throwing();
        assertEquals(0, configuration.sendFile(fileId, contents, sending));
        assertEquals(100L, sending.progress.get(sending.progress.size() - 1));
        // Every call reached Java and every exception was handed on, then cleared.
        assertEquals(sending.progress.size() + 1, uncaught.size());
        assertEquals("result 0 (thrown on purpose)",
                uncaught.get(uncaught.size() - 1).getMessage());
        assertEquals("0 [0:" + Json.hex(contents) + "]", readBack(fileId));

        uncaught.clear();
        Throwing updating = new Throwing();
        assertEquals(0, configuration.updateFirmware(1, data(3000, 5), updating));
        assertEquals(100L, updating.progress.get(updating.progress.size() - 1));
        assertEquals(updating.progress.size() + 1, uncaught.size());
        // Events still arrive afterwards.
        simulator.command("notify usb0 0105 10040000", "notified");
        assertTrue(recorder.await(EventType.TRANSACTION_STATUS, "transaction_completed", 10_000));
    }
}
