package com.velnor.tessera;

/** The parameters of a PIN entry; see {@link WrapperIDevice#requestPIN(PINRequest)}. */
public final class PINRequest {
    /** Seconds the device waits (low byte used). */
    public int timeout = 60;
    /** The PIN mode (low byte used). */
    public int pinMode;
    /** The fewest digits (low byte used). */
    public int minLength = 4;
    /** The most digits (low byte used). */
    public int maxLength = 12;
    /** The tone (low byte used). */
    public int tone = 1;
    /** The PIN block format (low byte used). */
    public int format = 1;
    /** The account number the PIN block is bound to. */
    public String pan = "";

    /** A request with the default parameters. */
    public PINRequest() {}

    /**
     * The JSON text that {@link WrapperIDevice#RequestPIN(long, String)} takes.
     *
     * @return the text
     */
    public String toJson() {
        return new Json.Writer()
                .put("Timeout", timeout)
                .put("PINMode", pinMode)
                .put("MinLength", minLength)
                .put("MaxLength", maxLength)
                .put("Tone", tone)
                .put("Format", format)
                .put("PAN", pan)
                .end();
    }
}
