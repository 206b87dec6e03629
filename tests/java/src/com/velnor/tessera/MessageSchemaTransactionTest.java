package com.velnor.tessera;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.EnumSet;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Transactions on a simulated message-schema reader on USB, started, answered and cancelled
 * through the Java binding: the reader's notifications reach OnEvent as typed events with their
 * numbers and texts, in the order the reader sent them.
 */
class MessageSchemaTransactionTest extends MessageSchemaReaderFixture {
    private static final long WAIT_MS = 10_000;

    @BeforeEach
    void approveByDefault() throws Exception {
        simulator.command("outcome approved", "outcome");
    }

    /** A purchase of 1.50 with 0.29 cash back, any card reader of the three. */
    private static Transaction purchase() {
        Transaction transaction = new Transaction();
        transaction.timeout = 30;
        transaction.amount = "1.50";
        // Exactly 29 cents, not the 28 of a binary fraction.
        transaction.cashBack = "0.29";
        transaction.emvOnly = true;
        transaction.paymentMethods = PaymentMethod.bits(EnumSet.of(PaymentMethod.MSR,
                PaymentMethod.CONTACT, PaymentMethod.CONTACTLESS));
        return transaction;
    }

    /** The events other than raw messages and operation statuses: what the flow means. */
    private static List<String> typed(List<Recorder.Event> events) {
        List<String> meaning = new ArrayList<>();
        for (Recorder.Event event : events) {
            if (event.type != EventType.DEVICE_NOTIFICATION.value()
                    && event.type != EventType.DEVICE_RESPONSE.value()
                    && event.type != EventType.OPERATION_STATUS.value()) {
                meaning.add(event.toString());
            }
        }
        return meaning;
    }

    private static final String STATUS = EventType.TRANSACTION_STATUS.value() + ":";
    private static final String AUTHORISATION = EventType.AUTHORIZATION_REQUEST.value() + ":";
    private static final String RESULT = EventType.TRANSACTION_RESULT.value() + ":";
    // What the simulated card puts into the authorisation request: amount, cash back, cryptogram.
    private static final String[] ARQC_CONTENTS = {
        "9F0206000000000150", "9F0306000000000029", "9F26081A2B3C4D5E6F7081"};

    static Stream<Arguments> flows() {
        return Stream.of(
                // card, outcome, the flow's typed events ("ARQC", "BATCH" for hex payloads),
                // the authorisation response code the batch data carries
                Arguments.of("insert", "approved", List.of(STATUS + "card_inserted", "ARQC",
                        "BATCH", STATUS + "transaction_approved",
                        STATUS + "transaction_completed"), "8A023030"),
                Arguments.of("tap", "declined", List.of(STATUS + "card_detected", "ARQC",
                        "BATCH", STATUS + "transaction_declined",
                        STATUS + "transaction_completed"), "8A023035"),
                Arguments.of("swipe", "approved", List.of(STATUS + "card_swiped",
                        STATUS + "transaction_completed"), null));
    }

    @ParameterizedTest(name = "{0}, {1}")
    @MethodSource("flows")
    void aTransactionsEventsArriveInOrder(String card, String outcome, List<String> flow,
            String responseCode) throws Exception {
        simulator.command("card " + card, "card");
        simulator.command("outcome " + outcome, "outcome");
        assertTrue(device.getDeviceControl().open());
        Recorder events = new Recorder();
        assertTrue(device.subscribeAll(events));

        assertTrue(device.startTransaction(purchase()));
        boolean authorises = flow.contains("ARQC");
        if (authorises) {
            assertTrue(events.awaitType(EventType.AUTHORIZATION_REQUEST, WAIT_MS),
                    "events: " + events.events());
            // The host approves: authorisation response code "00".
            assertTrue(device.sendAuthorization("8A023030"));
        }
        assertTrue(events.await(EventType.TRANSACTION_STATUS, "transaction_completed", WAIT_MS),
                "events: " + events.events());
        List<Recorder.Event> got = events.events();

        // The command's answer first: the reader took the transaction.
        assertEquals("operation_done,00001001,Operation Done,00000000",
                events.texts(EventType.OPERATION_STATUS).get(0));
        // Then the flow's events in the reader's order, with their numbers and texts.
        List<String> meaning = typed(got);
        assertEquals(flow.size(), meaning.size(), "events: " + meaning);
        for (int i = 0; i < flow.size(); i++) {
            String expected = flow.get(i);
            String actual = meaning.get(i);
            if (expected.equals("ARQC")) {
                assertTrue(actual.startsWith(AUTHORISATION), actual);
                for (String item : ARQC_CONTENTS) assertTrue(actual.contains(item), item);
            } else if (expected.equals("BATCH")) {
                assertTrue(actual.startsWith(RESULT), actual);
                assertTrue(actual.contains(responseCode), responseCode + " in " + actual);
            } else {
                assertEquals(expected, actual);
            }
        }
        // Each typed event follows the notification that carried it, on the reader's one
        // delivery thread.
        for (int i = 0; i < got.size(); i++) {
            Recorder.Event event = got.get(i);
            if (event.type == EventType.TRANSACTION_STATUS.value()
                    || event.type == EventType.AUTHORIZATION_REQUEST.value()
                    || event.type == EventType.TRANSACTION_RESULT.value()) {
                assertEquals(EventType.DEVICE_NOTIFICATION.value(), got.get(i - 1).type,
                        "before " + event);
            }
            assertEquals(got.get(0).thread, event.thread);
        }
        if (authorises) {
            assertTrue(events.texts(EventType.OPERATION_STATUS)
                    .contains("operation_done,00001004,Operation Done,00000000"));
        }
    }

