// Long runs on every link: opening and closing a reader 1,000 times and a long stream of
// notifications leave no thread and no descriptor behind (memory is checked by LeakSanitizer in
// the AddressSanitizer build), and every notification of the stream arrives whole, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CommPort.h"
#include "ProcessCounts.h"
#include "SerialCommunicationPackage.h"
#include "SocketConnection.h"
#include "USBConnection.h"
#include "VelnorCommunicationPackage.h"
#include "VelnorUSBHIDPackage.h"
#include "sim/Bench.h"
#include "sim/orb/LinkedOrbReader.h"
#include "sim/orb/Wire.h"

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

namespace {

using testsupport::openDescriptors;
using testsupport::runningThreads;
using testsupport::settledCount;
using testsupport::steadyCount;

using Transport = sim::orb::Link;

// Picks the connection class for the transport: Usb and Tcp get their own classes, and every other
// value, the serial line here, gets a CommPort on the given address.
std::unique_ptr<SerialComm> connect(Transport t, const std::string& where) {
    if (t == Transport::Usb) return std::make_unique<USBConnection>(where);
    if (t == Transport::Tcp) return std::make_unique<SocketConnection>(where);
    return std::make_unique<CommPort>(where);
}

// Packaging to match connect() for the same transport, so the bytes a connection reads are cut
// into messages the way that link frames them.
std::unique_ptr<IVLCommunicationPackage> packagingFor(Transport t) {
    if (t == Transport::Usb) return std::make_unique<VelnorUSBHIDPackage>(0, 64);
    if (t == Transport::Tcp) return std::make_unique<VelnorCommunicationPackage>(64);
    return std::make_unique<SerialCommunicationPackage>(0x200000);
}

class LinkSoak : public ::testing::TestWithParam<Transport> {
  protected:
    // The HID socket is exported before each test, so the USB connection can reach the bench's
    // simulated reader.
    void SetUp() override { bench.exportHidSocket(); }
    sim::Bench bench;
};

TEST_P(LinkSoak, OpenAndClose1000TimesLeavesNothingBehind) {
    // One reader stays plugged in for the whole test, and every connection in the loop opens on
    // its address.
    sim::orb::LinkedOrbReader r(bench, GetParam());
    // One round first: libraries and the bench set up what they keep for the process.
    {
        auto c = connect(GetParam(), r.address());
        ASSERT_EQ(c->Open(), 0);
        c->Close();
    }
    // The baselines are taken after the warm-up round, so what the libraries and the bench keep
    // for the process is not counted as left behind.
    const int fds = steadyCount(openDescriptors);
    const int tasks = steadyCount(runningThreads);
    for (int i = 0; i < 1000; ++i) {
        auto c = connect(GetParam(), r.address());
        // No-op handlers, so whatever the connection reports while it opens and closes is dropped.
        c->onData = [](unsigned char*, unsigned int) {};
        c->onStatusChanged = [](int) {};
        ASSERT_EQ(c->Open(), 0) << i;
        ASSERT_TRUE(c->IsOpen());
        ASSERT_EQ(c->Close(), 0) << i;
        ASSERT_FALSE(c->IsOpen());
    }
    // Counts may settle below the baseline but never above it: one descriptor or thread more after
    // 1,000 rounds fails the test.
    EXPECT_LE(settledCount(fds, openDescriptors), fds);
    EXPECT_LE(settledCount(tasks, runningThreads), tasks);
}

TEST_P(LinkSoak, LongNotificationStreamArrivesWholeAndInOrder) {
    sim::orb::LinkedOrbReader r(bench, GetParam());
    // Baselines are taken before the block, whose end destroys the connection and packaging before
    // the counts are checked again.
    const int fds = steadyCount(openDescriptors);
    const int tasks = steadyCount(runningThreads);
    {
        auto c = connect(GetParam(), r.address());
        auto pkg = packagingFor(GetParam());
        std::mutex m;
        std::condition_variable cv;
        std::vector<Bytes> got;
        pkg->onPayloadReceived = [&](Bytes message) {
            std::lock_guard<std::mutex> g(m);
            got.push_back(std::move(message));
            cv.notify_all();
        };
        c->onData = [&](unsigned char* p, unsigned int n) { pkg->ParseReport(Bytes(p, p + n)); };
        ASSERT_EQ(c->Open(), 0);
        ASSERT_TRUE(r.waitHost(2s));
        // Sent in batches, so that the reader's queue stays small; notifications of every size
        // from one packet to several.
        const int total = 3000;
        std::vector<Bytes> sent;
        // Data lengths run 0 to 199 bytes (i % 200), so every size from one packet to several is
        // sent.
        for (int i = 0; i < total; ++i) {
            Bytes data(static_cast<size_t>(i % 200), static_cast<unsigned char>(i));
            r.reader().notify(sim::orb::core::kTransaction,
                              0x10010200 + static_cast<unsigned>(i % 256), {{0x84, data}});
            // After every 100th notification (i = 99, 199, ...) the test waits up to 10 s until
            // all i + 1 sent so far have arrived, which keeps the reader's queue short.
            if (i % 100 == 99) {
                std::unique_lock<std::mutex> g(m);
                ASSERT_TRUE(cv.wait_for(g, 10s, [&] { return got.size() >= size_t(i + 1); }))
                    << got.size();
            }
        }
        std::unique_lock<std::mutex> g(m);
        // The last batch has already been waited for, so any extra or repeated message shows up
        // here as a count above 3000.
        ASSERT_EQ(got.size(), static_cast<size_t>(total));
        for (int i = 0; i < total; ++i) {
            auto parsed = sim::orb::parseMessage(got[static_cast<size_t>(i)]);
            ASSERT_TRUE(parsed.has_value()) << i;
            ASSERT_EQ(parsed->kind, sim::orb::Kind::Notification) << i;
            const Bytes* p84 = parsed->inner.byTag(0x84);
            ASSERT_NE(p84, nullptr) << i;
            // The P84 length gives the position modulo 200: message 250 must carry 50 bytes, so a
            // lost or reordered message fails here.
            ASSERT_EQ(p84->size(), static_cast<size_t>(i % 200)) << i;
        }
        // The payload handler takes the same mutex, so it is released before Close while the
        // connection may still deliver data.
        g.unlock();
        c->Close();
        // The data handler captures the packaging by reference, and the packaging is destroyed at
        // the end of the block.
        c->onData = nullptr;
    }
    EXPECT_LE(settledCount(fds, openDescriptors), fds);
    EXPECT_LE(settledCount(tasks, runningThreads), tasks);
}

INSTANTIATE_TEST_SUITE_P(Transports, LinkSoak,
                         ::testing::Values(Transport::Usb, Transport::Tcp, Transport::Serial),
                         [](const ::testing::TestParamInfo<Transport>& i) {
                             // Test names end in Usb, Tcp or Pty, the serial line running on a
                             // pseudo-terminal.
                             return std::string(i.param == Transport::Usb   ? "Usb"
                                                : i.param == Transport::Tcp ? "Tcp"
                                                                            : "Pty");
                         });

}  // namespace
