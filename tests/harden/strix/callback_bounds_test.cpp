// Callbacks that fall behind the reader, through the C API: the callbacks waiting for a thread
// stay within the bounds strix.h states. A notification flood drops the oldest notification
// callbacks and counts them (GetDroppedNotificationCountEx, and the log); card data is never
// dropped but held back at the reader, and a close while it is held back returns.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>

#include "SerialSwipeReader.h"
#include "SwipeLine.h"
#include "strix_faults.h"

namespace strixfaults {
namespace {

constexpr size_t kThreads = 8;  // callback threads of a reader

// Callbacks that record what they were given and then wait until the gate opens. Never
// destroyed: a callback may still be returning while the process exits.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::vector<std::string> started;  // what each callback was given, in the order they began
    size_t finished = 0;
    std::function<void()> onRelease;  // run by the first callback that the open gate lets go

    void reset() {
        std::lock_guard<std::mutex> g(m);
        open = false;
        started.clear();
        finished = 0;
        onRelease = nullptr;
    }
    void pass(const std::string& what) {
        std::function<void()> release;
        {
            std::unique_lock<std::mutex> g(m);
            started.push_back(what);
            cv.notify_all();
            cv.wait(g, [&] { return open; });
            release.swap(onRelease);
        }
        if (release) release();
        std::lock_guard<std::mutex> g(m);
        ++finished;
        cv.notify_all();
    }
    void openNow() {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
    bool waitStarted(size_t n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, 30s, [&] { return started.size() >= n; });
    }
    bool waitFinished(size_t n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, 60s, [&] { return finished >= n; });
    }
};
Gate& gate = *new Gate;

void gatedNotificationEx(unsigned long, void*, unsigned int messageId, const char*) {
    gate.pass(std::to_string(messageId));
}
void gatedNotification(unsigned int messageId, const char*) {
    gate.pass(std::to_string(messageId));
}
void gatedCardEx(unsigned long, void*, const char* card) {
    gate.pass(card);
}

// Opens the gate when a test ends, also early, so that no callback stays blocked.
struct OpenAtEnd {
    ~OpenAtEnd() { gate.openNow(); }
};

// Log lines of the library, kept while a test runs.
struct LogLines {
    std::mutex m;
    std::vector<std::string> lines;
};
LogLines& logLines = *new LogLines;
void keepLogLine(int, const char* line, void*) {
    std::lock_guard<std::mutex> g(logLines.m);
    logLines.lines.emplace_back(line);
}

// Waits until f() holds (the library's counts notify nobody); false after `limit`.
template <typename F>
bool eventually(F f, std::chrono::milliseconds limit = 60s) {
    return testsupport::waitUntil(f, limit);
}

