// Long runs through the C API that must not leak threads or descriptors (memory: LeakSanitizer
// when the suite runs under AddressSanitizer).
#include "strix_faults.h"

namespace strixfaults {
namespace {

// Counts settle once the detached callback threads of the last round have ended.
template <class F>
size_t settled(F count, size_t limit) {
    size_t n = count();
    for (int i = 0; i < 200 && n > limit; ++i) {
        std::this_thread::sleep_for(10ms);
        n = count();
    }
    return n;
}

TEST_F(StrixFaults, ThousandOpenCloseRoundsKeepThreadsAndDescriptors) {
    auto reader = attach(0x0019, "SOAK000000000001");
    Recorder rec;
    size_t baseThreads = 0, baseFds = 0;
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
            baseThreads = settled(threadCount, 0);
            baseFds = settled(descriptorCount, 0);
        }
    }
    constexpr size_t kSlack = 3;
    EXPECT_LE(settled(threadCount, baseThreads + kSlack), baseThreads + kSlack);
    EXPECT_LE(settled(descriptorCount, baseFds + kSlack), baseFds + kSlack);
    EXPECT_EQ(rec.count("state"), 0u) << "opening and closing report nothing to a handle";
}

}  // namespace
}  // namespace strixfaults
