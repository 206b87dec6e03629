package com.velnor.tessera;

/**
 * The kind of an event, as {@link EventHandler#OnEvent(long, String)} numbers it. The comment of
 * each kind says what the event's text holds.
 */
public enum EventType {
    /** Never delivered. */
    INVALID(-1),
    /** The connection state: "connecting", "connected", "disconnecting", "disconnected", "error". */
    CONNECTION_STATE(0),
    /** A response to a command, as hex. */
    DEVICE_RESPONSE(1),
    /** Reserved. */
    DEVICE_EXTENDED_RESPONSE(2),
    /** A device notification, as hex. */
    DEVICE_NOTIFICATION(3),
    /** Reserved. */
    DATA_TRANSFER_CANCELLED(4),
    /** The card data of a swipe (swipe readers): fields separated by vertical bars. */
    CARD_DATA(5),
    /** A transaction status such as "card_inserted", optionally followed by "," and detail. */
    TRANSACTION_STATUS(6),
    /** Text to show to the card holder. */
    DISPLAY_MESSAGE(7),
    /** A selection request, as hex; answered with {@link WrapperIDevice#sendSelection}. */
    INPUT_REQUEST(8),
    /** Authorisation request data (ARQC), as hex; answered with {@link WrapperIDevice#sendAuthorization}. */
    AUTHORIZATION_REQUEST(9),
    /** Transaction result data, as hex. */
    TRANSACTION_RESULT(10),
    /** A PIN block notification, as hex (swipe readers). */
    PIN_BLOCK(11),
    /** Signature capture data. */
    SIGNATURE(12),
    /** A file sent by the device. */
    DEVICE_DATA_FILE(13),
    /** Operation-status text. */
    OPERATION_STATUS(14),
    /** A device event such as "device_reset_occurred". */
    DEVICE_EVENT(15),
    /** A user event such as "card_seated". */
    USER_EVENT(16),
    /** A feature, "," and its status, such as "feature_pin_entry,status_success". */
    FEATURE_STATUS(17),
    /** PIN data, as hex. */
    PIN_DATA(18),
    /** PAN data, as hex. */
    PAN_DATA(19),
    /** Bar-code data, as hex. */
    BAR_CODE_DATA(20),
    /** An NFC event such as "tag_removed". */
    NFC_EVENT(21),
    /** NFC data, as hex. */
    NFC_DATA(22),
    /** An NFC response (R-APDU), as hex. */
    NFC_RESPONSE(23);

    private final int value;

    EventType(int value) {
        this.value = value;
    }

    /**
     * The number the event arrives with.
     *
     * @return the kind's number
     */
    public int value() {
        return value;
    }

    /**
     * The kind of an event number.
     *
     * @param value the number passed to {@link EventHandler#OnEvent(long, String)}
     * @return the kind, or {@link #INVALID} for a number that names none
     */
    public static EventType fromValue(long value) {
        for (EventType type : values()) {
            if (type.value == value) return type;
        }
        return INVALID;
    }
}
