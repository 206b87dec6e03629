package com.velnor.tessera;

/**
 * A reader's settings, keys, files and firmware.
 *
 * <p>The native methods (capitalised names) take the configuration handle of {@link
 * WrapperIDevice#GetDeviceConfiguration(long)}; they never throw and answer "", an empty array
 * or -1 for a 0 handle or a device error. The long operations report through a callback object
 * (any object with the methods of {@link ConfigurationCallback}; null for none) before they
 * return. Their result is 0 when the operation was done or started, otherwise a {@link
 * StatusCode} number, or the device's own status code for the message-schema readers'
 * SetConfigInfo, UpdateKeyInfo and SetDisplayImage. The methods with lower-case names do the
 * same on the object of {@link WrapperIDevice#getDeviceConfiguration()} and answer the failure
 * values once its device was released.
 */
public final class WrapperIDeviceConfiguration {
    static {
        NativeLibrary.load();
    }

    private final WrapperIDevice device;
    private final long handle;

    WrapperIDeviceConfiguration(WrapperIDevice device, long handle) {
        this.device = device;
        this.handle = handle;
    }

    /**
     * The configuration handle, for the native methods.
     *
     * @return the handle, 0 once the device was released
     */
    public long getHandle() {
        return device.isReleased() ? 0 : handle;
    }

    /**
     * One item of device information.
     *
     * @param configuration a configuration handle
     * @param infoType an {@link InfoType} number
     * @return the item as text, "" when the device cannot tell or on failure
     */
    public static native String GetDeviceInfo(long configuration, long infoType);

    /**
     * Reads a configuration item.
     *
     * @param configuration a configuration handle
     * @param configType the item's type (low byte used)
     * @param data the request, in the family's form
     * @return the item, empty on failure
     */
    public static native byte[] GetConfigInfo(long configuration, long configType, byte[] data);

    /**
     * Reads information about a key.
     *
     * @param configuration a configuration handle
     * @param keyType the key's type (low byte used)
     * @param data the request, in the family's form
     * @return the information, empty on failure
     */
    public static native byte[] GetKeyInfo(long configuration, long keyType, byte[] data);

    /**
     * A challenge to authenticate a following secured command.
     *
     * @param configuration a configuration handle
     * @param data the request, in the family's form
     * @return the challenge, empty on failure
     */
    public static native byte[] GetChallengeToken(long configuration, byte[] data);

    /**
     * Fetches a file from the device; the file arrives through OnResult.
     *
     * @param configuration a configuration handle
     * @param fileID the file's identifier
     * @param callback the callback object, or null
     * @return 0 or a status code; -1 on failure
     */
    public static native int GetFile(long configuration, byte[] fileID, Object callback);

    /**
     * Writes a configuration item.
     *
     * @param configuration a configuration handle
     * @param configType the item's type (low byte used)
     * @param data the item, in the family's form
     * @param callback the callback object, or null
     * @return 0 or a status code; -1 on failure
     */
    public static native int SetConfigInfo(long configuration, long configType, byte[] data,
            Object callback);

    /**
     * Loads firmware.
     *
     * @param configuration a configuration handle
     * @param firmwareType the firmware's type (low 16 bits used)
     * @param data the firmware
     * @param callback the callback object, or null
     * @return 0 or a status code; -1 on failure
     */
    public static native int UpdateFirmware(long configuration, long firmwareType, byte[] data,
            Object callback);

    /**
     * Sends a signed file.
     *
     * @param configuration a configuration handle
     * @param fileType the file's type
     * @param data the file
     * @param callback the callback object, or null
     * @return 0 or a status code; -1 on failure
     */
    public static native int SendSecureFile(long configuration, byte[] fileType, byte[] data,
            Object callback);

    /**
     * Sends a file.
     *
     * @param configuration a configuration handle
     * @param fileType the file's type
     * @param data the file
     * @param callback the callback object, or null
     * @return 0 or a status code; -1 on failure
     */
    public static native int SendFile(long configuration, byte[] fileType, byte[] data,
            Object callback);

    /**
     * Stores an image on the device.
     *
     * @param configuration a configuration handle
     * @param imageId the image slot (low byte used)
     * @param data the image
     * @param callback the callback object, or null
     * @return 0 or a status code; -1 on failure
     */
    public static native int SendImage(long configuration, long imageId, byte[] data,
            Object callback);

