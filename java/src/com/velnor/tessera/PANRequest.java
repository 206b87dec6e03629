package com.velnor.tessera;

/** The parameters of a manual PAN entry; see {@link WrapperIDevice#requestPAN}. */
public final class PANRequest {
    /** Seconds the device waits (low byte used). */
    public int timeout;
    /** The OR of {@link PaymentMethod} bits. */
    public int paymentMethods = PaymentMethod.MSR.bit();

    /** A request with the default parameters. */
    public PANRequest() {}

    /**
     * The JSON text that {@link WrapperIDevice#RequestPAN(long, String, String)} takes.
     *
     * @return the text
     */
    public String toJson() {
        return new Json.Writer()
                .put("Timeout", timeout)
                .put("PaymentMethods", paymentMethods)
                .end();
    }
}
