package com.velnor.tessera;

import java.util.Map;

/** A device's name, model and serial number. */
public final class DeviceInfo {
    private final String name;
    private final String model;
    private final String serial;

    /**
     * A device record.
     *
     * @param name the name
     * @param model the model
     * @param serial the serial number
     */
    public DeviceInfo(String name, String model, String serial) {
        this.name = name;
        this.model = model;
        this.serial = serial;
    }

    /**
     * Reads the JSON text of {@link WrapperIDevice#GetDeviceInfo(long)}.
     *
     * @param json the text
     * @return the record, or null for text that is no such object (the native failure value "")
     */
    public static DeviceInfo fromJson(String json) {
        Map<String, Object> object = Json.parseObject(json);
        if (object == null) return null;
        return new DeviceInfo(
                Json.string(object, "Name"),
                Json.string(object, "Model"),
                Json.string(object, "Serial"));
    }

    /**
     * The name.
     *
     * @return the name
     */
    public String getName() {
        return name;
    }

    /**
     * The model.
     *
     * @return the model
     */
    public String getModel() {
        return model;
    }

    /**
     * The serial number.
     *
     * @return the serial number
     */
    public String getSerial() {
        return serial;
    }

    @Override
    public String toString() {
        return name + " (model " + model + ", serial " + serial + ")";
    }
}
