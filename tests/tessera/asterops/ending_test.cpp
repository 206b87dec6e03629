// A configuration operation that waits for what the reader sends (the verification of a firmware
// image, a requested file) ends at once with its failure status when its connection ends: the
// application closes the device, the reader goes away, or the device is released. The waits stay
// at their full length here (a minute), so only the ending can end them in time.
#include <functional>

#include "AsterOpsSupport.h"

using namespace asterops;
using sim::orb::FirmwareBehaviour;

namespace {

// Signals once the first wait of an operation has begun.
class WaitBegun {
  public:
    WaitBegun() {
        tessera_internal::setAsterWaitWatcher([this] {
            std::lock_guard<std::mutex> g(m_);
            begun_ = true;
            changed_.notify_all();
        });
    }
    ~WaitBegun() { tessera_internal::setAsterWaitWatcher(nullptr); }
    bool wait() {
        std::unique_lock<std::mutex> g(m_);
        return changed_.wait_for(g, 10s, [this] { return begun_; });
    }

  private:
    std::mutex m_;
    std::condition_variable changed_;
    bool begun_ = false;
};

class AsterEndings : public OpenReader {
  protected:
    void TearDown() override {
        tessera_internal::setAsterTransferWaits({});
        OpenReader::TearDown();
    }
};

struct Operation {
    const char* name;
    int failure;              // the operation's result when its wait is ended
    std::vector<int> report;  // the statuses it reports through OnResult then
    std::function<void(SimReader&)> prepare;
    std::function<int(IDeviceConfiguration*, IConfigurationCallback*)> run;
};

struct Ending {
    const char* name;
    std::function<void(SimReader&, IDevice*&)> end;
};

}  // namespace

TEST_P(AsterEndings, AWaitingOperationEndsWithItsConnection) {
    const Operation operations[] = {
        {"firmware update",
         2,
         {2},
         [](SimReader& sim) { sim.reader().setFirmwareBehaviour(FirmwareBehaviour::Silent); },
         [](IDeviceConfiguration* config, IConfigurationCallback* callback) {
             return config->updateFirmware(1, Bytes(4000, 0x5A), callback);
         }},
        // The reader accepts the request and never sends the file.
        {"file request",
         2,
         {},
         [](SimReader& sim) {
             sim.reader().onCommand(0xD821,
                                    [](const Message&) { return std::optional<Reply>(Reply{}); });
         },
         [](IDeviceConfiguration* config, IConfigurationCallback* callback) {
             return config->getFile({0x0A, 0x0B, 0x0C, 0x0D}, callback);
         }},
    };
    const Ending endings[] = {
        {"close", [](SimReader&, IDevice*& device) { device->getDeviceControl()->close(); }},
        {"unplug", [](SimReader& sim, IDevice*&) { sim.unplug(); }},
        {"release",
         [](SimReader&, IDevice*& device) {
             CoreAPI::releaseDevice(device);
             device = nullptr;
         }},
    };
    tessera_internal::AsterTransferWaits waits;
    waits.file = waits.verification;  // a minute, as the verification's
    for (const auto& ending : endings) {
        for (const auto& operation : operations) {
            SCOPED_TRACE(std::string(operation.name) + " ended by " + ending.name);
            if (device == nullptr) {
                sim = std::make_unique<SimReader>(GetParam());
                device = sim->device();
                ASSERT_NE(device, nullptr);
            }
            ASSERT_TRUE(device->getDeviceControl()->open());
            ASSERT_TRUE(sim->waitHost());
            IDeviceConfiguration* configuration = device->getConfiguration();
            ASSERT_NE(configuration, nullptr);
            tessera_internal::setAsterTransferWaits(waits);
            operation.prepare(*sim);

            WaitBegun begun;
            ConfigRecorder callback;
            auto running = std::async(std::launch::async,
                                      [&] { return operation.run(configuration, &callback); });
            ASSERT_TRUE(begun.wait());
            ending.end(*sim, device);
            ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
            EXPECT_EQ(running.get(), operation.failure);
            std::vector<int> reported;
            for (const auto& result : callback.results()) reported.push_back(result.first);
            EXPECT_EQ(reported, operation.report);

            // The next round starts from a reader that is there.
            if (device != nullptr) CoreAPI::releaseDevice(device);
            device = nullptr;
            sim.reset();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Links, AsterEndings, ::testing::Values(Link::Usb, Link::Tcp, Link::Serial),
                         linkName);
