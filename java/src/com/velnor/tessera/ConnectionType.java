package com.velnor.tessera;

/**
 * How a device is reached, as the native methods number it. {@link CoreAPI#GetConnectionTypeString}
 * and {@link CoreAPI#GetConnectionTypeFromStringJ} convert the numbers to and from text.
 */
public enum ConnectionType {
    /** USB (HID). */
    USB(0),
    /** Bluetooth Low Energy. */
    BLE(1),
    /** Bluetooth Low Energy, EMV readers. */
    BLE_EMV(2),
    /** Bluetooth Low Energy, EMV readers with a second interface. */
    BLE_EMVT(3),
    /** TCP. */
    TCP(4),
    /** TLS 1.2. */
    TLS12(5),
    /** TLS 1.2 trusting the device's certificate. */
    TLS12_TRUST(6),
    /** Serial line. */
    SERIAL(7),
    /** WebSocket. */
    WS(8),
    /** WebSocket trusting the device's certificate. */
    WS_TRUST(9),
    /** Lightning connector. */
    LIGHTNING(10);

    private final int value;

    ConnectionType(int value) {
        this.value = value;
    }

    /**
     * The number the native methods use.
     *
     * @return the connection type's number
     */
    public int value() {
        return value;
    }

    /**
     * The connection type of a number.
     *
     * @param value a connection type's number
     * @return the connection type, or null for a number that names none
     */
    public static ConnectionType fromValue(long value) {
        for (ConnectionType type : values()) {
            if (type.value == value) return type;
        }
        return null;
    }
}
