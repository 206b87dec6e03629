// Attacks from outside the library on USB HID readers, through the C API: a flood of
// notifications against slow callbacks, a reader lost while it is being opened, stale handles,
// and a faulty hidapi that claims over-long reads.
#include <algorithm>
#include <cstdlib>

#include "HostileHidapi.h"
#include "ProcessCounts.h"
#include "strix_faults.h"

namespace strixfaults {
namespace {

constexpr const char* kSerial = "HOSTILE000000001";
const std::string kName = std::string("HID://") + kSerial;

void expectWorking(unsigned long h) {
    EXPECT_EQ(std::string(SendCommandEx(h, "0003")), hexOfText(kSerial));
    EXPECT_EQ(GetResultCodeEx(h), 0);
}

// What the slow notification callback below saw. Never destroyed: a callback may still be
// returning while the process exits.
struct SlowCallbacks {
    std::mutex m;
    std::condition_variable cv;
    std::vector<unsigned> started;  // message ids in the order the callbacks began
    int running = 0;
    int mostAtOnce = 0;
    size_t finished = 0;
};
SlowCallbacks& slow = *new SlowCallbacks;

void slowNotification(unsigned long, void*, unsigned int messageId, const char*) {
    {
        std::lock_guard<std::mutex> g(slow.m);
        slow.started.push_back(messageId);
        slow.mostAtOnce = std::max(slow.mostAtOnce, ++slow.running);
    }
    std::this_thread::sleep_for(150ms);
    std::lock_guard<std::mutex> g(slow.m);
    --slow.running;
    ++slow.finished;
    slow.cv.notify_all();
}

// A reader floods notifications against a callback that takes its time: the callbacks still run
// off the reading thread and several at once, but on at most 8 threads, and they start in the
// order the notifications came.
TEST_F(StrixFaults, NotificationFloodAgainstSlowCallbacks) {
    auto reader = attach(0x0019, kSerial);
    Session s(kName);
    ASSERT_NE(s.h, 0u);
    OnNotificationDataEx(s.h, slowNotification, nullptr);
    const int base = testsupport::runningThreads();
    constexpr unsigned kCount = 80;
    for (unsigned i = 0; i < kCount; ++i)
        reader->notify(static_cast<uint16_t>(0x0400 + i), Bytes(40, static_cast<uint8_t>(i)));
    int most = base;
    {
        std::unique_lock<std::mutex> g(slow.m);
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (slow.finished < kCount && std::chrono::steady_clock::now() < until) {
            g.unlock();
            most = std::max(most, testsupport::runningThreads());
            g.lock();
            slow.cv.wait_for(g, 20ms);
        }
        ASSERT_EQ(slow.finished, kCount) << "not every notification was delivered";
        EXPECT_LE(slow.mostAtOnce, 8);
        EXPECT_GE(slow.mostAtOnce, 2) << "the callbacks did not overlap";
        // Taken in arrival order: a callback begins at most 7 places away from its place in the
        // flood (threads that took their callbacks together may begin them in any order).
        ASSERT_EQ(slow.started.size(), kCount);
        for (unsigned i = 0; i < kCount; ++i) {
            const int place = static_cast<int>(slow.started[i]) - 0x0400;
            EXPECT_LT(std::abs(place - static_cast<int>(i)), 8) << "callback " << place;
        }
    }
    EXPECT_LE(most, base + 8) << "threads during the flood";
    expectWorking(s.h);
}

// A reader that takes its time starting (product 0x001C) is unplugged while OpenDevice and
// OpenDeviceEx are still starting it: the open fails, or the loss is reported; the reader never
// stays "connected".
Recorder& openRecorder = *new Recorder;
TEST_F(StrixFaults, ReaderLostWhileItIsOpened) {
    struct Cleanup {
        ~Cleanup() {
            CloseDevice();
            LYNXDeviceStateChangedNotify(nullptr);
        }
    } cleanup;
    openRecorder.clear();
    LYNXDeviceStateChangedNotify([](long st) { openRecorder.add("dev", std::to_string(st)); });
    struct Case {
        const char* name;
        bool singleDevice;
    };
    for (const Case& c : {Case{"OpenDevice", true}, Case{"OpenDeviceEx", false}}) {
        SCOPED_TRACE(c.name);
        auto reader = attach(0x001C, kSerial);
        long rc = -1;
        unsigned long h = 0;
        std::thread opener([&] {
            if (c.singleDevice)
                rc = OpenDevice(kName.c_str());
            else
                h = OpenDeviceEx(kName.c_str());
        });
        ASSERT_TRUE(reader->waitOpened(5s));
        reader->unplug();
        opener.join();
        if (c.singleDevice) {
            if (rc == 0) {
                EXPECT_TRUE(openRecorder.waitFor("dev", 2)) << "the loss was not reported";
            }
            EXPECT_EQ(IsDeviceConnected(), 0);
            CloseDevice();
        } else {
            EXPECT_EQ(h, 0u) << "a handle was given out for a reader that is gone";
            if (h != 0) CloseDeviceEx(h);
        }
    }
}

// A closed handle is never given out again: it stays unknown for good, and using it does not
// touch the reader opened after it.
TEST_F(StrixFaults, HandlesAreNeverReused) {
    auto reader = attach(0x0019, kSerial);
    std::vector<unsigned long> closed;
    for (int round = 0; round < 5; ++round) {
        const unsigned long h = OpenDeviceEx(kName.c_str());
        ASSERT_NE(h, 0u);
        for (unsigned long old : closed) EXPECT_NE(h, old) << "a closed handle came back";
        CloseDeviceEx(h);
        closed.push_back(h);
    }
    Session live(kName);
    ASSERT_NE(live.h, 0u);
    for (unsigned long stale : closed) {
        EXPECT_EQ(std::string(SendCommandEx(stale, "0003")), "");
        EXPECT_EQ(IsDeviceConnectedEx(stale), 0);
        EXPECT_EQ(GetProductIDEx(stale), 0);
        CloseDeviceEx(stale);
    }
    expectWorking(live.h);
}

// hidapi claims every input report to be 1 MiB long: the reads are cut to the library's buffer,
// nothing is written past it, and the reader goes on working.
TEST_F(StrixFaults, OverlongHidReadsAreCutToTheBuffer) {
    auto reader = attach(0x0019, kSerial);
    Session s(kName);
    ASSERT_NE(s.h, 0u);
    const int before = hostile::overlongReads();
    hostile::setOverlongReads(true);
    reader->swipe(sim::swipe::isoVisaCard());
    reader->notify(0x0300, Bytes(30, 0x11));
    const bool reported = s.rec.waitFor("card", 1, 3s) || s.rec.waitFor("notif", 1, 3s) ||
                          s.rec.waitFor("error", 1, 3s);
    hostile::setOverlongReads(false);
    EXPECT_GT(hostile::overlongReads(), before) << "the faulty reads were not made";
    EXPECT_TRUE(reported) << "the reports were not handled";
    expectWorking(s.h);
    reader->swipe(sim::swipe::isoVisaCard());
    EXPECT_TRUE(s.rec.waitFor("card", 1));
}

}  // namespace
}  // namespace strixfaults
