package com.velnor.tessera;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * The entry point: lists the readers of every family, hands out devices by address, releases
 * them, and converts connection types to and from text.
 *
 * <p>The native methods (capitalised names) work on 64-bit device handles and never throw. The
 * methods with lower-case names wrap them in typed objects: each device is represented by one
 * {@link WrapperIDevice} object from the call that listed or got it until {@link
 * #releaseDevice(WrapperIDevice)}; listing again returns the same objects for the same readers.
 * Listing, getting and releasing are meant for one application thread at a time.
 */
public final class CoreAPI {
    static {
        NativeLibrary.load();
    }

    private static final Map<Long, WrapperIDevice> devices = new HashMap<>();

    private CoreAPI() {}

    /**
     * The devices of a family, at most 256.
     *
     * @param DeviceType a {@link DeviceType} number
     * @return device handles
     */
    public static native long[] GetDeviceList(int DeviceType);

    /**
     * The devices of a family on one connection type, at most 256.
     *
     * @param DeviceType a {@link DeviceType} number
     * @param ConnectionType a {@link ConnectionType} number
     * @return device handles
     */
    public static native long[] GetDeviceListWithConnectionType(int DeviceType, int ConnectionType);

    /**
     * Releases every device of a list, in order. Each device is released once: a handle that
     * was released before must not be given again.
     *
     * @param Devices device handles
     */
    public static native void ReleaseDeviceList(long[] Devices);

    /**
     * The device at an address.
     *
     * @param DeviceType a {@link DeviceType} number
     * @param ConnectionType a {@link ConnectionType} number
     * @param DeviceAddress the device path or connection string
     * @return a device handle, 0 when none
     */
    public static native long GetDevice(int DeviceType, int ConnectionType, String DeviceAddress);

    /**
     * The device at an address, reached with a client certificate.
     *
     * @param DeviceType a {@link DeviceType} number
     * @param ConnectionType a {@link ConnectionType} number
     * @param DeviceAddress the device path or connection string
     * @param Format the certificate's format
     * @param Data the certificate as hex text
     * @param Password the certificate's password
     * @return a device handle, 0 when none
     */
    public static native long GetDeviceWithCertificate(int DeviceType, int ConnectionType,
            String DeviceAddress, String Format, String Data, String Password);

    /**
     * Closes and releases a device; the handle and those of its control and configuration are
     * invalid afterwards. 0 does nothing. Never waits for the device's handler: no event starts
     * any more, an OnEvent still running (on the device's delivery thread, or the caller's own
     * when it releases from inside OnEvent) finishes, and the device goes once it has returned.
     *
     * @param Devices a device handle
     */
    public static native void ReleaseDevice(long Devices);

    /**
     * The connection types of a family.
     *
     * @param DeviceType a {@link DeviceType} number
     * @return {@link ConnectionType} numbers
     */
    public static native long[] GetConnectionTypes(int DeviceType);

    /**
     * Whether a family's devices of a connection type are found by listing (others need an
     * address).
     *
     * @param DeviceType a {@link DeviceType} number
     * @param ConnectionType a {@link ConnectionType} number
     * @return true when they are listed
     */
    public static native boolean IsEnumable(int DeviceType, int ConnectionType);

    /**
     * The text of a connection type: "USB", "BLE", "BLEEMV", "BLEEMVT", "TCP", "TLS12",
     * "TLS12TRUST", "SERIAL", "WebSocket", "WebSocket_Trust", "Lightning".
     *
     * @param ConnectionType a {@link ConnectionType} number
     * @return its text, "" for a number that names none
     */
    public static native String GetConnectionTypeString(int ConnectionType);

    /**
     * The connection type of a text, ignoring case.
     *
     * @param ConnectionTypeString a text of {@link #GetConnectionTypeString(int)}
     * @return a {@link ConnectionType} number; 0 (USB) for an unknown text
     */
    public static native long GetConnectionTypeFromStringJ(String ConnectionTypeString);

    /**
     * The version of the native interface.
     *
     * @return 125
     */
    public static native long GetAPIVersion();

    /**
     * The version of the native interface.
     *
     * @return 125
     */
    public static int getAPIVersion() {
        return (int) GetAPIVersion();
    }

    /**
     * The devices of a family: swipe readers on USB and the BLE types, message-schema readers on
     * USB and BLE-EMV.
     *
     * @param type the family
     * @return the devices
     */
    public static List<WrapperIDevice> getDeviceList(DeviceType type) {
        return wrap(GetDeviceList(type.value()));
    }

    /**
     * The devices of a family on one connection type.
     *
     * @param type the family
     * @param connectionType the connection type
     * @return the devices
     */
    public static List<WrapperIDevice> getDeviceList(DeviceType type,
            ConnectionType connectionType) {
        return wrap(GetDeviceListWithConnectionType(type.value(), connectionType.value()));
    }

    /**
     * The device at an address.
     *
     * @param type the family
     * @param connectionType the connection type
     * @param address the device path or connection string
     * @return the device, or null when the family has none there
     */
    public static WrapperIDevice getDevice(DeviceType type, ConnectionType connectionType,
            String address) {
        return wrap(GetDevice(type.value(), connectionType.value(), address));
    }

    /**
     * The device at an address, reached with a client certificate.
     *
     * @param type the family
     * @param connectionType the connection type
     * @param address the device path or connection string
     * @param format the certificate's format
     * @param certificate the certificate
     * @param password the certificate's password
     * @return the device, or null when the family has none there
     */
    public static WrapperIDevice getDevice(DeviceType type, ConnectionType connectionType,
            String address, String format, byte[] certificate, String password) {
        return wrap(GetDeviceWithCertificate(type.value(), connectionType.value(), address,
                format, Json.hex(certificate), password));
    }

    /**
     * Closes and releases a device. The object (and its control and configuration objects)
     * answer the failure values afterwards; releasing it again does nothing.
     *
     * @param device the device; null does nothing
     */
    public static void releaseDevice(WrapperIDevice device) {
        if (device == null) return;
        long handle = device.release();
        if (handle == 0) return;
        synchronized (devices) {
            devices.remove(handle);
        }
        ReleaseDevice(handle);
    }

    /**
     * Releases every device of a list (each once, also when it appears twice) and clears the
     * list.
     *
     * @param list the devices
     */
    public static void releaseDeviceList(List<WrapperIDevice> list) {
        for (WrapperIDevice device : list) releaseDevice(device);
        list.clear();
    }

    /**
     * The connection types of a family.
     *
     * @param type the family
     * @return the connection types
     */
    public static List<ConnectionType> getConnectionTypes(DeviceType type) {
        List<ConnectionType> types = new ArrayList<>();
        for (long value : GetConnectionTypes(type.value())) {
            ConnectionType connectionType = ConnectionType.fromValue(value);
            if (connectionType != null) types.add(connectionType);
        }
        return types;
    }

    /**
     * Whether a family's devices of a connection type are found by listing.
     *
     * @param type the family
     * @param connectionType the connection type
     * @return true when they are listed
     */
    public static boolean isEnumable(DeviceType type, ConnectionType connectionType) {
        return IsEnumable(type.value(), connectionType.value());
    }

    /**
     * The text of a connection type.
     *
     * @param connectionType the connection type
     * @return its text, such as "USB" or "WebSocket"
     */
    public static String getConnectionTypeString(ConnectionType connectionType) {
        return GetConnectionTypeString(connectionType.value());
    }

    /**
     * The connection type of a text, ignoring case.
     *
     * @param text a text of {@link #getConnectionTypeString(ConnectionType)}
     * @return the connection type; USB for an unknown text
     */
    public static ConnectionType getConnectionTypeFromString(String text) {
        ConnectionType type = ConnectionType.fromValue(GetConnectionTypeFromStringJ(text));
        return type != null ? type : ConnectionType.USB;
    }

    private static List<WrapperIDevice> wrap(long[] handles) {
        List<WrapperIDevice> list = new ArrayList<>(handles.length);
        for (long handle : handles) list.add(wrap(handle));
        return list;
    }

    private static WrapperIDevice wrap(long handle) {
        if (handle == 0) return null;
        synchronized (devices) {
            return devices.computeIfAbsent(handle, WrapperIDevice::new);
        }
    }
}
