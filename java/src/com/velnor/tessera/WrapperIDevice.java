package com.velnor.tessera;

import java.util.concurrent.atomic.AtomicLong;

/**
 * One reader: its information, transactions, card-holder entry, NFC commands and events.
 *
 * <p>The native methods (capitalised names) take the device handle that {@link CoreAPI} hands
 * out; they never throw and answer a failure value for a 0 handle, malformed JSON or a device
 * error: "" for texts, 3 ({@link ConnectionState#ERROR}) for the connection state, 0 for
 * handles, false otherwise. The methods with lower-case names do the same on the object that
 * {@link CoreAPI} returned; after {@link CoreAPI#releaseDevice(WrapperIDevice)} they answer the
 * failure values.
 */
public final class WrapperIDevice {
    static {
        NativeLibrary.load();
    }

    private final AtomicLong handle;
    private WrapperIDeviceControl control;
    private WrapperIDeviceConfiguration configuration;

    WrapperIDevice(long handle) {
        this.handle = new AtomicLong(handle);
    }

    /**
     * The device handle, for the native methods.
     *
     * @return the handle, 0 once the device was released
     */
    public long getHandle() {
        return handle.get();
    }

    /**
     * Whether the device was released.
     *
     * @return true after {@link CoreAPI#releaseDevice(WrapperIDevice)}
     */
    public boolean isReleased() {
        return handle.get() == 0;
    }

    /** Marks the object released; the handle it had, or 0 when it was released before. */
    long release() {
        return handle.getAndSet(0);
    }

    /**
     * The device's display name.
     *
     * @param Device a device handle
     * @return the name, "" on failure
     */
    public static native String GetName(long Device);

    /**
     * How the device is reached, as JSON with the keys "Address", "ConnectionType" and
     * "DeviceType"; see {@link ConnectionInfo#fromJson(String)}.
     *
     * @param Device a device handle
     * @return the JSON text, "" on failure
     */
    public static native String GetConnectionInfo(long Device);

    /**
     * The connection state.
     *
     * @param Device a device handle
     * @return a {@link ConnectionState} number, 3 on failure
     */
    public static native long GetConnectionState(long Device);

    /**
     * Name, model and serial number as JSON with the keys "Model", "Name" and "Serial"; may
     * open the device to ask it.
     *
     * @param Device a device handle
     * @return the JSON text, "" on failure
     */
    public static native String GetDeviceInfo(long Device);

    /**
     * What the device can do, as JSON with the keys "BatteryBackedClock", "Display",
     * "MSRPowerSaver", "PINPad", "PaymentMethods", "SRED" and "Signature"; may open the device.
     *
     * @param Device a device handle
     * @return the JSON text, "" on failure
     */
    public static native String GetDeviceCapabilities(long Device);

    /**
     * The device's control.
     *
     * @param Device a device handle
     * @return a control handle, 0 on failure
     */
    public static native long GetDeviceControl(long Device);

    /**
     * The device's configuration; may open the device.
     *
     * @param Device a device handle
     * @return a configuration handle, 0 when the device cannot be opened or on failure
     */
    public static native long GetDeviceConfiguration(long Device);

    /**
     * Makes an object the device's one event handler, replacing any earlier one. Any thread may
     * call this at any time, also from inside OnEvent; once it returns, the replaced handler
     * gets no further call from another thread (a call of it running on another thread is
     * waited for, a call on this very thread is not).
     *
     * @param Device a device handle
     * @param EventHandler any object with a method {@code void OnEvent(long, String)}, such as
     *     an {@link EventHandler}
     * @return true when subscribed
     */
    public static native boolean SubscribeAll(long Device, Object EventHandler);

    /**
     * Removes the device's event handler. Once this returns, the old handler gets no further
     * call: a call running on another thread is waited for; from inside OnEvent the running
     * call itself is not. Any thread may call this at any time. SubscribeAll and this are the
     * only calls that wait for a running OnEvent: closing the device does not (the running
     * OnEvent finishes, no later event of that connection starts), nor does
     * CoreAPI.ReleaseDevice (the device goes once the running OnEvent has returned).
     *
     * @param Device a device handle
     * @return true when done
     */
    public static native boolean UnsubscribeAll(long Device);

