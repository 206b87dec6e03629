package com.velnor.tessera;

import java.util.EnumSet;
import java.util.Set;

/** The ways of paying; the native methods take a set of them as the OR of their bits. */
public enum PaymentMethod {
    /** Magnetic stripe. */
    MSR(1),
    /** Chip (contact EMV). */
    CONTACT(2),
    /** Contactless. */
    CONTACTLESS(4),
    /** Manual entry. */
    MANUAL_ENTRY(8),
    /** Bar code. */
    BARCODE(16),
    /** Encrypted bar code. */
    BARCODE_ENCRYPTED(32),
    /** Apple value-added services. */
    APPLE_VAS(64),
    /** NFC. */
    NFC(128),
    /** Google value-added services. */
    GOOGLE_VAS(256);

    private final int bit;

    PaymentMethod(int bit) {
        this.bit = bit;
    }

    /**
     * The method's bit.
     *
     * @return the bit
     */
    public int bit() {
        return bit;
    }

    /**
     * The OR of the methods' bits.
     *
     * @param methods the methods
     * @return their bits
     */
    public static int bits(Set<PaymentMethod> methods) {
        int bits = 0;
        for (PaymentMethod method : methods) bits |= method.bit;
        return bits;
    }

    /**
     * The methods whose bits are set.
     *
     * @param bits an OR of bits
     * @return the methods (unknown bits are left out)
     */
    public static Set<PaymentMethod> fromBits(long bits) {
        Set<PaymentMethod> methods = EnumSet.noneOf(PaymentMethod.class);
        for (PaymentMethod method : values()) {
            if ((bits & method.bit) != 0) methods.add(method);
        }
        return methods;
    }
}
