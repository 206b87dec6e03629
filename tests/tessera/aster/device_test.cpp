// Message-schema readers as CoreAPI lists and hands them out: the registry, names, capabilities
// from the hardware-configuration record, and the connection-state events.
#include <algorithm>
#include <iterator>

#include "AsterTestSupport.h"

using namespace astertest;

namespace {

IDevice* byAddress(const std::vector<IDevice*>& devices, const std::string& address) {
    for (IDevice* d : devices) {
        if (d->getConnectionInfo().Address == address) return d;
    }
    return nullptr;
}

}  // namespace

// Two USB readers are attached: the simulator's default one and a second HID reader with its own
// identity. The test checks that listing hands out the same objects across calls and filters, and
// that releasing one device changes only that device.
TEST(AsterListing, RepeatedListingGivesTheSameObjectsAndReleaseMakesRoomForANewOne) {
    SimReader sim(Link::Usb);
    // The second reader gets a different serial from the first, so the two list entries can be
    // told apart by name and serial number.
    auto second =
        std::make_shared<sim::orb::HidOrbReader>(sim::orb::readerIdentity(0x2023, "SIM2023000002"));
    const std::string secondPath = sim.bench.attachHid(second);

    // One entry is expected for each attached reader.
    std::vector<IDevice*> first = CoreAPI::getDeviceList(ORB);
    ASSERT_EQ(first.size(), 2u);
    // Listing again, listing with an explicit USB filter, or listing through the multi-family
    // overload gives back the same pointers. The registry keeps its objects between calls instead
    // of building new ones.
    EXPECT_EQ(CoreAPI::getDeviceList(ORB), first);
    EXPECT_EQ(CoreAPI::getDeviceList(ORB, TSR_USB), first);
    // Only the last element is compared. The ORB entries come after whatever the SWR family
    // contributes.
    EXPECT_EQ(CoreAPI::getDeviceList(std::vector<TSR_DEVICE_TYPE>{SWR, ORB}).back(), first.back());

    IDevice* one = byAddress(first, sim.address);
    IDevice* two = byAddress(first, secondPath);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    // Names, serial numbers and models come from the library's list entries.
    EXPECT_EQ(one->getName(), "SIM2020000001");
    EXPECT_EQ(two->getName(), "SIM2023000002");
    EXPECT_EQ(two->getDeviceInfo().Serial, "SIM2023000002");
    // Only the identity's product field is compared, so the serial passed here does not matter.
    EXPECT_EQ(two->getDeviceInfo().Model, sim::orb::readerIdentity(0x2023, "x").product);
    const ConnectionInfo info = one->getConnectionInfo();
    EXPECT_EQ(info.DeviceType, ORB);
    EXPECT_EQ(info.ConnectionType, TSR_USB);
    EXPECT_EQ(info.Address, sim.address);
    // Listing does not open anything: a freshly listed device reports Disconnected.
    EXPECT_EQ(one->getConnectionState(), CONNECTION_STATE_Disconnected);

    // A released device is listed again as a new object (the application's parked pointer is
    // gone with the old one); the other keeps its object.
    int parked = 0;
    // Both devices hold the same marker, so after the release the test can tell which object
    // survived.
    one->setAttachedObject(&parked);
    two->setAttachedObject(&parked);
    // `one` is not used after this call. Its entry is looked up again by address.
    CoreAPI::releaseDevice(one);
    std::vector<IDevice*> again = CoreAPI::getDeviceList(ORB);
    ASSERT_EQ(again.size(), 2u);
    // The reader that was not released keeps its pointer and its attached object.
    EXPECT_EQ(byAddress(again, secondPath), two);
    EXPECT_EQ(two->getAttachedObject(), &parked);
    ASSERT_NE(byAddress(again, sim.address), nullptr);
    // The re-created object for the released reader starts with no attached object.
    EXPECT_EQ(byAddress(again, sim.address)->getAttachedObject(), nullptr);
    // Releasing the list frees `two` as well, so no device outlives the test.
    CoreAPI::releaseDeviceList(again);
}

