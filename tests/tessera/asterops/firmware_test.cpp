// Firmware updates against the simulated reader: the image and its digest as the reader checks
// them, progress to 100 and the result once; failures the reader reports and a reader that never
// reports end with 2 (the waits shortened here); a release while an update runs ends it.
#include <algorithm>
#include <numeric>

#include "AsterOpsSupport.h"

using namespace asterops;
using sim::orb::FirmwareBehaviour;

namespace {

class AsterFirmware : public OpenReader {
  protected:
    static Bytes image(std::size_t size) {
        Bytes data(size);
        std::iota(data.begin(), data.end(), static_cast<unsigned char>(7));
        return data;
    }
};

void expectRisingTo100(const std::vector<int>& progress) {
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 1);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end());
    for (int mark : {10, 60, 66, 68, 99}) {
        EXPECT_NE(std::find(progress.begin(), progress.end(), mark), progress.end()) << mark;
    }
}

}  // namespace

TEST_P(AsterFirmware, AnImageTheReaderVerifiesAndInstallsEndsWith100AndResult0) {
    for (auto behaviour :
         {FirmwareBehaviour::Install, FirmwareBehaviour::InstallVerifiedOnUpdateCore}) {
        SCOPED_TRACE(static_cast<int>(behaviour));
        sim->reader().setFirmwareBehaviour(behaviour);
        ConfigRecorder callback;
        const Bytes data = image(200000);
        EXPECT_EQ(config->updateFirmware(0x0102, data, &callback), 0);
        expectRisingTo100(callback.progress());
        ASSERT_EQ(callback.results().size(), 1u);
        EXPECT_EQ(callback.results()[0].first, 0);
        EXPECT_TRUE(callback.results()[0].second.empty());

        auto firmware = sim->reader().firmware();
        ASSERT_TRUE(firmware);
        EXPECT_EQ(firmware->type, 0x0102);
        EXPECT_EQ(firmware->size, data.size());
        EXPECT_TRUE(firmware->digestMatched);
        EXPECT_EQ(firmware->digest, sim::orb::OrbReader::sha256(data));
        EXPECT_TRUE(firmware->activated);
    }
    const auto sent = sim->commands(0xD801);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(hexOf(*sent[0].inner.byTag(0x81)), "03");
    const auto activation = sim->commands(0xD901);
    ASSERT_EQ(activation.size(), 2u);
    EXPECT_EQ(hexOf(*activation[0].inner.byTag(0x82)), "00");
    EXPECT_EQ(*activation[0].inner.byTag(0x86), sim::orb::OrbReader::sha256(image(200000)));

    // Events flow again once the update is over.
    events.clear();
    sim->reader().notify(sim::orb::core::kTransactionStatus, 0x10040000);
    EXPECT_TRUE(events.waitUntil([](const std::vector<Event>& e) { return !e.empty(); }));
}

TEST_P(AsterFirmware, FailuresTheReaderReportsEndTheUpdateAtOnce) {
    const struct {
        FirmwareBehaviour behaviour;
        std::size_t activations;  // D901 sent
        int lastProgress;
    } cases[] = {{FirmwareBehaviour::RejectImage, 0, 60}, {FirmwareBehaviour::FailUpdate, 1, 68}};
    // Long waits: the failure notification must end them, not the time.
    tessera_internal::setAsterTransferWaits({});
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.behaviour));
        sim->reader().setFirmwareBehaviour(c.behaviour);
        const std::size_t activationsBefore = sim->commands(0xD901).size();
        ConfigRecorder callback;
        auto update = std::async(std::launch::async,
                                 [&] { return config->updateFirmware(1, image(5000), &callback); });
        ASSERT_EQ(update.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(update.get(), 2);
        ASSERT_EQ(callback.results().size(), 1u);
        EXPECT_EQ(callback.results()[0].first, 2);
        EXPECT_EQ(callback.progress().back(), c.lastProgress);
        EXPECT_EQ(sim->commands(0xD901).size() - activationsBefore, c.activations);
    }
}

TEST_P(AsterFirmware, AnEmptyImageIsRefusedLikeAnEmptyFile) {
    const std::size_t before = wire().size();
    ConfigRecorder callback;
    EXPECT_EQ(config->updateFirmware(1, {}, &callback), 2);
    EXPECT_TRUE(callback.results().empty());
    EXPECT_TRUE(callback.progress().empty());
    EXPECT_EQ(wire().size(), before);
}

TEST_P(AsterFirmware, AReaderThatNeverReportsEndsTheUpdateWhenTheWaitsRunOut) {
    ShortWaits waits(300ms);
    sim->reader().setFirmwareBehaviour(FirmwareBehaviour::Silent);
    ConfigRecorder callback;
    EXPECT_EQ(config->updateFirmware(1, image(3000), &callback), 2);
    ASSERT_EQ(callback.results().size(), 1u);
    EXPECT_EQ(callback.results()[0].first, 2);
    EXPECT_TRUE(sim->commands(0xD901).empty());

    // The data command itself refused.
    answer(0xD801, 0x80000004);
    ConfigRecorder refused;
    EXPECT_EQ(config->updateFirmware(1, image(3000), &refused), 2);
    ASSERT_EQ(refused.results().size(), 1u);
    EXPECT_EQ(refused.results()[0].first, 2);
}

TEST_P(AsterFirmware, NoEventsAreDeliveredDuringAnUpdate) {
    ShortWaits waits(300ms);
    sim->reader().setFirmwareBehaviour(FirmwareBehaviour::Silent);
    sim->reader().onCommand(0xD801, [this](const Message&) {
        // Sent right after the answer to the image, while the update waits.
        sim->reader().notify(sim::orb::core::kTransactionStatus, 0x10040000, {}, sim::Millis(50));
        return std::optional<Reply>(Reply{});
    });
    events.clear();
    EXPECT_EQ(config->updateFirmware(1, image(100), nullptr), 2);
    EXPECT_TRUE(events.events().empty());
}

TEST_P(AsterFirmware, ReleasingTheDeviceDuringAnUpdateEndsIt) {
    // Default waits (60 s): only the release can end this one in time.
    tessera_internal::setAsterTransferWaits({});
    sim->reader().setFirmwareBehaviour(FirmwareBehaviour::Silent);
    const int threadsBefore = testsupport::runningThreads();
    ConfigRecorder callback;
    auto update = std::async(std::launch::async,
                             [&] { return config->updateFirmware(1, image(20000), &callback); });
    ASSERT_TRUE(sim->reader().waitForCommand(0xD801, 1, sim::Millis(5000)));
    std::this_thread::sleep_for(50ms);  // the update is waiting for the verification now
    CoreAPI::releaseDevice(device);
    device = nullptr;
    // The release returned once the update had ended (its thread only hands over the result).
    ASSERT_EQ(update.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(update.get(), 2);
    ASSERT_EQ(callback.results().size(), 1u);
    EXPECT_EQ(callback.results()[0].first, 2);
    EXPECT_TRUE(waitForThreadsAtMost(threadsBefore));
}

INSTANTIATE_TEST_SUITE_P(Links, AsterFirmware, ::testing::Values(Link::Usb, Link::Tcp), linkName);
