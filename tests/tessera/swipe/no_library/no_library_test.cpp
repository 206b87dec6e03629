// Started in a folder without libstrix.so: the swipe-reader family is empty, its devices can be
// made but not opened, and nothing crashes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "tessera/Tessera.h"

using namespace TESSERA;

namespace {

// The binding's error as the application receives it: a heap object thrown as a pointer.
std::string bindingError(const std::function<void()>& call) {
    try {
        call();
    } catch (std::runtime_error* error) {
        std::string text = error->what();
        delete error;
        return text;
    }
    return "no error";
}

TEST(SwipeReadersWithoutTheLibrary, TheFamilyIsEmptyAndOpeningReportsTheMissingExport) {
    EXPECT_TRUE(CoreAPI::getDeviceList(SWR).empty());
    EXPECT_TRUE(CoreAPI::getDeviceList(SWR, TSR_USB).empty());
    EXPECT_TRUE(CoreAPI::getDeviceList().empty());
    EXPECT_EQ(CoreAPI::getConnectionTypes(SWR).size(), 5u);

    IDevice* device = CoreAPI::getDevice(SWR, TSR_USB, "HID://B1111111111111AA");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getConnectionState(), CONNECTION_STATE_Disconnected);
    IDeviceControl* control = device->getDeviceControl();
    EXPECT_EQ(bindingError([&] { control->open(); }), "Function (openDevice) initialize failed.");
    EXPECT_EQ(bindingError([&] { device->getDeviceInfo(); }),
              "Function (openDevice) initialize failed.");
    EXPECT_EQ(device->getConnectionState(), CONNECTION_STATE_Disconnected);
    // Closed, the commands fail without reaching the library.
    EXPECT_EQ(control->sendSync(IData(std::string("000103"))).Status, STATUS_CODE_ERROR);
    EXPECT_FALSE(control->send(IData(std::string("000103"))));
    EXPECT_FALSE(control->deviceReset());
    EXPECT_FALSE(device->cancelTransaction());
    ITransaction transaction;
    EXPECT_FALSE(device->startTransaction(transaction));
    EXPECT_TRUE(control->close());
    CoreAPI::releaseDevice(device);
}

}  // namespace