// A notification as one serial chunk: chunk length, offset, message ID, total, data.
Bytes notificationChunk(uint16_t id, const Bytes& data) {
    Bytes c;
    for (uint16_t v : {static_cast<uint16_t>(data.size()), uint16_t{0}, id,
                       static_cast<uint16_t>(data.size())}) {
        c.push_back(static_cast<uint8_t>(v >> 8));
        c.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    c.insert(c.end(), data.begin(), data.end());
    return c;
}

long residentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// A flood of notifications against callbacks that are all blocked: once every callback thread
// holds one, exactly the newest notifications that fit in the queue are kept (by count or by
// bytes, whichever bound is reached first) and all older ones are dropped, counted, logged
// without their data, and the process does not grow with the flood. Then the kept ones run.
TEST_F(StrixFaults, NotificationFloodDropsTheOldestAndCountsThem) {
    using sim::swipe::LineFormat;
    struct Case {
        const char* name;
        bool singleDevice;
        size_t dataBytes;  // of each notification
        size_t flood;      // notifications after the ones that block the callback threads
    };
    const Case cases[] = {
        {"many small ones, handle", false, 40, 3000},
        {"large ones, handle", false, 16000, 1200},
        {"many small ones, single device", true, 40, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenAtEnd openAtEnd;
        gate.reset();
        {
            std::lock_guard<std::mutex> g(logLines.m);
            logLines.lines.clear();
        }
        SetLogHandler(keepLogLine, nullptr, STRIX_LOG_INFO);
        sim::swipe::SerialSwipeReader reader(sim::swipe::swipeModel(0x0019), "BOUNDS0000000001",
                                             LineFormat::Slip);
        unsigned long h = 0;
        if (c.singleDevice) {
            ASSERT_EQ(OpenDevice(reader.connectionString().c_str()), 0);
            OnNotification(gatedNotification);
        } else {
            h = OpenDeviceEx(reader.connectionString().c_str());
            ASSERT_NE(h, 0u);
            OnNotificationDataEx(h, gatedNotificationEx, nullptr);
        }
        const unsigned long long droppedBefore = GetDroppedNotificationCountEx(h);
        sim::swipe::LineCodec codec(LineFormat::Slip);
        const Bytes data(c.dataBytes, 0x5A);
        auto send = [&](size_t id) {
            reader.writeRaw(
                codec.frameNotification(notificationChunk(static_cast<uint16_t>(id), data)));
        };
        // Every callback thread takes one and blocks; then the flood.
        for (size_t id = 0; id < kThreads; ++id) send(id);
        ASSERT_TRUE(gate.waitStarted(kThreads));
        const long rssBefore = residentKiB();
        for (size_t i = 0; i < c.flood; ++i) send(kThreads + i);

        const size_t perCallback = 2 * c.dataBytes + 128;
        const size_t kept = std::min<size_t>(STRIX_MAX_QUEUED_CALLBACKS,
                                             STRIX_MAX_QUEUED_CALLBACK_BYTES / perCallback);
        ASSERT_LT(kept, c.flood);
        const unsigned long long expectDropped = c.flood - kept;
        EXPECT_TRUE(eventually([&] {
            return GetDroppedNotificationCountEx(h) - droppedBefore >= expectDropped;
        })) << "dropped "
            << GetDroppedNotificationCountEx(h) - droppedBefore;
        const long rssAfter = residentKiB();
        EXPECT_EQ(GetDroppedNotificationCountEx(h) - droppedBefore, expectDropped);
        {
            std::lock_guard<std::mutex> g(gate.m);
            EXPECT_EQ(gate.started.size(), kThreads) << "a blocked callback thread took another";
        }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // The flood carried c.flood * 2 * dataBytes characters of hex (38 MB for the large
        // ones); the queue holds at most 4 MiB of them. (Under the sanitizers freed memory stays
        // in quarantine or keeps its shadow, so the process grows whatever the library keeps.)
        if (c.dataBytes > 1000) {
            const long grownKiB = rssAfter - rssBefore;
            EXPECT_LT(grownKiB, 16 * 1024) << "the process grew by " << grownKiB << " KiB";
        }
#else
        (void)rssBefore;
        (void)rssAfter;
#endif
        // The newest ones were kept: they run, in order, once the blocked callbacks return.
        gate.openNow();
        ASSERT_TRUE(gate.waitFinished(kThreads + kept));
        {
            std::lock_guard<std::mutex> g(gate.m);
            ASSERT_EQ(gate.started.size(), kThreads + kept);
            std::vector<size_t> ran;
            for (size_t i = kThreads; i < gate.started.size(); ++i)
                ran.push_back(std::stoul(gate.started[i]));
            std::sort(ran.begin(), ran.end());
            for (size_t i = 0; i < kept; ++i)
                EXPECT_EQ(ran[i], kThreads + c.flood - kept + i) << "kept callback " << i;
        }
        // The drops were logged, with their count and without any data.
        {
            std::lock_guard<std::mutex> g(logLines.m);
            const std::string count = std::to_string(GetDroppedNotificationCountEx(h));
            bool toldDrops = false;
            for (const std::string& l : logLines.lines) {
                EXPECT_EQ(l.find("5A5A"), std::string::npos) << l;
                if (l.find("dropped") != std::string::npos) toldDrops = true;
            }
            EXPECT_TRUE(toldDrops);
        }
        SetLogHandler(nullptr, nullptr, STRIX_LOG_OFF);
        if (c.singleDevice) {
            OnNotification(nullptr);
            CloseDevice();
        } else {
            EXPECT_EQ(GetDroppedNotificationCountEx(h + 1000), 0u) << "a handle never opened";
            CloseDeviceEx(h);
            EXPECT_EQ(GetDroppedNotificationCountEx(h), 0u) << "a closed handle";
        }
    }
}

// A card whose third track carries its number, so that each swipe is told apart.
sim::swipe::SwipeCard numberedCard(size_t n) {
    sim::swipe::SwipeCard card = sim::swipe::isoVisaCard();
    char track3[32];
    std::snprintf(track3, sizeof track3, ";%06zu?", n);
    card.track3 = track3;
    return card;
}
std::string numberIn(const std::string& cardLine) {
    auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    for (size_t p = cardLine.find(';'); p != std::string::npos; p = cardLine.find(';', p + 1)) {
        if (p + 8 <= cardLine.size() && cardLine[p + 7] == '?' &&
            std::all_of(cardLine.begin() + static_cast<long>(p) + 1,
                        cardLine.begin() + static_cast<long>(p) + 7, digit))
            return cardLine.substr(p + 1, 6);
    }
    return "";
}

// Swipes enough cards against a blocked card callback that the callback queue fills: the reader
// is held back, not a card is dropped, and once the callback returns every card arrives once,
// one at a time, in the order of the swipes. (The card callbacks taken by the other callback
// threads wait for their turn, so the queue fills after kThreads of them.)
TEST_F(StrixFaults, CardDataIsHeldBackNotDropped) {
    OpenAtEnd openAtEnd;
    gate.reset();
    auto reader = attach(0x0001, "BOUNDS0000000002");
    Session s("HID://BOUNDS0000000002");
    ASSERT_NE(s.h, 0u);
    OnDataReceivedEx(s.h, gatedCardEx, nullptr);
    reader->swipe(numberedCard(0));
    ASSERT_TRUE(gate.waitStarted(1));
    const size_t total = kThreads + STRIX_MAX_QUEUED_CALLBACKS + 200;
    for (size_t n = 1; n < kThreads; ++n) reader->swipe(numberedCard(n));
    for (size_t n = kThreads; n < total; ++n) reader->swipe(numberedCard(n));
    // The reader reads up to the card that finds the queue full.
    const std::string held = numberIn(numberedCard(kThreads + STRIX_MAX_QUEUED_CALLBACKS).track3);
    ASSERT_TRUE(eventually([&] { return numberIn(GetCardDataEx(s.h)) >= held; }));
    gate.openNow();
    ASSERT_TRUE(gate.waitFinished(total));
    std::lock_guard<std::mutex> g(gate.m);
    ASSERT_EQ(gate.started.size(), total);
    for (size_t i = 0; i < total; ++i) {
        const std::string number = numberIn(gate.started[i]);
        ASSERT_FALSE(number.empty()) << "callback " << i;
        ASSERT_EQ(std::stoul(number), i) << "callback " << i;
    }
    EXPECT_EQ(GetDroppedNotificationCountEx(s.h), 0u);
}

// Closing while the reader is held back and every callback thread is blocked: the close stops
// the held reading at once (the reader sees its device closed while the callbacks still block)
// and returns once they have; a callback that closes its own reader in that state returns too.
TEST_F(StrixFaults, CloseWhileCardDataIsHeldBackReturns) {
    for (bool fromCallback : {false, true}) {
        SCOPED_TRACE(fromCallback ? "closed by a callback" : "closed by the application");
        OpenAtEnd openAtEnd;
        gate.reset();
        auto reader = attach(0x0001, "BOUNDS0000000003");
        const unsigned long h = OpenDeviceEx("HID://BOUNDS0000000003");
        ASSERT_NE(h, 0u);
        OnDataReceivedEx(h, gatedCardEx, nullptr);
        reader->swipe(numberedCard(0));
        ASSERT_TRUE(gate.waitStarted(1));
        const size_t total = kThreads + STRIX_MAX_QUEUED_CALLBACKS + 50;
        for (size_t n = 1; n < total; ++n) reader->swipe(numberedCard(n));
        const std::string held =
            numberIn(numberedCard(kThreads + STRIX_MAX_QUEUED_CALLBACKS).track3);
        ASSERT_TRUE(eventually([&] { return numberIn(GetCardDataEx(h)) >= held; }));
        if (fromCallback) {
            auto closed = std::make_shared<std::promise<void>>();
            std::future<void> done = closed->get_future();
            {
                std::lock_guard<std::mutex> g(gate.m);
                gate.onRelease = [h, closed] {
                    CloseDeviceEx(h);
                    closed->set_value();
                };
            }
            gate.openNow();
            EXPECT_EQ(done.wait_for(30s), std::future_status::ready) << "CloseDeviceEx hung";
            EXPECT_TRUE(reader->waitClosed(10s));
        } else {
            std::promise<void> closed;
            std::future<void> done = closed.get_future();
            std::thread closer([&] {
                CloseDeviceEx(h);
                closed.set_value();
            });
            EXPECT_TRUE(reader->waitClosed(30s)) << "the held reading was not stopped";
            gate.openNow();
            const bool returned = done.wait_for(30s) == std::future_status::ready;
            EXPECT_TRUE(returned) << "CloseDeviceEx hung";
            if (returned)
                closer.join();
            else
                closer.detach();
        }
        reader->unplug();
    }
}

}  // namespace
}  // namespace strixfaults