TEST(AsterListing, NamesFromListEntriesAndFromPlainAddresses) {
    SimReader sim(Link::Tcp);
    // The table shows the name rule. The name is Name, else DSN, else Path. With no Path, the
    // whole creation text becomes the address. A non-string Name makes the whole text the name.
    // For example, {"DSN":"S2","Name":"","Path":"p2"} gives the name S2 and the address p2.
    const struct {
        const char* name;
        std::string creation;
        std::string expectedName;
        std::string expectedAddress;
    } cases[] = {
        {"plain address", sim.address, sim.address, sim.address},
        {"entry with a name", R"({"DSN":"S1","Name":"Counter 1","Product":"P","Path":"p1"})",
         "Counter 1", "p1"},
        {"entry without a name", R"({"DSN":"S2","Name":"","Path":"p2"})", "S2", "p2"},
        {"entry with neither", R"({"DSN":"","Name":"","Path":"p3"})", "p3", "p3"},
        {"entry without a path", R"({"DSN":"S4","Name":"N4"})", "N4",
         R"({"DSN":"S4","Name":"N4"})"},
        {"entry with a number for a name", R"({"Name":7,"Path":"p5"})", R"({"Name":7,"Path":"p5"})",
         "p5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The link type comes from the argument and not from the entry, which the ConnectionType
        // check below confirms.
        IDevice* device = CoreAPI::getDevice(ORB, TSR_TCP, c.creation);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getName(), c.expectedName);
        EXPECT_EQ(device->getConnectionInfo().Address, c.expectedAddress);
        EXPECT_EQ(device->getConnectionInfo().ConnectionType, TSR_TCP);
        // The same creation text gives the same object while it lives.
        EXPECT_EQ(CoreAPI::getDevice(ORB, TSR_TCP, c.creation), device);
        // Each case releases its object before the next case runs.
        CoreAPI::releaseDevice(device);
    }
}

TEST(AsterListing, DevicesOpenedByAddressJoinTheList) {
    SimReader tcp(Link::Tcp);
    IDevice* device = tcp.device();
    ASSERT_NE(device, nullptr);
    // TCP readers are not listed by the library; an open one is listed all the same.
    EXPECT_TRUE(CoreAPI::getDeviceList(ORB, TSR_TCP).empty());
    ASSERT_TRUE(device->getDeviceControl()->open());
    // After open, exactly this object is listed.
    EXPECT_EQ(CoreAPI::getDeviceList(ORB, TSR_TCP), std::vector<IDevice*>{device});
    ASSERT_TRUE(device->getDeviceControl()->close());
    // After close it leaves the list again. TCP listing reflects open connections only.
    EXPECT_TRUE(CoreAPI::getDeviceList(ORB, TSR_TCP).empty());
    CoreAPI::releaseDevice(device);

    // A USB reader opened by its path is the object the list gives for that reader.
    SimReader usb(Link::Usb);
    IDevice* byPath = usb.device();
    ASSERT_TRUE(byPath->getDeviceControl()->open());
    std::vector<IDevice*> listed = CoreAPI::getDeviceList(ORB, TSR_USB);
    // The device opened by path is the listed object itself, not a duplicate placed beside it.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), byPath), 1);
    EXPECT_EQ(listed.size(), 1u);
    // A device opened by path is named by its path, unlike the serial-based name that listing
    // gives in the first test.
    EXPECT_EQ(byPath->getName(), usb.address);
    // An empty path picks the first listed reader.
    EXPECT_EQ(CoreAPI::getDevice(ORB, TSR_USB, ""), byPath);
    CoreAPI::releaseDevice(byPath);
}

// TCP cannot be enumerated, so an empty address still yields a device, with an empty name and
// address, but opening it fails.
TEST(AsterListing, AnEmptyAddressOfALinkThatCannotBeListed) {
    IDevice* device = CoreAPI::getDevice(ORB, TSR_TCP, "");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getName(), "");
    EXPECT_EQ(device->getConnectionInfo().Address, "");
    EXPECT_FALSE(device->getDeviceControl()->open());
    CoreAPI::releaseDevice(device);
}

