package com.velnor.tessera;

/** The status of a synchronous exchange or a configuration operation. */
public enum StatusCode {
    /** Done. */
    SUCCESS(0),
    /** The device did not answer in time. */
    TIMEOUT(1),
    /** The operation failed. */
    ERROR(2),
    /** The device or its family cannot do this. */
    UNAVAILABLE(3);

    private final int value;

    StatusCode(int value) {
        this.value = value;
    }

    /**
     * The number the native methods use.
     *
     * @return the status's number
     */
    public int value() {
        return value;
    }

    /**
     * The status of a number.
     *
     * @param value a status number
     * @return the status, or null for a number that names none (message-schema readers answer
     *     some configuration operations with the device's own status code)
     */
    public static StatusCode fromValue(long value) {
        for (StatusCode status : values()) {
            if (status.value == value) return status;
        }
        return null;
    }
}
