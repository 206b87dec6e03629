package com.velnor.tessera;

import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;

/**
 * One simulated message-schema reader on USB for a whole test class; before each test its
 * device is listed and a recorder subscribed, after each test the device is released.
 */
abstract class MessageSchemaReaderFixture {
    static Simulator simulator;
    WrapperIDevice device;
    Recorder recorder;

    @BeforeAll
    static void startSimulator() throws Exception {
        simulator = Simulator.messageSchemaReaderOnUsb();
    }

    @AfterAll
    static void stopSimulator() throws Exception {
        if (simulator != null) simulator.close();
    }

    @BeforeEach
    void subscribe() throws Exception {
        device = Simulator.onlyReader(DeviceType.ORB);
        recorder = new Recorder();
        assertTrue(device.subscribeAll(recorder));
    }

    @AfterEach
    void release() {
        CoreAPI.releaseDevice(device);
    }
}
