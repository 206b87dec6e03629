// The model table: name and capabilities by the product id the swipe-reader library reports.
// Started beside a stand-in library that forwards to the real one and remaps product ids the
// test names (the real library reports only the ids of the readers it enumerates).
#include <dlfcn.h>

#include "../swipe_fixture.h"

using namespace TESSERA;

namespace TESSERA {
// Found by argument-dependent lookup from the assertions.
bool operator==(const DeviceCapability& a, const DeviceCapability& b) {
    // Every field is compared, so a single differing flag fails EXPECT_EQ.
    return a.PaymentMethods == b.PaymentMethods && a.Display == b.Display && a.PINPad == b.PINPad &&
           a.Signature == b.Signature && a.AutoSignatureCapture == b.AutoSignatureCapture &&
           a.SRED == b.SRED && a.MSRPowerSaver == b.MSRPowerSaver &&
           a.BatteryBackedClock == b.BatteryBackedClock;
}
// Lets gtest print both sides of a failed capability comparison field by field.
std::ostream& operator<<(std::ostream& out, const DeviceCapability& c) {
    return out << "{methods " << c.PaymentMethods << " display " << c.Display << " pinpad "
               << c.PINPad << " signature " << c.Signature << " auto " << c.AutoSignatureCapture
               << " sred " << c.SRED << " powersaver " << c.MSRPowerSaver << " clock "
               << c.BatteryBackedClock << "}";
}
}  // namespace TESSERA

namespace {

void mapProductId(int from, int to) {
    void* library = dlopen("./libstrix.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto map = reinterpret_cast<void (*)(int, int)>(dlsym(library, "TestMapProductId"));
    ASSERT_NE(map, nullptr);
    map(from, to);
    dlclose(library);
}

TEST_F(SwipeAdapterTest, NameAndCapabilitiesFollowTheProductId) {
    mapProductId(0x0011, 2);
    mapProductId(0x0013, 8784);
    // The contactless default, expected both for the serial-line reader and for an id with no row.
    const DeviceCapability contactlessDefault(PAYMENT_METHOD_CONTACTLESS, false, false, false, true,
                                              false, false);
    const DeviceCapability sred(0, false, false, false, true, false, false);
    const struct {
        const char* name;
        uint16_t usbProductId;  // 0: the reader on a serial line (no model known)
        const char* model;
        DeviceCapability capability;
    } cases[] = {
        {"product id 2 (its last row names it)", 0x0011, "Standard Insert Reader", sred},
        {"product id 8784", 0x0013, "MICR", sred},
        {"product id 25", 0x0019, "eTorvo",
         DeviceCapability(2, false, false, false, true, false, true)},
        {"product id 28", 0x001C, "tTorvo",
         DeviceCapability(7, false, false, false, true, true, true)},
        {"product id 30", 0x001E, "Brevo",
         DeviceCapability(4, false, false, false, false, false, false)},
        {"product id 0", 0, "", contactlessDefault},
        {"unknown product id 32", 0x0020, "", contactlessDefault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case its own address: 0x0019 gives "M25000000001".
        const std::string serialNumber = "M" + std::to_string(c.usbProductId) + "000000001";
        std::unique_ptr<sim::swipe::SerialSwipeReader> line;
        std::shared_ptr<sim::swipe::SwipeHidDevice> usb;
        IDevice* device;
        std::string name = serialNumber;
        // The serial-line reader is not enumerated, so it is made through unlisted, and its
        // expected name comes from the connection string rather than the serial number.
        if (c.usbProductId == 0) {
            line = std::make_unique<sim::swipe::SerialSwipeReader>(
                sim::swipe::swipeModel(0x0019), serialNumber, sim::swipe::LineFormat::Slip);
            device = unlisted(TSR_SERIAL, line->connectionString());
            // The name is what follows the address's last "/".
            const std::string address = line->connectionString();
            // When there is no '/', rfind gives npos and npos + 1 wraps to 0, so the whole string
            // becomes the name.
            name = address.substr(address.rfind('/') + 1);
        } else {
            usb = attach(c.usbProductId, serialNumber);
            device = listed("HID://" + serialNumber);
        }
        ASSERT_NE(device, nullptr);
        const DeviceInfo info = device->getDeviceInfo();
        EXPECT_EQ(info.Name, name);
        EXPECT_EQ(info.Model, c.model);
        EXPECT_EQ(info.Serial, serialNumber);
        EXPECT_EQ(device->getName(), name);
        EXPECT_EQ(device->getDeviceCapabilities(), c.capability);
        IDeviceConfiguration* configuration = device->getConfiguration();
        ASSERT_NE(configuration, nullptr);
        EXPECT_EQ(configuration->getDeviceInfo(INFOTYPE_DeviceSerialNumber), serialNumber);
        // The same boot version text and an empty tamper status are expected for every model.
        EXPECT_EQ(configuration->getDeviceInfo(INFOTYPE_Boot1Version), "21042840A01 V1.05");
        EXPECT_EQ(configuration->getDeviceInfo(INFOTYPE_TamperStatus), "");
        // Disposing and unplugging in each case keeps readers of earlier cases from piling up on
        // the bench.
        device->dispose();
        if (usb) usb->unplug();
    }
}

}  // namespace
