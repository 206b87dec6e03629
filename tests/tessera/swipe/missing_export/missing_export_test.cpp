// Started beside a swipe-reader library that lacks "SendDataEx": the asynchronous command
// reports the binding error, everything else works.
#include <gtest/gtest.h>

#include <stdexcept>

#include "../swipe_fixture.h"

using namespace TESSERA;

namespace {

// Only send, which binds SendDataEx, must fail. The binding error comes as a heap-allocated
// std::runtime_error thrown by pointer, so the catch deletes it.
TEST_F(SwipeAdapterTest, ALibraryWithoutSendDataExFailsOnlyTheAsynchronousCommand) {
    auto reader = attach(0x0019, "B1111111111111AA");
    EventRecorder events;
    IDevice* device = openWithRecorder("B1111111111111AA", events);
    ASSERT_NE(device, nullptr);
    IDeviceControl* control = device->getDeviceControl();

    std::string error = "no error";
    try {
        control->send(IData(std::string("000103")));
    } catch (std::runtime_error* e) {
        error = e->what();
        delete e;
    }
    EXPECT_EQ(error, "Function (sendData) initialize failed.");

    EXPECT_EQ(device->getDeviceInfo().Serial, "B1111111111111AA");
    // sendSync still succeeds, and card and notification events still arrive, so the other bound
    // functions keep working.
    EXPECT_EQ(control->sendSync(IData(std::string("000103"))).Status, STATUS_CODE_SUCCESS);
    reader->swipe(sim::swipe::isoVisaCard());
    EXPECT_TRUE(events.waitFor(EVENT_TYPE_CardData, 1));
    reader->notify(0x0304, {0x00, 0xAB});
    EXPECT_TRUE(events.waitFor(EVENT_TYPE_TransactionResult, 1));
    device->dispose();
    EXPECT_EQ(device->getConnectionState(), CONNECTION_STATE_Disconnected);
    device->unsubscribeAll(nullptr);
}

}  // namespace
