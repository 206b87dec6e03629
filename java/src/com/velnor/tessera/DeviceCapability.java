package com.velnor.tessera;

import java.util.Map;
import java.util.Set;

/** What a device can do. */
public final class DeviceCapability {
    private final int paymentMethods;
    private final boolean display;
    private final boolean pinPad;
    private final boolean signature;
    private final boolean sred;
    private final boolean msrPowerSaver;
    private final boolean batteryBackedClock;

    /**
     * A capability record.
     *
     * @param paymentMethods the OR of {@link PaymentMethod} bits
     * @param display whether it has a display
     * @param pinPad whether it has a PIN pad
     * @param signature whether it captures signatures
     * @param sred whether it encrypts card data in the reader
     * @param msrPowerSaver whether its stripe reader saves power
     * @param batteryBackedClock whether its clock runs on a battery
     */
    public DeviceCapability(int paymentMethods, boolean display, boolean pinPad,
            boolean signature, boolean sred, boolean msrPowerSaver, boolean batteryBackedClock) {
        this.paymentMethods = paymentMethods;
        this.display = display;
        this.pinPad = pinPad;
        this.signature = signature;
        this.sred = sred;
        this.msrPowerSaver = msrPowerSaver;
        this.batteryBackedClock = batteryBackedClock;
    }

    /**
     * Reads the JSON text of {@link WrapperIDevice#GetDeviceCapabilities(long)}.
     *
     * @param json the text
     * @return the record, or null for text that is no such object (the native failure value "")
     */
    public static DeviceCapability fromJson(String json) {
        Map<String, Object> object = Json.parseObject(json);
        if (object == null) return null;
        return new DeviceCapability(
                (int) Json.number(object, "PaymentMethods"),
                Json.flag(object, "Display"),
                Json.flag(object, "PINPad"),
                Json.flag(object, "Signature"),
                Json.flag(object, "SRED"),
                Json.flag(object, "MSRPowerSaver"),
                Json.flag(object, "BatteryBackedClock"));
    }

    /**
     * The payment methods as bits.
     *
     * @return the OR of {@link PaymentMethod} bits
     */
    public int getPaymentMethodBits() {
        return paymentMethods;
    }

    /**
     * The payment methods.
     *
     * @return the methods
     */
    public Set<PaymentMethod> getPaymentMethods() {
        return PaymentMethod.fromBits(paymentMethods);
    }

    /**
     * Whether it has a display.
     *
     * @return true with a display
     */
    public boolean hasDisplay() {
        return display;
    }

    /**
     * Whether it has a PIN pad.
     *
     * @return true with a PIN pad
     */
    public boolean hasPinPad() {
        return pinPad;
    }

    /**
     * Whether it captures signatures.
     *
     * @return true when it does
     */
    public boolean hasSignature() {
        return signature;
    }

    /**
     * Whether it encrypts card data in the reader.
     *
     * @return true when it does
     */
    public boolean hasSRED() {
        return sred;
    }

    /**
     * Whether its stripe reader saves power.
     *
     * @return true when it does
     */
    public boolean hasMSRPowerSaver() {
        return msrPowerSaver;
    }

    /**
     * Whether its clock runs on a battery.
     *
     * @return true when it does
     */
    public boolean hasBatteryBackedClock() {
        return batteryBackedClock;
    }

    @Override
    public String toString() {
        return "payment methods " + getPaymentMethods() + ", display " + display + ", PIN pad "
                + pinPad + ", signature " + signature + ", SRED " + sred + ", MSR power saver "
                + msrPowerSaver + ", battery-backed clock " + batteryBackedClock;
    }
}
