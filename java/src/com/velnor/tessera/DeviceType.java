package com.velnor.tessera;

/** A device family, as the native methods number it. */
public enum DeviceType {
    /** Swipe readers. */
    SWR(0),
    /** A family without devices in this library. */
    PPSWR(1),
    /** A family without devices in this library. */
    CMF(2),
    /** Message-schema readers. */
    ORB(3);

    private final int value;

    DeviceType(int value) {
        this.value = value;
    }

    /**
     * The number the native methods use.
     *
     * @return the family's number
     */
    public int value() {
        return value;
    }

    /**
     * The family of a number.
     *
     * @param value a family's number
     * @return the family, or null for a number that names none
     */
    public static DeviceType fromValue(long value) {
        for (DeviceType type : values()) {
            if (type.value == value) return type;
        }
        return null;
    }
}
