package com.velnor.tessera;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import java.util.function.BooleanSupplier;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Every native method of the three wrapper classes with the handle 0: each answers its failure
 * value and throws nothing (a missing or mistyped native method fails here with
 * UnsatisfiedLinkError).
 */
class FailureValuesTest {
    private static final String TRANSACTION = new Transaction().toJson();
    private static final byte[] BYTES = {1, 2, 3};
    private static final Object CALLBACK = new ConfigurationCallback() {};

    static Stream<Arguments> booleanMethods() {
        return Stream.of(
                Arguments.of("SubscribeAll", (BooleanSupplier) () ->
                        WrapperIDevice.SubscribeAll(0, new Recorder())),
                Arguments.of("UnsubscribeAll", (BooleanSupplier) () ->
                        WrapperIDevice.UnsubscribeAll(0)),
                Arguments.of("StartTransaction", (BooleanSupplier) () ->
                        WrapperIDevice.StartTransaction(0, TRANSACTION)),
                Arguments.of("CancelTransaction", (BooleanSupplier) () ->
                        WrapperIDevice.CancelTransaction(0)),
                Arguments.of("SendSelection", (BooleanSupplier) () ->
                        WrapperIDevice.SendSelection(0, "01")),
                Arguments.of("SendAuthorization", (BooleanSupplier) () ->
                        WrapperIDevice.SendAuthorization(0, "8A023030")),
                Arguments.of("RequestPIN", (BooleanSupplier) () ->
                        WrapperIDevice.RequestPIN(0, new PINRequest().toJson())),
                Arguments.of("RequestPAN", (BooleanSupplier) () ->
                        WrapperIDevice.RequestPAN(0, new PANRequest().toJson(), null)),
                Arguments.of("RequestSignature", (BooleanSupplier) () ->
                        WrapperIDevice.RequestSignature(0, 30)),
                Arguments.of("SendNFCCommand", (BooleanSupplier) () ->
                        WrapperIDevice.SendNFCCommand(0, "00A4", true, false)),
                Arguments.of("SendClassicNFCCommand", (BooleanSupplier) () ->
                        WrapperIDevice.SendClassicNFCCommand(0, "00A4", false, true)),
                Arguments.of("SendDESFireNFCCommand", (BooleanSupplier) () ->
                        WrapperIDevice.SendDESFireNFCCommand(0, "00A4", true, true)),
                Arguments.of("Open", (BooleanSupplier) () -> WrapperIDeviceControl.Open(0)),
                Arguments.of("Close", (BooleanSupplier) () -> WrapperIDeviceControl.Close(0)),
                Arguments.of("DeviceReset", (BooleanSupplier) () ->
                        WrapperIDeviceControl.DeviceReset(0)),
                Arguments.of("EndSession", (BooleanSupplier) () ->
                        WrapperIDeviceControl.EndSession(0)),
                Arguments.of("StopBarCodeReader", (BooleanSupplier) () ->
                        WrapperIDeviceControl.StopBarCodeReader(0)),
                Arguments.of("Send", (BooleanSupplier) () -> WrapperIDeviceControl.Send(0, "00")),
                Arguments.of("SetDateTime", (BooleanSupplier) () ->
                        WrapperIDeviceControl.SetDateTime(0, "00")),
                Arguments.of("PlaySound", (BooleanSupplier) () ->
                        WrapperIDeviceControl.PlaySound(0, "00")),
                Arguments.of("GetInput", (BooleanSupplier) () ->
                        WrapperIDeviceControl.GetInput(0, "00")),
                Arguments.of("SendExtendedCommand", (BooleanSupplier) () ->
                        WrapperIDeviceControl.SendExtendedCommand(0, "0300")),
                Arguments.of("DisplayMessage", (BooleanSupplier) () ->
                        WrapperIDeviceControl.DisplayMessage(0, 1, 10)),
                Arguments.of("ShowImage", (BooleanSupplier) () ->
                        WrapperIDeviceControl.ShowImage(0, 1)),
                Arguments.of("ShowImageObject", (BooleanSupplier) () ->
                        WrapperIDeviceControl.ShowImageObject(0,
                                new ImageData(BYTES).toJson(), 10)),
                Arguments.of("ShowBarCode", (BooleanSupplier) () ->
                        WrapperIDeviceControl.ShowBarCode(0,
                                new BarCodeRequest(BYTES).toJson(), 10, null)),
                Arguments.of("StartBarCodeReader", (BooleanSupplier) () ->
                        WrapperIDeviceControl.StartBarCodeReader(0, 10, 0)),
                Arguments.of("SetLatch", (BooleanSupplier) () ->
                        WrapperIDeviceControl.SetLatch(0, true)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("booleanMethods")
    void booleanMethodsAnswerFalse(String name, BooleanSupplier call) {
        assertFalse(call.getAsBoolean(), name);
    }

    @Test
    void deviceQueriesAnswerEmptyTextErrorStateAndNoHandles() {
        assertEquals("", WrapperIDevice.GetName(0));
        assertEquals("", WrapperIDevice.GetConnectionInfo(0));
        assertEquals(3, WrapperIDevice.GetConnectionState(0));
        assertEquals("", WrapperIDevice.GetDeviceInfo(0));
        assertEquals("", WrapperIDevice.GetDeviceCapabilities(0));
        assertEquals(0, WrapperIDevice.GetDeviceControl(0));
        assertEquals(0, WrapperIDevice.GetDeviceConfiguration(0));
        assertEquals("", WrapperIDeviceControl.SendSync(0, "00"));
    }

    @Test
    void configurationMethodsAnswerEmptyResultsAndMinusOne() {
        assertEquals("", WrapperIDeviceConfiguration.GetDeviceInfo(0, 0));
        assertArrayEquals(new byte[0], WrapperIDeviceConfiguration.GetConfigInfo(0, 0, BYTES));
        assertArrayEquals(new byte[0], WrapperIDeviceConfiguration.GetKeyInfo(0, 0, BYTES));
        assertArrayEquals(new byte[0], WrapperIDeviceConfiguration.GetChallengeToken(0, BYTES));
        assertEquals(-1, WrapperIDeviceConfiguration.GetFile(0, BYTES, CALLBACK));
        assertEquals(-1, WrapperIDeviceConfiguration.SetConfigInfo(0, 0, BYTES, CALLBACK));
        assertEquals(-1, WrapperIDeviceConfiguration.UpdateFirmware(0, 0, BYTES, CALLBACK));
        assertEquals(-1, WrapperIDeviceConfiguration.SendSecureFile(0, BYTES, BYTES, CALLBACK));
        assertEquals(-1, WrapperIDeviceConfiguration.SendFile(0, BYTES, BYTES, null));
        assertEquals(-1, WrapperIDeviceConfiguration.SendImage(0, 1, BYTES, CALLBACK));
        assertEquals(-1, WrapperIDeviceConfiguration.SetDisplayImage(0, 1));
        assertEquals(-1, WrapperIDeviceConfiguration.UpdateKeyInfo(0, 0, null, CALLBACK));
    }
}
