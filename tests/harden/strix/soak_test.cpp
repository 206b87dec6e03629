// Long runs through the C API that must not leak threads or descriptors (memory: LeakSanitizer
// when the suite runs under AddressSanitizer).
#include "ProcessCounts.h"
#include "SerialSwipeReader.h"
#include "strix_faults.h"

namespace strixfaults {
namespace {

using testsupport::openDescriptors;
using testsupport::runningThreads;
using testsupport::settledCount;
using testsupport::steadyCount;

TEST_F(StrixFaults, ThousandOpenCloseRoundsKeepThreadsAndDescriptors) {
    auto reader = attach(0x0019, "SOAK000000000001");
    Recorder rec;
    int baseThreads = 0, baseFds = 0;
    constexpr int kRounds = 1000;
    for (int round = 0; round < kRounds; ++round) {
        unsigned long h = OpenDeviceEx("HID://SOAK000000000001");
        ASSERT_NE(h, 0u) << "round " << round;
        rec.attach(h);
        if (round % 100 == 0) {
            // Now and then a command and a swipe, so that callback threads come and go too.
            ASSERT_EQ(std::string(SendCommandEx(h, "0003")), hexOfText("SOAK000000000001"));
            size_t cards = rec.count("card");
            reader->swipe(sim::swipe::isoVisaCard());
            ASSERT_TRUE(rec.waitFor("card", cards + 1)) << "round " << round;
        }
        CloseDeviceEx(h);
        if (round == 9) {
            // The baseline: the library's one-time state (hidapi, pools) exists by now.
            baseThreads = steadyCount(runningThreads);
            baseFds = steadyCount(openDescriptors);
        }
    }
    constexpr int kSlack = 3;
    EXPECT_LE(settledCount(baseThreads + kSlack, runningThreads), baseThreads + kSlack);
    EXPECT_LE(settledCount(baseFds + kSlack, openDescriptors), baseFds + kSlack);
    EXPECT_EQ(rec.count("state"), 0u) << "opening and closing report nothing to a handle";
}

// Serial readers: each round a reader on a new line, a command, a hang-up for every third one,
// and the close.
TEST_F(StrixFaults, SerialOpenCloseRoundsKeepThreadsAndDescriptors) {
    using sim::swipe::LineFormat;
    const LineFormat formats[] = {LineFormat::None, LineFormat::Legacy, LineFormat::Brevo,
                                  LineFormat::Slip};
    int baseThreads = 0, baseFds = 0;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        sim::swipe::SerialSwipeReader reader(sim::swipe::swipeModel(0x0019), "SOAK000000000002",
                                             formats[round % 4]);
        {
            Session s(reader.connectionString());
            ASSERT_NE(s.h, 0u) << "round " << round;
            ASSERT_EQ(std::string(SendCommandEx(s.h, "0003")), hexOfText("SOAK000000000002"))
                << "round " << round;
            if (round % 3 == 0) {
                reader.unplug();
                ASSERT_TRUE(s.rec.waitFor("state", 1)) << "round " << round;
            }
        }
        if (round == 9) {
            baseThreads = steadyCount(runningThreads);
            baseFds = steadyCount(openDescriptors);
        }
    }
    constexpr int kSlack = 3;
    EXPECT_LE(settledCount(baseThreads + kSlack, runningThreads), baseThreads + kSlack);
    EXPECT_LE(settledCount(baseFds + kSlack, openDescriptors), baseFds + kSlack);
}

}  // namespace
}  // namespace strixfaults
