package com.velnor.tessera;

import java.util.Map;

/** How a device is reached: its family, connection type and address. */
public final class ConnectionInfo {
    private final DeviceType deviceType;
    private final ConnectionType connectionType;
    private final String address;

    /**
     * A connection record.
     *
     * @param deviceType the family
     * @param connectionType the connection type
     * @param address the device path or connection string as the device library knows it
     */
    public ConnectionInfo(DeviceType deviceType, ConnectionType connectionType, String address) {
        this.deviceType = deviceType;
        this.connectionType = connectionType;
        this.address = address;
    }

    /**
     * Reads the JSON text of {@link WrapperIDevice#GetConnectionInfo(long)}.
     *
     * @param json the text
     * @return the record, or null for text that is no such object (the native failure value "")
     */
    public static ConnectionInfo fromJson(String json) {
        Map<String, Object> object = Json.parseObject(json);
        if (object == null) return null;
        return new ConnectionInfo(
                DeviceType.fromValue(Json.number(object, "DeviceType")),
                ConnectionType.fromValue(Json.number(object, "ConnectionType")),
                Json.string(object, "Address"));
    }

    /**
     * The family.
     *
     * @return the family, or null for a number this class does not know
     */
    public DeviceType getDeviceType() {
        return deviceType;
    }

    /**
     * The connection type.
     *
     * @return the connection type, or null for a number this class does not know
     */
    public ConnectionType getConnectionType() {
        return connectionType;
    }

    /**
     * The address.
     *
     * @return the device path or connection string
     */
    public String getAddress() {
        return address;
    }

    @Override
    public String toString() {
        return deviceType + " " + connectionType + " " + address;
    }
}
