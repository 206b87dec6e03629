package com.velnor.tessera;

/**
 * A reader's connection and direct commands.
 *
 * <p>The native methods (capitalised names) take the control handle of {@link
 * WrapperIDevice#GetDeviceControl(long)}; they never throw and answer false ("" for {@link
 * #SendSync(long, String)}) for a 0 handle, malformed JSON or a device error. The methods with
 * lower-case names do the same on the object of {@link WrapperIDevice#getDeviceControl()} and
 * answer the failure values once its device was released.
 */
public final class WrapperIDeviceControl {
    static {
        NativeLibrary.load();
    }

    private final WrapperIDevice device;
    private final long handle;

    WrapperIDeviceControl(WrapperIDevice device, long handle) {
        this.device = device;
        this.handle = handle;
    }

    /**
     * The control handle, for the native methods.
     *
     * @return the handle, 0 once the device was released
     */
    public long getHandle() {
        return device.isReleased() ? 0 : handle;
    }

    /**
     * Connects to the device; succeeds at once when it is open.
     *
     * @param DeviceControl a control handle
     * @return true when open
     */
    public static native boolean Open(long DeviceControl);

    /**
     * Disconnects from the device.
     *
     * @param DeviceControl a control handle
     * @return true when closed
     */
    public static native boolean Close(long DeviceControl);

    /**
     * Asks the device to reset itself.
     *
     * @param DeviceControl a control handle
     * @return true when accepted
     */
    public static native boolean DeviceReset(long DeviceControl);

    /**
     * Ends the session on the device.
     *
     * @param DeviceControl a control handle
     * @return true when accepted
     */
    public static native boolean EndSession(long DeviceControl);

    /**
     * Stops the bar-code reader.
     *
     * @param DeviceControl a control handle
     * @return true when accepted
     */
    public static native boolean StopBarCodeReader(long DeviceControl);

    /**
     * Sends a command without waiting; the answer arrives as a {@link
     * EventType#DEVICE_RESPONSE} event.
     *
     * @param DeviceControl a control handle
     * @param Data the command as hex
     * @return true when sent
     */
    public static native boolean Send(long DeviceControl, String Data);

    /**
     * Sets the device's clock.
     *
     * @param DeviceControl a control handle
     * @param Data the date and time as hex, in the family's form
     * @return true when accepted
     */
    public static native boolean SetDateTime(long DeviceControl, String Data);

    /**
     * Plays a sound.
     *
     * @param DeviceControl a control handle
     * @param Data the sound as hex, in the family's form
     * @return true when accepted
     */
    public static native boolean PlaySound(long DeviceControl, String Data);

    /**
     * Asks the card holder for input.
     *
     * @param DeviceControl a control handle
     * @param Data the request as hex, in the family's form
     * @return true when accepted
     */
    public static native boolean GetInput(long DeviceControl, String Data);

    /**
     * Sends a long (multi-packet) command.
     *
     * @param DeviceControl a control handle
     * @param Data the command as hex
     * @return true when sent and accepted
     */
    public static native boolean SendExtendedCommand(long DeviceControl, String Data);

    /**
     * Sends a command and waits for the response.
     *
     * @param DeviceControl a control handle
     * @param Data the command as hex
     * @return JSON with the keys "Data" (the response as hex) and "Status" (a {@link
     *     StatusCode} number); see {@link Result#fromJson(String)}; "" on failure
     */
    public static native String SendSync(long DeviceControl, String Data);

    /**
     * Shows one of the device's messages.
     *
     * @param DeviceControl a control handle
     * @param MessageID the message (low byte used)
     * @param Timeout seconds (low byte used)
     * @return true when accepted
     */
    public static native boolean DisplayMessage(long DeviceControl, long MessageID, long Timeout);

    /**
     * Shows one of the device's stored images.
     *
     * @param DeviceControl a control handle
     * @param ImageID the image (low byte used)
     * @return true when accepted
     */
    public static native boolean ShowImage(long DeviceControl, long ImageID);

    /**
     * Shows an image.
     *
     * @param DeviceControl a control handle
     * @param ImageObject the JSON text of {@link ImageData#toJson()}
     * @param Timeout seconds (low byte used)
     * @return true when accepted
     */
    public static native boolean ShowImageObject(long DeviceControl, String ImageObject,
            long Timeout);

    /**
     * Shows a bar code.
     *
     * @param DeviceControl a control handle
     * @param BarCodeObject the JSON text of {@link BarCodeRequest#toJson()}
     * @param Timeout seconds (low byte used)
     * @param prompt a prompt as hex, or null for none
     * @return true when accepted
     */
    public static native boolean ShowBarCode(long DeviceControl, String BarCodeObject,
            long Timeout, String prompt);