    @Test
    void aTransactionWaitingForACardIsCancelled() throws Exception {
        simulator.command("card none", "card");
        // Not opened first: starting the transaction opens the reader.
        assertTrue(device.startTransaction(purchase()));
        assertEquals(List.of("connecting", "connected"),
                recorder.texts(EventType.CONNECTION_STATE));
        assertTrue(recorder.await(EventType.OPERATION_STATUS,
                "operation_done,00001001,Operation Done,00000000", WAIT_MS));

        // A second transaction while one runs: the reader refuses it, the call says so, and so
        // does the operation status.
        assertFalse(device.startTransaction(purchase()));
        assertTrue(recorder.await(EventType.OPERATION_STATUS,
                "operation_failed,00001001,Operation Failed,80000003", WAIT_MS),
                "events: " + recorder.events());

        assertTrue(device.cancelTransaction());
        assertTrue(recorder.await(EventType.TRANSACTION_STATUS, "transaction_cancelled", WAIT_MS),
                "events: " + recorder.events());
        assertTrue(recorder.texts(EventType.OPERATION_STATUS)
                .contains("operation_done,00001008,Operation Done,00000000"));
        assertEquals(List.of("transaction_cancelled"),
                recorder.texts(EventType.TRANSACTION_STATUS));

        // Nothing left to cancel: the reader answers, no transaction status follows.
        Recorder after = new Recorder();
        assertTrue(device.subscribeAll(after));
        assertTrue(device.cancelTransaction());
        assertTrue(after.await(EventType.OPERATION_STATUS,
                "operation_done,00001008,Operation Done,00000000", WAIT_MS));
        // A new transaction is taken again.
        simulator.command("card swipe", "card");
        assertTrue(device.startTransaction(purchase()));
        assertTrue(after.await(EventType.TRANSACTION_STATUS, "transaction_completed", WAIT_MS));
        assertEquals(List.of("card_swiped", "transaction_completed"),
                after.texts(EventType.TRANSACTION_STATUS));
    }

    @ParameterizedTest
    @ValueSource(strings = {"", "abc", "1,50", "-1.00", "1e20", "1.5 0"})
    void anAmountThatIsNoAmountStartsNothing(String text) throws Exception {
        simulator.command("card swipe", "card");
        assertTrue(device.getDeviceControl().open());
        Transaction amount = purchase();
        amount.amount = text;
        assertFalse(device.startTransaction(amount));
        Transaction cashBack = purchase();
        cashBack.cashBack = text;
        assertFalse(device.startTransaction(cashBack));
        // The next transaction is the first the reader hears of: one answer to 1001, no refusal.
        assertTrue(device.startTransaction(purchase()));
        assertTrue(recorder.await(EventType.TRANSACTION_STATUS, "transaction_completed", WAIT_MS));
        List<String> answers = new ArrayList<>();
        for (String status : recorder.texts(EventType.OPERATION_STATUS)) {
            if (status.contains(",00001001,")) answers.add(status);
        }
        assertEquals(List.of("operation_done,00001001,Operation Done,00000000"), answers);
    }

    @Test
    void aClosedReaderThatCannotOpenStartsNothing() throws Exception {
        simulator.command("unplug usb0", "unplugged");
        try {
            assertFalse(device.startTransaction(purchase()));
            assertFalse(device.cancelTransaction());
            assertFalse(device.sendAuthorization("8A023030"));
            assertTrue(recorder.texts(EventType.TRANSACTION_STATUS).isEmpty());
        } finally {
            simulator.command("plug usb0", "plugged");
        }
    }
}
