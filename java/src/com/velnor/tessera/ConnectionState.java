package com.velnor.tessera;

/** The state of a device's connection. */
public enum ConnectionState {
    /** Not known. */
    UNKNOWN(0),
    /** Not connected. */
    DISCONNECTED(1),
    /** Being connected. */
    CONNECTING(2),
    /** The connection failed; also the answer for a released or missing device. */
    ERROR(3),
    /** Connected. */
    CONNECTED(4),
    /** Being disconnected. */
    DISCONNECTING(5);

    private final int value;

    ConnectionState(int value) {
        this.value = value;
    }

    /**
     * The number the native methods use.
     *
     * @return the state's number
     */
    public int value() {
        return value;
    }

    /**
     * The state of a number.
     *
     * @param value a state's number
     * @return the state, or {@link #UNKNOWN} for a number that names none
     */
    public static ConnectionState fromValue(long value) {
        for (ConnectionState state : values()) {
            if (state.value == value) return state;
        }
        return UNKNOWN;
    }
}