    /**
     * Starts the bar-code reader.
     *
     * @param DeviceControl a control handle
     * @param Timeout seconds (low byte used)
     * @param EncryptionMode the encryption mode (low byte used)
     * @return true when accepted
     */
    public static native boolean StartBarCodeReader(long DeviceControl, long Timeout,
            long EncryptionMode);

    /**
     * Locks or unlocks the card latch.
     *
     * @param DeviceControl a control handle
     * @param enable true to lock
     * @return true when accepted
     */
    public static native boolean SetLatch(long DeviceControl, boolean enable);

    /**
     * Connects to the device; succeeds at once when it is open. The device's handler gets
     * "connecting" and "connected" on the calling thread.
     *
     * @return true when open
     */
    public boolean open() {
        return Open(getHandle());
    }

    /**
     * Disconnects from the device. The device's handler gets "disconnecting" and "disconnected"
     * on the calling thread. Does not wait for a running OnEvent (see {@link EventHandler}).
     *
     * @return true when closed
     */
    public boolean close() {
        return Close(getHandle());
    }

    /**
     * Asks the device to reset itself.
     *
     * @return true when accepted
     */
    public boolean deviceReset() {
        return DeviceReset(getHandle());
    }

    /**
     * Ends the session on the device.
     *
     * @return true when accepted
     */
    public boolean endSession() {
        return EndSession(getHandle());
    }

    /**
     * Stops the bar-code reader.
     *
     * @return true when accepted
     */
    public boolean stopBarCodeReader() {
        return StopBarCodeReader(getHandle());
    }

    /**
     * Sends a command without waiting.
     *
     * @param data the command as hex
     * @return true when sent
     */
    public boolean send(String data) {
        return Send(getHandle(), data);
    }

    /**
     * Sets the device's clock.
     *
     * @param data the date and time as hex, in the family's form
     * @return true when accepted
     */
    public boolean setDateTime(String data) {
        return SetDateTime(getHandle(), data);
    }

    /**
     * Plays a sound.
     *
     * @param data the sound as hex, in the family's form
     * @return true when accepted
     */
    public boolean playSound(String data) {
        return PlaySound(getHandle(), data);
    }

    /**
     * Asks the card holder for input.
     *
     * @param data the request as hex, in the family's form
     * @return true when accepted
     */
    public boolean getInput(String data) {
        return GetInput(getHandle(), data);
    }

    /**
     * Sends a long (multi-packet) command.
     *
     * @param data the command as hex
     * @return true when sent and accepted
     */
    public boolean sendExtendedCommand(String data) {
        return SendExtendedCommand(getHandle(), data);
    }

    /**
     * Sends a command and waits for the response.
     *
     * @param data the command as hex
     * @return the status and response, null on failure
     */
    public Result sendSync(String data) {
        return Result.fromJson(SendSync(getHandle(), data));
    }

    /**
     * Shows one of the device's messages.
     *
     * @param messageId the message
     * @param timeout seconds
     * @return true when accepted
     */
    public boolean displayMessage(int messageId, int timeout) {
        return DisplayMessage(getHandle(), messageId, timeout);
    }

    /**
     * Shows one of the device's stored images.
     *
     * @param imageId the image
     * @return true when accepted
     */
    public boolean showImage(int imageId) {
        return ShowImage(getHandle(), imageId);
    }

    /**
     * Shows an image.
     *
     * @param image the image
     * @param timeout seconds
     * @return true when accepted
     */
    public boolean showImage(ImageData image, int timeout) {
        return ShowImageObject(getHandle(), image.toJson(), timeout);
    }

    /**
     * Shows a bar code.
     *
     * @param request the bar code
     * @param timeout seconds
     * @param prompt a prompt as hex, or null for none
     * @return true when accepted
     */
    public boolean showBarCode(BarCodeRequest request, int timeout, String prompt) {
        return ShowBarCode(getHandle(), request.toJson(), timeout, prompt);
    }

    /**
     * Starts the bar-code reader.
     *
     * @param timeout seconds
     * @param encryptionMode the encryption mode
     * @return true when accepted
     */
    public boolean startBarCodeReader(int timeout, int encryptionMode) {
        return StartBarCodeReader(getHandle(), timeout, encryptionMode);
    }

    /**
     * Locks or unlocks the card latch.
     *
     * @param enable true to lock
     * @return true when accepted
     */
    public boolean setLatch(boolean enable) {
        return SetLatch(getHandle(), enable);
    }
}