    /**
     * Chooses the stored image the device shows when idle.
     *
     * @param configuration a configuration handle
     * @param imageId the image slot (low byte used)
     * @return 0 or a status code; -1 on failure
     */
    public static native int SetDisplayImage(long configuration, long imageId);

    /**
     * Loads a key.
     *
     * @param configuration a configuration handle
     * @param keyType the key's type (low byte used)
     * @param data the key block, in the family's form
     * @param callback the callback object, or null
     * @return 0 or a status code; -1 on failure
     */
    public static native int UpdateKeyInfo(long configuration, long keyType, byte[] data,
            Object callback);

    /**
     * One item of device information.
     *
     * @param type the item
     * @return the item as text, "" when the device cannot tell
     */
    public String getDeviceInfo(InfoType type) {
        return GetDeviceInfo(getHandle(), type.value());
    }

    /**
     * Reads a configuration item.
     *
     * @param configType the item's type
     * @param data the request, in the family's form
     * @return the item, empty on failure
     */
    public byte[] getConfigInfo(int configType, byte[] data) {
        return GetConfigInfo(getHandle(), configType, data);
    }

    /**
     * Reads information about a key.
     *
     * @param keyType the key's type
     * @param data the request, in the family's form
     * @return the information, empty on failure
     */
    public byte[] getKeyInfo(int keyType, byte[] data) {
        return GetKeyInfo(getHandle(), keyType, data);
    }

    /**
     * A challenge to authenticate a following secured command.
     *
     * @param data the request, in the family's form
     * @return the challenge, empty on failure
     */
    public byte[] getChallengeToken(byte[] data) {
        return GetChallengeToken(getHandle(), data);
    }

    /**
     * Fetches a file from the device; the file arrives through OnResult.
     *
     * @param fileId the file's identifier
     * @param callback the callback, or null
     * @return 0 or a status code; -1 on failure
     */
    public int getFile(byte[] fileId, ConfigurationCallback callback) {
        return GetFile(getHandle(), fileId, callback);
    }

    /**
     * Writes a configuration item.
     *
     * @param configType the item's type
     * @param data the item, in the family's form
     * @param callback the callback, or null
     * @return 0 or a status code; -1 on failure
     */
    public int setConfigInfo(int configType, byte[] data, ConfigurationCallback callback) {
        return SetConfigInfo(getHandle(), configType, data, callback);
    }

    /**
     * Loads firmware.
     *
     * @param firmwareType the firmware's type
     * @param data the firmware
     * @param callback the callback, or null
     * @return 0 or a status code; -1 on failure
     */
    public int updateFirmware(int firmwareType, byte[] data, ConfigurationCallback callback) {
        return UpdateFirmware(getHandle(), firmwareType, data, callback);
    }

    /**
     * Sends a signed file.
     *
     * @param fileType the file's type
     * @param data the file
     * @param callback the callback, or null
     * @return 0 or a status code; -1 on failure
     */
    public int sendSecureFile(byte[] fileType, byte[] data, ConfigurationCallback callback) {
        return SendSecureFile(getHandle(), fileType, data, callback);
    }

    /**
     * Sends a file.
     *
     * @param fileType the file's type
     * @param data the file
     * @param callback the callback, or null
     * @return 0 or a status code; -1 on failure
     */
    public int sendFile(byte[] fileType, byte[] data, ConfigurationCallback callback) {
        return SendFile(getHandle(), fileType, data, callback);
    }

    /**
     * Stores an image on the device.
     *
     * @param imageId the image slot
     * @param data the image
     * @param callback the callback, or null
     * @return 0 or a status code; -1 on failure
     */
    public int sendImage(int imageId, byte[] data, ConfigurationCallback callback) {
        return SendImage(getHandle(), imageId, data, callback);
    }

    /**
     * Chooses the stored image the device shows when idle.
     *
     * @param imageId the image slot
     * @return 0 or a status code; -1 on failure
     */
    public int setDisplayImage(int imageId) {
        return SetDisplayImage(getHandle(), imageId);
    }

    /**
     * Loads a key.
     *
     * @param keyType the key's type
     * @param data the key block, in the family's form
     * @param callback the callback, or null
     * @return 0 or a status code; -1 on failure
     */
    public int updateKeyInfo(int keyType, byte[] data, ConfigurationCallback callback) {
        return UpdateKeyInfo(getHandle(), keyType, data, callback);
    }
}