TEST(AsterListing, FamilyConnectionTypes) {
    // The order is part of the expectation.
    EXPECT_EQ(CoreAPI::getConnectionTypes(ORB),
              (std::vector<TSR_DEVICE_CONNECTION_TYPE_Tag>{TSR_USB, TSR_WS, TSR_WS_TRUST,
                                                           TSR_SERIAL, TSR_BLE_EMV}));
    // Walks the enum as ints from TSR_USB to TSR_LIGHTNING. Only USB and BLE_EMV are expected to
    // be enumerable for ORB. Streaming `t` names the failing value.
    for (int t = TSR_USB; t <= TSR_LIGHTNING; ++t) {
        const auto type = static_cast<TSR_DEVICE_CONNECTION_TYPE>(t);
        EXPECT_EQ(CoreAPI::isEnumable(ORB, type), type == TSR_USB || type == TSR_BLE_EMV) << t;
    }
}

TEST(AsterListing, ACertificateTheLibraryRefusesGivesNoDevice) {
    SimReader sim(Link::Tcp);
    CertificateInfo cert;
    cert.Format = "PEM";
    cert.Data = {0x30, 0x82, 0x01};  // no certificate
    cert.Password = "secret";
    // With TLS12 and data that does not parse as a certificate, getDevice returns nullptr instead
    // of a device. The PEM and JKS formats behave the same.
    EXPECT_EQ(CoreAPI::getDevice(ORB, TSR_TLS12, sim.address, cert), nullptr);
    cert.Format = "JKS";
    EXPECT_EQ(CoreAPI::getDevice(ORB, TSR_TLS12, sim.address, cert), nullptr);
    // Without certificate data the certificate is ignored.
    IDevice* device = CoreAPI::getDevice(ORB, TSR_TCP, sim.address, CertificateInfo());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getName(), sim.address);
    CoreAPI::releaseDevice(device);
}

// ---- Capabilities -------------------------------------------------------------------------------

TEST(AsterCapabilities, FromTheHardwareRecord) {
    // Builds a zero-filled record of the given length, puts the version in byte 0 and sets each
    // listed index to 1.
    const auto record = [](std::size_t length, std::uint8_t version,
                           std::initializer_list<std::size_t> set) {
        Bytes r(length, 0x00);
        r[0] = version;
        for (std::size_t i : set) r[i] = 0x01;
        return r;
    };
    const struct {
        const char* name;
        Bytes record;
        // Expected PaymentMethods. Every case includes 0x84. Reading the table, version 2 maps
        // byte 8 to 1, byte 9 to 2, byte 11 to 16, and byte 22 to 8 plus LCD. Version 1 ignores
        // byte 11 and takes byte 21 for 8 plus LCD. A 16-byte record has no byte 22.
        int methods;
        bool lcd;
    } cases[] = {
        {"16 bytes, version 2: no LCD byte", record(16, 2, {8, 9, 11}), 0x84 | 1 | 2 | 16, false},
        {"23 bytes with 8, 9, 11, 22", record(23, 2, {8, 9, 11, 22}), 0x9F, true},
        {"version 1, LCD in byte 21, byte 11 is no bar code", record(26, 1, {8, 11, 21}),
         0x84 | 1 | 8, true},
        {"version 1 without LCD", record(26, 1, {9, 22}), 0x84 | 2, false},
        {"the simulator's full record",
         sim::orb::OrbReader::hardwareRecord(2, true, true, true, true, true), 0x9F, true},
        {"nothing but contactless", record(27, 2, {10}), 0x84, false},
    };
    // One device is reused for all cases, and each case swaps the simulator's record.
    SimReader sim(Link::Usb);
    IDevice* device = sim.device();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.reader().setHardwareConfig(c.record);
        // Opens the device when it is closed.
        const DeviceCapability caps = device->getDeviceCapabilities();
        EXPECT_EQ(device->getConnectionState(), CONNECTION_STATE_Connected);
        EXPECT_EQ(caps.PaymentMethods, c.methods);
        EXPECT_EQ(caps.Display, c.lcd);
        // Display, PINPad and Signature all follow the LCD flag.
        EXPECT_EQ(caps.PINPad, c.lcd);
        EXPECT_EQ(caps.Signature, c.lcd);
        // These four flags are fixed whatever the record holds.
        EXPECT_TRUE(caps.SRED);
        EXPECT_FALSE(caps.MSRPowerSaver);
        EXPECT_TRUE(caps.BatteryBackedClock);
        EXPECT_FALSE(caps.AutoSignatureCapture);
    }
    // The record is read as configuration item 2.2.1.1.1.4.
    auto reads = sim.commands(0xD101);
    // There is one read command per getDeviceCapabilities call, so the record is fetched again
    // each time and not cached.
    ASSERT_EQ(reads.size(), std::size(cases));
    ASSERT_NE(reads[0].inner.byTag(0x85), nullptr);
    ASSERT_NE(reads[0].inner.byTag(0x89), nullptr);
    EXPECT_EQ(hexOf(*reads[0].inner.byTag(0x85)), "02");
    // The exact request bytes are pinned, so any change in how the item is encoded fails here.
    EXPECT_EQ(hexOf(*reads[0].inner.byTag(0x89)), "E208E106E104E102C400");
    CoreAPI::releaseDevice(device);
}

