// Opening and closing a reader through the C interface again and again, with callbacks installed
// and an exchange now and then, leaves no thread and no descriptor behind (memory is checked by
// LeakSanitizer when the suite runs in the AddressSanitizer build).
#include "ProcessCounts.h"
#include "orbx_support.h"

namespace {

using namespace orbxtest;

using testsupport::openDescriptors;
using testsupport::runningThreads;
using testsupport::settledCount;
using testsupport::steadyCount;

// Other threads of the process (the bench, status reports finishing) may hold or release a
// descriptor or two meanwhile: only growth beyond this counts.
constexpr int kSlack = 3;

class OrbxSoak : public ::testing::TestWithParam<Transport> {
  protected:
    void SetUp() override { bench.exportHidSocket(); }
    sim::Bench bench;
};

TEST_P(OrbxSoak, OpenAndCloseRoundsLeaveNoThreadOrDescriptorBehind) {
    constexpr int rounds = 1000;
    Reader r(bench, GetParam());
    // One round first: libraries and the bench set up what they keep for the process.
    {
        void* h = openDevice(r);
        ASSERT_TRUE(validHandle(h));
        ASSERT_TRUE(isAnswer(exchange(h, kEcho, 1, 3000).hex, kEcho, 1));
        closeDevice(h);
    }
    const int fds = steadyCount(openDescriptors);
    const int tasks = steadyCount(runningThreads);
    int answered = 0;
    int exchanges = 0;
    for (int i = 0; i < rounds; ++i) {
        void* h = ORBX_OpenDevice(r.type, r.path.c_str());
        ASSERT_TRUE(validHandle(h)) << "round " << i;
        Recorder::get().forget(h);
        ORBX_SetDataArriveCallback(h, onData);
        ORBX_SetDeviceStatusChangeCallback(h, onStatus);
        if (i % 10 == 0) {
            ASSERT_TRUE(r.waitHost());
            ++exchanges;
            answered += isAnswer(exchange(h, kEcho, static_cast<unsigned>(i), 3000).hex, kEcho,
                                 static_cast<unsigned>(i));
        }
        ORBX_CloseDevice(h);
    }
    EXPECT_EQ(answered, exchanges);
    EXPECT_LE(settledCount(fds + kSlack, openDescriptors), fds + kSlack);
    EXPECT_LE(settledCount(tasks + kSlack, runningThreads), tasks + kSlack);
}

INSTANTIATE_TEST_SUITE_P(Links, OrbxSoak,
                         ::testing::Values(Transport::Usb, Transport::Tcp, Transport::Serial),
                         [](const ::testing::TestParamInfo<Transport>& i) {
                             return transportName(i.param);
                         });

}  // namespace