    /**
     * Starts a payment transaction; progress and outcome arrive as events.
     *
     * @param Device a device handle
     * @param ITransaction the JSON text of {@link Transaction#toJson()}: "Timeout",
     *     "PaymentMethods", "QuickChip", "EMVOnly" and "Amount" are required
     * @return true when the device accepted the start
     */
    public static native boolean StartTransaction(long Device, String ITransaction);

    /**
     * Cancels the running transaction.
     *
     * @param Device a device handle
     * @return true when the device accepted
     */
    public static native boolean CancelTransaction(long Device);

    /**
     * Answers an input request.
     *
     * @param Device a device handle
     * @param Data the selection as hex
     * @return true when sent
     */
    public static native boolean SendSelection(long Device, String Data);

    /**
     * Answers an authorisation request.
     *
     * @param Device a device handle
     * @param Data the host's authorisation response as hex
     * @return true when sent
     */
    public static native boolean SendAuthorization(long Device, String Data);

    /**
     * Starts a PIN entry.
     *
     * @param Device a device handle
     * @param IRequestPIN the JSON text of {@link PINRequest#toJson()} (every key required)
     * @return true when started
     */
    public static native boolean RequestPIN(long Device, String IRequestPIN);

    /**
     * Starts a manual PAN entry, optionally followed by a PIN entry.
     *
     * @param Device a device handle
     * @param IRequestPAN the JSON text of {@link PANRequest#toJson()}
     * @param IRequestPIN the JSON text of {@link PINRequest#toJson()}, or null (or "") for none
     * @return true when started
     */
    public static native boolean RequestPAN(long Device, String IRequestPAN, String IRequestPIN);

    /**
     * Starts a signature capture.
     *
     * @param Device a device handle
     * @param timeout seconds (low byte used)
     * @return true when started
     */
    public static native boolean RequestSignature(long Device, long timeout);

    /**
     * Sends a command to an NFC tag.
     *
     * @param Device a device handle
     * @param Data the command as hex
     * @param lastCommand whether it ends the exchange with the tag
     * @param encrypt whether the response is to be encrypted
     * @return true when sent
     */
    public static native boolean SendNFCCommand(long Device, String Data, boolean lastCommand,
            boolean encrypt);

    /**
     * Sends a command to a MIFARE Classic tag.
     *
     * @param Device a device handle
     * @param Data the command as hex
     * @param lastCommand whether it ends the exchange with the tag
     * @param encrypt whether the response is to be encrypted
     * @return true when sent
     */
    public static native boolean SendClassicNFCCommand(long Device, String Data,
            boolean lastCommand, boolean encrypt);

    /**
     * Sends a command to a DESFire tag.
     *
     * @param Device a device handle
     * @param Data the command as hex
     * @param lastCommand whether it ends the exchange with the tag
     * @param encrypt whether the response is to be encrypted
     * @return true when sent
     */
    public static native boolean SendDESFireNFCCommand(long Device, String Data,
            boolean lastCommand, boolean encrypt);

    /**
     * The device's display name.
     *
     * @return the name, "" on failure
     */
    public String getName() {
        return GetName(getHandle());
    }

    /**
     * How the device is reached.
     *
     * @return the record, null on failure
     */
    public ConnectionInfo getConnectionInfo() {
        return ConnectionInfo.fromJson(GetConnectionInfo(getHandle()));
    }

    /**
     * The connection state.
     *
     * @return the state, {@link ConnectionState#ERROR} on failure
     */
    public ConnectionState getConnectionState() {
        return ConnectionState.fromValue(GetConnectionState(getHandle()));
    }

    /**
     * Name, model and serial number; may open the device to ask it.
     *
     * @return the record, null on failure
     */
    public DeviceInfo getDeviceInfo() {
        return DeviceInfo.fromJson(GetDeviceInfo(getHandle()));
    }

    /**
     * What the device can do; may open the device to ask it.
     *
     * @return the record, null on failure
     */
    public DeviceCapability getDeviceCapabilities() {
        return DeviceCapability.fromJson(GetDeviceCapabilities(getHandle()));
    }