TEST(AsterCapabilities, AShortOrMissingRecordIsAnError) {
    SimReader sim(Link::Usb);
    IDevice* device = sim.device();
    // Fifteen bytes is one short of the 16-byte record that the first capability case accepts.
    sim.reader().setHardwareConfig(Bytes(15, 0x01));
    // thrownText runs the lambda and returns the text of what it threw.
    EXPECT_EQ(thrownText([&] { device->getDeviceCapabilities(); }), "Invalid HW config data");
    // A reader that does not have the item answers without a record.
    sim.reader().onCommand(0xD101, [](const sim::orb::Message&) {
        sim::orb::Reply reply;
        reply.status = sim::orb::status::kNoData;
        return std::optional<sim::orb::Reply>(reply);
    });
    EXPECT_EQ(thrownText([&] { device->getDeviceCapabilities(); }), "Invalid HW config data");
    CoreAPI::releaseDevice(device);
}

TEST(AsterCapabilities, ADeviceThatCannotBeOpened) {
    // Nothing listens on loopback port 1, so opening fails.
    IDevice* device = CoreAPI::getDevice(ORB, TSR_TCP, "tcp://127.0.0.1:1");
    // An unopenable device gets default capabilities instead of an exception: contactless only and
    // no LCD features.
    const DeviceCapability caps = device->getDeviceCapabilities();
    EXPECT_EQ(caps.PaymentMethods, PAYMENT_METHOD_CONTACTLESS);
    EXPECT_FALSE(caps.Display);
    EXPECT_FALSE(caps.PINPad);
    EXPECT_FALSE(caps.Signature);
    EXPECT_TRUE(caps.SRED);
    EXPECT_FALSE(caps.MSRPowerSaver);
    EXPECT_TRUE(caps.BatteryBackedClock);
    // Without a connection there is no configuration object.
    EXPECT_EQ(device->getConfiguration(), nullptr);
    CoreAPI::releaseDevice(device);
}

// ---- Connection-state events --------------------------------------------------------------------

namespace {

// Fixture parameterised by link. Each test gets a fresh simulator and device, and the recorder
// subscribes before anything happens, so the first connecting report is captured.
class AsterConnection : public ::testing::TestWithParam<Link> {
  protected:
    void SetUp() override {
        sim = std::make_unique<SimReader>(GetParam());
        device = sim->device();
        ASSERT_NE(device, nullptr);
        device->subscribeAll(&recorder);
    }
    void TearDown() override {
        // The device is released before the simulator is destroyed.
        CoreAPI::releaseDevice(device);
        sim.reset();
    }
    std::vector<std::string> states() { return recorder.texts(EVENT_TYPE_ConnectionState); }
    // Waits until `count` connection events came, then a little longer: a duplicate would show.
    std::vector<std::string> statesAfter(std::size_t count) {
        // Counts only ConnectionState events and ignores the others.
        recorder.waitUntil([&](const std::vector<Event>& events) {
            return std::count_if(events.begin(), events.end(), [](const Event& e) {
                       return e.type == EVENT_TYPE_ConnectionState;
                   }) >= static_cast<long>(count);
        });
        // The fixed pause gives a late duplicate time to arrive before the comparison.
        std::this_thread::sleep_for(300ms);
        return states();
    }

