package com.velnor.tessera;

/** An image to show; see {@link WrapperIDeviceControl#showImage(ImageData, int)}. */
public final class ImageData {
    /** The image type: 0, bitmap. */
    public int type;
    /** The image. */
    public byte[] data = new byte[0];
    /** The background colour: red, green, blue. */
    public byte[] backgroundColor = {(byte) 0xFF, (byte) 0xFF, (byte) 0xFF};

    /**
     * A bitmap on white.
     *
     * @param data the image
     */
    public ImageData(byte[] data) {
        this.data = data;
    }

    /**
     * The JSON text that {@link WrapperIDeviceControl#ShowImageObject(long, String, long)} takes.
     *
     * @return the text
     */
    public String toJson() {
        return new Json.Writer()
                .put("Type", type)
                .putHex("Data", data)
                .putHex("BackgroundColor", backgroundColor)
                .end();
    }
}
