// A swipe reader's command that is still running when its connection ends: the application's
// close (or the device's release) ends it at once. The reader here answers busy to every poll,
// so a command would otherwise run until the library's patience with a busy reader (30 polls,
// 100 ms apart) is used up; the close must not wait for that.
#include <functional>
#include <future>

#include "swipe_fixture.h"

using namespace TESSERA;

namespace {

constexpr const char* kSerial = "B3333333333333AA";
constexpr size_t kLibraryBusyPolls = 30;

size_t pollsOf(sim::swipe::SwipeReaderCore& core) {
    size_t polls = 0;
    for (const auto& c : core.commands()) {
        if (!c.extended && c.code == 0x4A) ++polls;
    }
    return polls;
}

TEST_F(SwipeAdapterTest, AClosingConnectionEndsARunningCommand) {
    const struct {
        const char* name;
        std::function<bool(IDevice*)> command;  // whether it succeeded
    } commands[] = {
        {"sendSync",
         [](IDevice* d) {
             // A chunk of the extended command 0x0304 (cancel) in the with-length form.
             return d->getDeviceControl()
                        ->sendSync(IData(std::string("4906000003040000")))
                        .Status == STATUS_CODE_SUCCESS;
         }},
        {"sendExtendedCommand",
         [](IDevice* d) {
             return d->getDeviceControl()->sendExtendedCommand(IData(std::string("0302000100")));
         }},
    };
    const struct {
        const char* name;
        std::function<void(IDevice*&)> end;
    } endings[] = {
        {"close", [](IDevice*& d) { EXPECT_TRUE(d->getDeviceControl()->close()); }},
        {"release",
         [](IDevice*& d) {
             CoreAPI::releaseDevice(d);
             d = nullptr;
         }},
    };
    for (const auto& ending : endings) {
        for (const auto& command : commands) {
            SCOPED_TRACE(std::string(command.name) + " ended by " + ending.name);
            auto reader = attach(0x0019, kSerial);
            IDevice* device = listed(std::string("HID://") + kSerial);
            ASSERT_NE(device, nullptr);
            ASSERT_TRUE(device->getDeviceControl()->open());
            reader->core().setBusyPolls(1000);
            reader->core().clearCommands();

            auto running = std::async(std::launch::async, [&] { return command.command(device); });
            // The command runs: the library polls the busy reader.
            ASSERT_TRUE(reader->core().waitForCommands(2, std::chrono::seconds(5)));
            ending.end(device);
            EXPECT_FALSE(running.get());
            EXPECT_LT(pollsOf(reader->core()), kLibraryBusyPolls);

            if (device != nullptr) CoreAPI::releaseDevice(device);
            reader->unplug();
        }
    }
}

}  // namespace