    std::unique_ptr<SimReader> sim;
    IDevice* device = nullptr;
    Recorder recorder;
};

using States = std::vector<std::string>;

}  // namespace

TEST_P(AsterConnection, OpenAndCloseReportEachStateOnce) {
    IDeviceControl* control = device->getDeviceControl();
    ASSERT_TRUE(control->open());
    EXPECT_TRUE(control->open());  // already open: no new report
    EXPECT_EQ(device->getConnectionState(), CONNECTION_STATE_Connected);
    // The check runs right after open returns, with no wait, so both reports are already recorded
    // by then.
    EXPECT_EQ(states(), (States{"connecting", "connected"}));
    ASSERT_TRUE(sim->waitHost());

    EXPECT_TRUE(control->close());
    EXPECT_TRUE(control->close());  // already closed: nothing
    EXPECT_EQ(device->getConnectionState(), CONNECTION_STATE_Disconnected);
    // The library's own report of the close adds nothing.
    EXPECT_EQ(statesAfter(4), (States{"connecting", "connected", "disconnecting", "disconnected"}));

    // Open again, and dispose: the same sequences.
    recorder.clear();
    ASSERT_TRUE(control->open());
    // Disposing an open device reports the same close sequence as close.
    device->dispose();
    EXPECT_EQ(statesAfter(4), (States{"connecting", "connected", "disconnecting", "disconnected"}));
}

TEST_P(AsterConnection, ALossIsReportedAndReleasesTheConnection) {
    ASSERT_TRUE(device->getDeviceControl()->open());
    ASSERT_TRUE(sim->waitHost());
    recorder.clear();
    sim->unplug();
    // After a loss, "disconnected" arrives twice, unlike a plain close. statesAfter(3) waits for
    // all three reports before comparing.
    EXPECT_EQ(statesAfter(3), (States{"disconnecting", "disconnected", "disconnected"}));
    EXPECT_EQ(device->getConnectionState(), CONNECTION_STATE_Disconnected);
    // Sending on the lost connection fails instead of reopening it.
    EXPECT_FALSE(device->getDeviceControl()->send(IData(std::string("AA00"))));
}

TEST_P(AsterConnection, AFailedOpenReportsConnectingAndDisconnected) {
    IDevice* nowhere = nullptr;
    // Each link gets a creation text that points at no reader.
    switch (GetParam()) {
        case Link::Usb:
            nowhere = CoreAPI::getDevice(ORB, TSR_USB, "9999:9999:00");
            break;
        case Link::Tcp:
            nowhere = CoreAPI::getDevice(ORB, TSR_TCP, "tcp://127.0.0.1:1");
            break;
        case Link::Serial:
            nowhere = CoreAPI::getDevice(ORB, TSR_SERIAL, "PORT=/dev/no-such-line,BAUDRATE=9600");
            break;
    }
    Recorder failed;
    // A separate recorder watches only this device.
    nowhere->subscribeAll(&failed);
    EXPECT_FALSE(nowhere->getDeviceControl()->open());
    // A failed open reports connecting and then disconnected, with neither connected nor
    // disconnecting. These are already recorded when open returns.
    EXPECT_EQ(failed.texts(EVENT_TYPE_ConnectionState), (States{"connecting", "disconnected"}));
    EXPECT_EQ(nowhere->getConnectionState(), CONNECTION_STATE_Disconnected);
    CoreAPI::releaseDevice(nowhere);
}

// Runs every connection test once for each of the three links, with the test names produced by
// linkName.
INSTANTIATE_TEST_SUITE_P(Links, AsterConnection,
                         ::testing::Values(Link::Usb, Link::Tcp, Link::Serial), linkName);