    /**
     * The device's control (the same object on every call).
     *
     * @return the control, null on failure
     */
    public synchronized WrapperIDeviceControl getDeviceControl() {
        if (control == null) {
            long controlHandle = GetDeviceControl(getHandle());
            if (controlHandle != 0) control = new WrapperIDeviceControl(this, controlHandle);
        }
        return control;
    }

    /**
     * The device's configuration (the same object on every call); may open the device.
     *
     * @return the configuration, null when the device cannot be opened or on failure
     */
    public synchronized WrapperIDeviceConfiguration getDeviceConfiguration() {
        if (configuration == null) {
            long configurationHandle = GetDeviceConfiguration(getHandle());
            if (configurationHandle != 0) {
                configuration = new WrapperIDeviceConfiguration(this, configurationHandle);
            }
        }
        return configuration;
    }

    /**
     * Makes handler the device's one event handler, replacing any earlier one. See {@link
     * EventHandler} for the threads events arrive on.
     *
     * @param handler the handler
     * @return true when subscribed
     */
    public boolean subscribeAll(EventHandler handler) {
        return SubscribeAll(getHandle(), handler);
    }

    /**
     * Removes the device's event handler; once this returns, the old handler gets no further
     * call.
     *
     * @return true when done
     */
    public boolean unsubscribeAll() {
        return UnsubscribeAll(getHandle());
    }

    /**
     * Starts a payment transaction; progress and outcome arrive as events.
     *
     * @param transaction the parameters
     * @return true when the device accepted the start
     */
    public boolean startTransaction(Transaction transaction) {
        return StartTransaction(getHandle(), transaction.toJson());
    }

    /**
     * Cancels the running transaction.
     *
     * @return true when the device accepted
     */
    public boolean cancelTransaction() {
        return CancelTransaction(getHandle());
    }

    /**
     * Answers an {@link EventType#INPUT_REQUEST}.
     *
     * @param data the selection as hex
     * @return true when sent
     */
    public boolean sendSelection(String data) {
        return SendSelection(getHandle(), data);
    }

    /**
     * Answers an {@link EventType#AUTHORIZATION_REQUEST}.
     *
     * @param data the host's authorisation response as hex
     * @return true when sent
     */
    public boolean sendAuthorization(String data) {
        return SendAuthorization(getHandle(), data);
    }

    /**
     * Starts a PIN entry.
     *
     * @param request the parameters
     * @return true when started
     */
    public boolean requestPIN(PINRequest request) {
        return RequestPIN(getHandle(), request.toJson());
    }

    /**
     * Starts a manual PAN entry.
     *
     * @param request the parameters
     * @param pinRequest a PIN entry to follow, or null
     * @return true when started
     */
    public boolean requestPAN(PANRequest request, PINRequest pinRequest) {
        return RequestPAN(getHandle(), request.toJson(),
                pinRequest == null ? null : pinRequest.toJson());
    }

    /**
     * Starts a signature capture.
     *
     * @param timeout seconds
     * @return true when started
     */
    public boolean requestSignature(int timeout) {
        return RequestSignature(getHandle(), timeout);
    }

    /**
     * Sends a command to an NFC tag.
     *
     * @param data the command as hex
     * @param lastCommand whether it ends the exchange with the tag
     * @param encrypt whether the response is to be encrypted
     * @return true when sent
     */
    public boolean sendNFCCommand(String data, boolean lastCommand, boolean encrypt) {
        return SendNFCCommand(getHandle(), data, lastCommand, encrypt);
    }

    /**
     * Sends a command to a MIFARE Classic tag.
     *
     * @param data the command as hex
     * @param lastCommand whether it ends the exchange with the tag
     * @param encrypt whether the response is to be encrypted
     * @return true when sent
     */
    public boolean sendClassicNFCCommand(String data, boolean lastCommand, boolean encrypt) {
        return SendClassicNFCCommand(getHandle(), data, lastCommand, encrypt);
    }

    /**
     * Sends a command to a DESFire tag.
     *
     * @param data the command as hex
     * @param lastCommand whether it ends the exchange with the tag
     * @param encrypt whether the response is to be encrypted
     * @return true when sent
     */
    public boolean sendDESFireNFCCommand(String data, boolean lastCommand, boolean encrypt) {
        return SendDESFireNFCCommand(getHandle(), data, lastCommand, encrypt);
    }
}
