package com.velnor.tessera;

/** A bar code to show; see {@link WrapperIDeviceControl#showBarCode}. */
public final class BarCodeRequest {
    /** The bar-code type: 0, QR code. */
    public int type;
    /** The format: 0 blob, 1 command, 2 blob in base64, 3 command in base64. */
    public int format;
    /** The bar code's data. */
    public byte[] data = new byte[0];
    /** The colour of the blocks: red, green, blue. */
    public byte[] blockColor = {0, 0, 0};
    /** The background colour: red, green, blue. */
    public byte[] backgroundColor = {(byte) 0xFF, (byte) 0xFF, (byte) 0xFF};
    /** The error-correction level (low byte used). */
    public int errorCorrection;
    /** The mask pattern; 255 lets the device choose (low byte used). */
    public int maskPattern = 255;
    /** The smallest QR version (low byte used). */
    public int minVersion = 1;
    /** The largest QR version (low byte used). */
    public int maxVersion = 40;

    /**
     * A QR code of data, black on white.
     *
     * @param data the bar code's data
     */
    public BarCodeRequest(byte[] data) {
        this.data = data;
    }

    /**
     * The JSON text that {@link WrapperIDeviceControl#ShowBarCode(long, String, long, String)}
     * takes.
     *
     * @return the text
     */
    public String toJson() {
        return new Json.Writer()
                .put("Type", type)
                .put("Format", format)
                .putHex("Data", data)
                .putHex("BlockColor", blockColor)
                .putHex("BackgroundColor", backgroundColor)
                .put("ErrorCorrection", errorCorrection)
                .put("MaskPattern", maskPattern)
                .put("MinVersion", minVersion)
                .put("MaxVersion", maxVersion)
                .end();
    }
}
