package com.velnor.tessera;

import java.util.Map;

/** The answer of {@link WrapperIDeviceControl#sendSync(String)}: a status and the response. */
public final class Result {
    private final long status;
    private final String data;

    /**
     * A result record.
     *
     * @param status a {@link StatusCode} number
     * @param data the response as hex text
     */
    public Result(long status, String data) {
        this.status = status;
        this.data = data;
    }

    /**
     * Reads the JSON text of {@link WrapperIDeviceControl#SendSync(long, String)}.
     *
     * @param json the text
     * @return the record, or null for text that is no such object (the native failure value "")
     */
    public static Result fromJson(String json) {
        Map<String, Object> object = Json.parseObject(json);
        if (object == null || !(object.get("Status") instanceof Long)) return null;
        return new Result(Json.number(object, "Status"), Json.string(object, "Data"));
    }

    /**
     * The status.
     *
     * @return a {@link StatusCode} number
     */
    public long getStatus() {
        return status;
    }

    /**
     * Whether the exchange succeeded.
     *
     * @return true for {@link StatusCode#SUCCESS}
     */
    public boolean isSuccess() {
        return status == StatusCode.SUCCESS.value();
    }

    /**
     * The response.
     *
     * @return the response as hex text
     */
    public String getData() {
        return data;
    }

    @Override
    public String toString() {
        return "status " + status + ", data " + data;
    }
}
