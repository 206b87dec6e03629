// Listing swipe readers, the registry of device objects, and what a device tells of itself.
#include "swipe_fixture.h"

using namespace TESSERA;

namespace {

// Keeps the listing order, so tests can compare whole lists of addresses.
std::vector<std::string> addresses(const std::vector<IDevice*>& devices) {
    std::vector<std::string> out;
    for (IDevice* d : devices) out.push_back(d->getConnectionInfo().Address);
    return out;
}

// The second reader is attached with a lower-case serial and must be listed upper-cased. The
// serial-line reader exists only on a pseudo-terminal and must not appear in the enumeration.
TEST_F(SwipeAdapterTest, ListsHidReadersUpperCasedAndGivesTheSameObjectsTwice) {
    attach(0x0019, "B1111111111111AA");
    attach(0x001E, "c2222222222222bb");
    sim::swipe::SerialSwipeReader onLine(sim::swipe::swipeModel(0x0019), "S3333333333333CC",
                                         sim::swipe::LineFormat::Slip);

    // Comparing pointer vectors below shows that the registry hands back the same objects on every
    // call and under the USB filter. The serial and TCP filters give nothing, since only HID
    // readers are enumerated.
    const std::vector<IDevice*> first = CoreAPI::getDeviceList(SWR);
    EXPECT_EQ(addresses(first),
              (std::vector<std::string>{"HID://B1111111111111AA", "HID://C2222222222222BB"}))
        << "serial readers are not listed";
    EXPECT_EQ(CoreAPI::getDeviceList(SWR), first);
    EXPECT_EQ(CoreAPI::getDeviceList(SWR, TSR_USB), first);
    EXPECT_TRUE(CoreAPI::getDeviceList(SWR, TSR_SERIAL).empty());
    EXPECT_TRUE(CoreAPI::getDeviceList(SWR, TSR_TCP).empty());
    for (IDevice* d : first) {
        EXPECT_EQ(d->getConnectionInfo().DeviceType, SWR);
        EXPECT_EQ(d->getConnectionInfo().ConnectionType, TSR_USB);
        EXPECT_EQ(d->getConnectionState(), CONNECTION_STATE_Disconnected);
    }
    EXPECT_EQ(CoreAPI::getConnectionTypes(SWR),
              (std::vector<TSR_DEVICE_CONNECTION_TYPE_Tag>{TSR_USB, TSR_BLE, TSR_BLE_EMV,
                                                           TSR_BLE_EMVT, TSR_SERIAL}));
    EXPECT_TRUE(CoreAPI::isEnumable(SWR, TSR_USB));
    EXPECT_FALSE(CoreAPI::isEnumable(SWR, TSR_SERIAL));

    // getDevice finds a listed device by its exact address only.
    EXPECT_EQ(CoreAPI::getDevice(SWR, TSR_USB, "HID://B1111111111111AA"), first[0]);
    // The lower-case address gives a different object because getDevice matches addresses exactly.
    // This new device is kept in unlisted_ for release at the end.
    IDevice* other = unlisted(TSR_USB, "HID://b1111111111111aa");
    EXPECT_NE(other, first[0]);

    // A serial reader is reached by its settings; the scheme is added for the library.
    IDevice* serial = unlisted(TSR_SERIAL, onLine.connectionString().substr(9));
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->getDeviceInfo().Serial, "S3333333333333CC");
    EXPECT_EQ(serial->getConnectionState(), CONNECTION_STATE_Connected);
    // Two getDevice calls with the same settings give distinct objects, so each one must be
    // released on its own.
    EXPECT_NE(unlisted(TSR_SERIAL, onLine.connectionString().substr(9)), serial)
        << "devices that getDevice makes are not registered";

    // Release gives a new object on the next listing.
    int marker = 0;
    // The marker tells whether the next listing reuses the released object. A fresh device starts
    // with no attached object, while the other reader keeps its very pointer.
    first[0]->setAttachedObject(&marker);
    IDevice* released = first[0];
    CoreAPI::releaseDevice(released);
    IDevice* again = listed("HID://B1111111111111AA");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getAttachedObject(), nullptr);
    EXPECT_EQ(listed("HID://C2222222222222BB"), first[1]);
}

// Releasing a device that getDevice made for an address that is listed later must not unregister
// the listed device. The marker set on the registered object is still found after the release.
TEST_F(SwipeAdapterTest, ReleasingAnUnlistedTwinLeavesTheListedDeviceRegistered) {
    attach(0x0019, "B1111111111111AA");
    // Made before the listing: not registered, same address as the listed one to come.
    IDevice* twin = CoreAPI::getDevice(SWR, TSR_USB, "HID://B1111111111111AA");
    IDevice* registered = listed("HID://B1111111111111AA");
    ASSERT_NE(twin, registered);
    int marker = 0;
    registered->setAttachedObject(&marker);
    CoreAPI::releaseDevice(twin);
    IDevice* after = listed("HID://B1111111111111AA");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->getAttachedObject(), &marker);
}

// No reader answers to this address, so the info falls back to fixed texts, every capability is
// off and there is no configuration.
TEST_F(SwipeAdapterTest, AReaderThatCannotBeOpenedDescribesItselfAsUnknown) {
    IDevice* device = unlisted(TSR_USB, "HID://NOSUCHREADER0000");
    ASSERT_NE(device, nullptr);
    EventRecorder events;
    device->subscribeAll(&events);
    const DeviceInfo info = device->getDeviceInfo();
    EXPECT_EQ(info.Name, "SWR Device");
    EXPECT_EQ(info.Model, "Unknown");
    EXPECT_EQ(info.Serial, "Unknown");
    EXPECT_EQ(device->getName(), "SWR Device");
    const DeviceCapability none = device->getDeviceCapabilities();
    EXPECT_EQ(none.PaymentMethods, 0);
    EXPECT_FALSE(none.Display || none.PINPad || none.Signature || none.AutoSignatureCapture ||
                 none.SRED || none.MSRPowerSaver || none.BatteryBackedClock);
    EXPECT_EQ(device->getConfiguration(), nullptr);
    EXPECT_EQ(device->getConnectionState(), CONNECTION_STATE_Disconnected);
    EXPECT_FALSE(device->getDeviceControl()->open());
    // Every failed open reports connecting and then disconnected.
    const std::vector<std::string> attempt = {"connecting", "disconnected"};
    // Five connecting/disconnected pairs are expected although open is called only once, so some
    // of the queries above also try to open the reader.
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) expected.insert(expected.end(), attempt.begin(), attempt.end());
    EXPECT_EQ(events.of(EVENT_TYPE_ConnectionState), expected);
    // Unsubscribes before the local recorder goes out of scope.
    device->unsubscribeAll(nullptr);
}

}  // namespace
