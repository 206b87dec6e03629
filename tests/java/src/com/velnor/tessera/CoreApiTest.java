package com.velnor.tessera;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** CoreAPI's answers that need no reader. */
class CoreApiTest {
    @Test
    void versionIs125() {
        assertEquals(125, CoreAPI.GetAPIVersion());
        assertEquals(125, CoreAPI.getAPIVersion());
    }

    @ParameterizedTest
    @CsvSource({
        "0, USB", "1, BLE", "2, BLEEMV", "3, BLEEMVT", "4, TCP", "5, TLS12", "6, TLS12TRUST",
        "7, SERIAL", "8, WebSocket", "9, WebSocket_Trust", "10, Lightning"
    })
    void connectionTypeTextsReadBackInAnyCase(int value, String text) {
        assertEquals(text, CoreAPI.GetConnectionTypeString(value));
        assertEquals(value, CoreAPI.GetConnectionTypeFromStringJ(text));
        assertEquals(value, CoreAPI.GetConnectionTypeFromStringJ(text.toLowerCase()));
        assertEquals(value, CoreAPI.GetConnectionTypeFromStringJ(text.toUpperCase()));
        ConnectionType type = ConnectionType.fromValue(value);
        assertEquals(text, CoreAPI.getConnectionTypeString(type));
        assertEquals(type, CoreAPI.getConnectionTypeFromString(text));
    }

    @ParameterizedTest
    @ValueSource(ints = {11, -1, 1000, Integer.MIN_VALUE})
    void connectionTypeOutsideTheTableHasNoText(int value) {
        assertEquals("", CoreAPI.GetConnectionTypeString(value));
    }

    @ParameterizedTest
    @ValueSource(strings = {"", "USB3", "web socket", "\u00dcSB", "\ud83d\udcb3"})
    void unknownConnectionTextGivesUsb(String text) {
        assertEquals(0, CoreAPI.GetConnectionTypeFromStringJ(text));
        assertEquals(ConnectionType.USB, CoreAPI.getConnectionTypeFromString(text));
    }

    @Test
    void nullConnectionTextGivesUsb() {
        assertEquals(0, CoreAPI.GetConnectionTypeFromStringJ(null));
    }

    @ParameterizedTest
    @ValueSource(ints = {1, 2, 4, -1, 99})
    void familiesWithoutDevicesListNothing(int deviceType) {
        assertArrayEquals(new long[0], CoreAPI.GetDeviceList(deviceType));
        assertArrayEquals(new long[0], CoreAPI.GetDeviceListWithConnectionType(deviceType, 0));
        assertArrayEquals(new long[0], CoreAPI.GetConnectionTypes(deviceType));
        assertFalse(CoreAPI.IsEnumable(deviceType, 0));
        assertEquals(0, CoreAPI.GetDevice(deviceType, 0, "anything"));
        assertEquals(0, CoreAPI.GetDeviceWithCertificate(deviceType, 0, "x", "PEM", "00", "pw"));
    }

    @Test
    void typedListsOfFamiliesWithoutDevicesAreEmpty() {
        assertEquals(0, CoreAPI.getDeviceList(DeviceType.CMF).size());
        assertEquals(0, CoreAPI.getDeviceList(DeviceType.PPSWR, ConnectionType.USB).size());
        assertEquals(0, CoreAPI.getConnectionTypes(DeviceType.CMF).size());
        assertFalse(CoreAPI.isEnumable(DeviceType.CMF, ConnectionType.USB));
        assertNull(CoreAPI.getDevice(DeviceType.PPSWR, ConnectionType.USB, ""));
    }

    @Test
    void releasingNothingDoesNothing() {
        CoreAPI.ReleaseDevice(0);
        CoreAPI.ReleaseDeviceList(new long[0]);
        CoreAPI.ReleaseDeviceList(null);
        CoreAPI.releaseDevice(null);
    }
}
