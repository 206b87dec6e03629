package com.velnor.tessera;

/** The items of {@link WrapperIDeviceConfiguration#getDeviceInfo(InfoType)}. */
public enum InfoType {
    /** The serial number. */
    DEVICE_SERIAL_NUMBER(0),
    /** The firmware version. */
    FIRMWARE_VERSION(1),
    /** The capabilities. */
    DEVICE_CAPABILITIES(2),
    /** The version of the first-stage boot loader. */
    BOOT1_VERSION(3),
    /** The version of the boot ROM. */
    BOOT0_VERSION(4),
    /** The hash of the firmware. */
    FIRMWARE_HASH(5),
    /** The tamper status. */
    TAMPER_STATUS(6),
    /** The operation status. */
    OPERATION_STATUS(7),
    /** Details of the offline state. */
    OFFLINE_DETAIL(8),
    /** The model. */
    DEVICE_MODEL(9);

    private final int value;

    InfoType(int value) {
        this.value = value;
    }

    /**
     * The number the native methods use.
     *
     * @return the item's number
     */
    public int value() {
        return value;
    }
}
