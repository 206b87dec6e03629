// The diagnostics log of the three libraries, through their exported switches: what a handler
// receives for link events and messages, the levels, that it is off by default, that one
// libtessera handler collects the lines of all three, and that card data and message contents
// never reach a line.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "HexText.h"
#include "SerialSwipeReader.h"
#include "SwipeCard.h"
#include "SwipeHidDevice.h"
#include "WaitUntil.h"
#include "orbx.h"
#include "sim/Bench.h"
#include "sim/orb/OrbLinks.h"
#include "strix.h"
#include "tessera/Tessera.h"

namespace {

using testsupport::hexOfText;

using namespace std::chrono_literals;

// The lines a handler received.
class Lines {
  public:
    static void handler(int level, const char* line, void* context) {
        static_cast<Lines*>(context)->add(level, line);
    }
    void add(int level, const std::string& line) {
        std::lock_guard<std::mutex> g(m_);
        lines_.emplace_back(level, line);
        cv_.notify_all();
    }
    bool waitFor(const std::string& part, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, timeout, [&] { return countLocked(part) > 0; });
    }
    size_t count(const std::string& part) {
        std::lock_guard<std::mutex> g(m_);
        return countLocked(part);
    }
    std::vector<std::pair<int, std::string>> all() {
        std::lock_guard<std::mutex> g(m_);
        return lines_;
    }
    std::string text() {
        std::string out;
        for (const auto& l : all()) out += std::to_string(l.first) + " " + l.second + "\n";
        return out;
    }

  private:
    size_t countLocked(const std::string& part) const {
        size_t n = 0;
        for (const auto& l : lines_) n += l.second.find(part) != std::string::npos;
        return n;
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<int, std::string>> lines_;
};

// No line may carry card data or message contents: none of the secrets, and no run of hex
// digits longer than a status code (a dumped message would show as one).
void expectNothingSecret(Lines& lines, const std::vector<std::string>& secrets) {
    static const std::regex longHex("[0-9A-Fa-f]{13,}");
    for (const auto& l : lines.all()) {
        for (const auto& s : secrets)
            EXPECT_EQ(l.second.find(s), std::string::npos) << s << " in: " << l.second;
        EXPECT_FALSE(std::regex_search(l.second, longHex)) << "message content in: " << l.second;
    }
}

// ---- liborbdev ----

class OrbdevLog : public ::testing::Test {
  protected:
    void SetUp() override {
        reader = std::make_shared<sim::orb::TcpOrbReader>();
        reader->reader().setStepDelay(5ms);
        address = bench.serveTcp(reader).address();
    }
    void TearDown() override {
        if (handle != nullptr) ORBX_CloseDevice(handle);
        ORBX_SetLogHandler(nullptr, nullptr, ORBX_LOG_OFF);
    }
    void open() {
        handle = ORBX_OpenDevice(TCP, address.c_str());
        ASSERT_NE(handle, reinterpret_cast<void*>(-1));
        ASSERT_TRUE(reader->waitConnected(5000ms));
    }
    std::string exchange(const char* formatted, int timeout = 2000) {
        const char* r = ORBX_SendAndReceiveMessage(
            handle, ORBX_GetFormattedCommandBytesInHex(formatted), timeout);
        return r != nullptr ? r : "";
    }

    sim::Bench bench;
    std::shared_ptr<sim::orb::TcpOrbReader> reader;
    std::string address;
    void* handle = nullptr;
    Lines lines;
};

TEST_F(OrbdevLog, HandlerGetsLinkEventsMessageKindsAndTimings) {
    ORBX_SetLogHandler(&Lines::handler, &lines, ORBX_LOG_DEBUG);
    open();
    EXPECT_EQ(lines.count("orbdev: link open TCP \"" + address + "\": open after"), 1u)
        << lines.text();
    // No card yet: the reader answers 80000002.
    ASSERT_FALSE(exchange("1010,81=01").empty());
    EXPECT_TRUE(lines.waitFor("orbdev: send command 1010, "));
    EXPECT_TRUE(lines.waitFor("orbdev: received response 1010 status 80000002, "));
    EXPECT_TRUE(lines.waitFor("orbdev: answer after "));

    // A reader that keeps silent: a time-out, logged at the link level.
    reader->faults().setSilent(true);
    EXPECT_TRUE(exchange("1010,81=01", 200).empty());
    EXPECT_TRUE(lines.waitFor("orbdev: no answer after "));
    EXPECT_TRUE(lines.waitFor("time-out"));

    // The peer goes away: a loss.
    reader->hangUp();
    EXPECT_TRUE(lines.waitFor("orbdev: link lost TCP"));
    ORBX_CloseDevice(handle);
    handle = nullptr;
    EXPECT_TRUE(lines.waitFor("orbdev: link close TCP"));

    for (const auto& l : lines.all()) {
        const bool linkEvent = l.second.find(": link ") != std::string::npos ||
                               l.second.find(": no answer") != std::string::npos;
        EXPECT_EQ(l.first, linkEvent ? ORBX_LOG_INFO : ORBX_LOG_DEBUG) << l.second;
    }
}

TEST_F(OrbdevLog, InfoLevelKeepsLinkEventsOnly) {
    ORBX_SetLogHandler(&Lines::handler, &lines, ORBX_LOG_INFO);
    open();
    ASSERT_FALSE(exchange("1010,81=01").empty());
    ORBX_CloseDevice(handle);
    handle = nullptr;
    EXPECT_TRUE(lines.waitFor("orbdev: link close TCP"));
    EXPECT_EQ(lines.count("link open TCP"), 1u);
    EXPECT_EQ(lines.count("command"), 0u) << lines.text();
    EXPECT_EQ(lines.count("response"), 0u) << lines.text();

    // Level off with a handler: nothing at all.
    Lines none;
    ORBX_SetLogHandler(&Lines::handler, &none, ORBX_LOG_OFF);
    open();
    ORBX_CloseDevice(handle);
    handle = nullptr;
    EXPECT_TRUE(none.all().empty()) << none.text();
}

TEST_F(OrbdevLog, OffByDefault) {
    // The test runs without TESSERA_LOG, and no handler is set: nothing is written anywhere.
    ASSERT_EQ(std::getenv("TESSERA_LOG"), nullptr);
    testing::internal::CaptureStderr();
    open();
    ASSERT_FALSE(exchange("1010,81=01").empty());
    ORBX_CloseDevice(handle);
    handle = nullptr;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(OrbdevLog, ATransactionPutsNoCardDataIntoTheLog) {
    ORBX_SetLogHandler(&Lines::handler, &lines, ORBX_LOG_DEBUG);
    sim::orb::Card card;
    card.track1 = "%B4111111111111111^CARDHOLDER/TEST^2612101000000000?";
    card.track2 = ";4111111111111111=26121010000000000?";
    reader->reader().setCard(card);
    reader->reader().setPresentation(sim::orb::Presentation::Insert);
    open();
    ASSERT_EQ(ORBX_StartTransaction(handle, 30, static_cast<ORBX_ReaderEnable>(MSR | Contact), EMV,
                                    static_cast<ORBX_TransactionOption>(0), nullptr),
              0);
    ASSERT_TRUE(lines.waitFor("notification 0101 code 10080202"));  // authorisation request
    static ORBX_CARD_DATA data;
    ASSERT_EQ(ORBX_GetCardData(handle, &data), 0);
    ASSERT_NE(std::string(data.szMaskedTrack1).find(hexOfText("4111111111111111")),
              std::string::npos)
        << "the card data did pass through the library";
    ORBX_ARQC_DATA arqc{};
    ASSERT_EQ(ORBX_GetARQC(handle, &arqc), 0);
    ASSERT_FALSE(exchange("1004,81=00,84=8A023030").empty());
    ASSERT_TRUE(lines.waitFor("notification 0105 code 10040000"));  // completed
    ORBX_CloseDevice(handle);
    handle = nullptr;
    ASSERT_TRUE(lines.waitFor("link close"));

    expectNothingSecret(lines,
                        {"4111111111111111", "411111", hexOfText("4111111111111111"),
                         hexOfText("CARDHOLDER"), "CARDHOLDER", "1A2B3C4D5E6F7081", "8A023030"});
}

// ---- libstrix ----

class StrixLog : public ::testing::Test {
  protected:
    void SetUp() override { bench.exportHidSocket(); }
    void TearDown() override {
        if (handle != 0) CloseDeviceEx(handle);
        SetLogHandler(nullptr, nullptr, STRIX_LOG_OFF);
        SetCommandTimeout(10000);
    }
    struct Cards {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> texts;
        static void onCard(unsigned long, void* obj, const char* text) {
            auto* self = static_cast<Cards*>(obj);
            std::lock_guard<std::mutex> g(self->m);
            self->texts.push_back(text);
            self->cv.notify_all();
        }
        bool wait() {
            std::unique_lock<std::mutex> g(m);
            return cv.wait_for(g, 5s, [&] { return !texts.empty(); });
        }
    };

    sim::Bench bench;
    unsigned long handle = 0;
    Lines lines;
};

TEST_F(StrixLog, ASwipeLogsItsLinkAndReportButNoCardData) {
    auto dev = std::make_shared<sim::swipe::SwipeHidDevice>(0x0019, "LOGSWIPE0001");
    bench.attachHid(dev);
    SetLogHandler(&Lines::handler, &lines, STRIX_LOG_DEBUG);
    handle = OpenDeviceEx("HID://LOGSWIPE0001");
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(lines.waitFor("strix: link open \"HID://LOGSWIPE0001\" (product 0019): open after"))
        << lines.text();
    Cards cards;
    OnDataReceivedEx(handle, &Cards::onCard, &cards);
    dev->swipe(sim::swipe::isoVisaCard());
    ASSERT_TRUE(cards.wait());
    EXPECT_TRUE(lines.waitFor("strix: card report, "));
    EXPECT_TRUE(lines.waitFor(" bytes: decoded"));
    // A command: its code, length, result and time.
    EXPECT_STRNE(SendCommandEx(handle, "0003"), "");
    EXPECT_TRUE(lines.waitFor("strix: command 00, 2 bytes: result 0, "));
    CloseDeviceEx(handle);
    handle = 0;
    EXPECT_TRUE(lines.waitFor("strix: link close"));

    const sim::swipe::SwipeCard card = sim::swipe::isoVisaCard();
    expectNothingSecret(lines, {"4111111111111111", "411111", "TESTER", card.track1, card.track2,
                                hexOfText("4111111111111111"), hexOfText("TESTER")});
}

TEST_F(StrixLog, TimeOutAndLossAreLinkEvents) {
    SetLogHandler(&Lines::handler, &lines, STRIX_LOG_INFO);
    sim::swipe::SerialSwipeReader mute(sim::swipe::swipeModel(0x0019), "LOGMUTE1",
                                       sim::swipe::LineFormat::Slip);
    mute.setAnswering(false);
    SetCommandTimeout(200);
    handle = OpenDeviceEx(mute.connectionString().c_str());
    ASSERT_NE(handle, 0u);
    EXPECT_STREQ(SendCommandEx(handle, "0003"), "");
    EXPECT_TRUE(lines.waitFor("strix: time-out: no answer to command 00 after "));
    EXPECT_EQ(lines.count("strix: command"), 0u) << "debug lines stay out at info level";
    mute.unplug();
    EXPECT_TRUE(lines.waitFor("strix: link lost")) << lines.text();
}

// ---- libtessera: one handler for all three ----

TEST(TesseraLog, OneHandlerCollectsTheLinesOfAllThreeLibraries) {
    Lines lines;
    ASSERT_TRUE(TESSERA::setLogHandler(
        TESSERA::LOG_LEVEL_Debug,
        [&lines](TESSERA::LogLevel level, const std::string& line) { lines.add(level, line); }));
    // libtessera's own line.
    std::vector<TESSERA::IDevice*> devices = TESSERA::CoreAPI::getDeviceList();
    TESSERA::CoreAPI::releaseDeviceList(devices);
    EXPECT_TRUE(lines.waitFor("tessera: listed ")) << lines.text();

    // The device libraries that libtessera loaded report to the same handler.
    sim::Bench bench;
    auto reader = std::make_shared<sim::orb::TcpOrbReader>();
    const std::string address = bench.serveTcp(reader).address();
    void* handle = ORBX_OpenDevice(TCP, address.c_str());
    ASSERT_NE(handle, reinterpret_cast<void*>(-1));
    ORBX_CloseDevice(handle);
    EXPECT_TRUE(lines.waitFor("orbdev: link close TCP"));
    EXPECT_EQ(OpenDeviceEx("SERIAL://PORT=/nonexistent/tty0"), 0u);
    EXPECT_TRUE(lines.waitFor("strix: link open \"SERIAL://PORT=/nonexistent/tty0\""));
    EXPECT_TRUE(lines.waitFor("failed after"));

    // From inside a handler the handler cannot be changed.
    bool changed = true;
    ASSERT_TRUE(TESSERA::setLogHandler(
        TESSERA::LOG_LEVEL_Debug, [&changed](TESSERA::LogLevel, const std::string&) {
            changed = TESSERA::setLogHandler(TESSERA::LOG_LEVEL_Off, nullptr);
        }));
    devices = TESSERA::CoreAPI::getDeviceList();
    EXPECT_FALSE(changed);

    // Off again: nothing more arrives, and nothing goes to standard error either.
    ASSERT_TRUE(TESSERA::setLogHandler(TESSERA::LOG_LEVEL_Off, nullptr));
    const size_t before = lines.all().size();
    testing::internal::CaptureStderr();
    handle = ORBX_OpenDevice(TCP, address.c_str());
    ORBX_CloseDevice(handle);
    devices = TESSERA::CoreAPI::getDeviceList();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lines.all().size(), before);
}

// Events of a device, for waiting on one.
class Events : public TESSERA::IEventSubscriber {
  public:
    void OnEvent(TESSERA::EventType type, TESSERA::IData data) override {
        std::lock_guard<std::mutex> g(m_);
        events_.emplace_back(type, data.StringValue);
        cv_.notify_all();
    }
    bool waitFor(TESSERA::EventType type, const std::string& text = "") {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, 10s, [&] {
            for (const auto& e : events_)
                if (e.first == type && e.second.find(text) != std::string::npos) return true;
            return false;
        });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<TESSERA::EventType, std::string>> events_;
};

// A transaction through libtessera's message-schema adapter with the log of all three
// libraries on: the card's number, holder and cryptogram pass through the libraries (as
// events and as the card-data answer), and none of it reaches the log.
TEST(TesseraLog, AMessageSchemaTransactionPutsNoCardDataIntoTheLog) {
    Lines lines;
    ASSERT_TRUE(TESSERA::setLogHandler(
        TESSERA::LOG_LEVEL_Debug,
        [&lines](TESSERA::LogLevel level, const std::string& line) { lines.add(level, line); }));
    sim::Bench bench;
    auto reader = std::make_shared<sim::orb::TcpOrbReader>();
    sim::orb::Card card;
    card.track1 = "%B4111111111111111^CARDHOLDER/TEST^2612101000000000?";
    card.track2 = ";4111111111111111=26121010000000000?";
    reader->reader().setCard(card);
    reader->reader().setStepDelay(sim::Millis(5));
    const std::string address = bench.serveTcp(reader).address();

    Events events;
    // Whatever ends the test, the device goes before the handler and the lines it fills.
    struct Release {
        TESSERA::IDevice* device = nullptr;
        ~Release() {
            TESSERA::CoreAPI::releaseDevice(device);
            TESSERA::setLogHandler(TESSERA::LOG_LEVEL_Off, nullptr);
        }
    } release;
    TESSERA::IDevice* device = TESSERA::CoreAPI::getDevice(TESSERA::ORB, TESSERA::TSR_TCP, address);
    ASSERT_NE(device, nullptr);
    release.device = device;
    device->subscribeAll(&events);
    ASSERT_TRUE(device->getDeviceControl()->open());
    TESSERA::ITransaction t;
    t.Amount = "12.34";
    t.PaymentMethods = TESSERA::PAYMENT_METHOD_MSR | TESSERA::PAYMENT_METHOD_CONTACT;
    t.EMVOnly = true;
    t.Timeout = 30;
    ASSERT_TRUE(device->startTransaction(t));
    ASSERT_TRUE(events.waitFor(TESSERA::EVENT_TYPE_AuthorizationRequest, "1A2B3C4D5E6F7081"));
    ASSERT_TRUE(device->sendAuthorization(
        TESSERA::IData(std::vector<unsigned char>{0x8A, 0x02, 0x30, 0x30})));
    ASSERT_TRUE(events.waitFor(TESSERA::EVENT_TYPE_TransactionStatus, "transaction_completed"));
    // The batch data the adapter asked for on its own: its answer has come (else it could be
    // taken for the answer to the request below, which asks for the same command).
    ASSERT_TRUE(events.waitFor(TESSERA::EVENT_TYPE_DeviceResponse, "8A023030"));
    // The card data, asked for as a host does after the transaction.
    const TESSERA::IResult r = device->getDeviceControl()->sendSync(
        TESSERA::IData(std::string("AA0081040101101084051010810101")));
    ASSERT_EQ(r.Status, TESSERA::STATUS_CODE_SUCCESS);
    ASSERT_NE(r.Data.StringValue.find(hexOfText("4111111111111111")), std::string::npos)
        << "the card data did pass through the libraries: " << r.Data.StringValue;
    TESSERA::CoreAPI::releaseDevice(device);
    release.device = nullptr;
    EXPECT_TRUE(lines.waitFor("orbdev: link close TCP"));
    ASSERT_TRUE(TESSERA::setLogHandler(TESSERA::LOG_LEVEL_Off, nullptr));

    // The log did follow the transaction: messages by kind and the events delivered.
    EXPECT_GT(lines.count("orbdev: received notification 0101 code 10080202"), 0u) << lines.text();
    EXPECT_GT(lines.count("orbdev: received response 1010 status 00000000"), 0u) << lines.text();
    EXPECT_GT(lines.count("tessera: event "), 0u) << lines.text();
    expectNothingSecret(lines,
                        {"4111111111111111", "411111", hexOfText("4111111111111111"), "CARDHOLDER",
                         hexOfText("CARDHOLDER"), "1A2B3C4D5E6F7081", "8A023030"});
}

// A handler being replaced while other threads log: each call finishes on the handler it
// started with, and once the switch has returned the old handler is never called again.
TEST(LogSwitch, ReplacingTheHandlerWaitsForCallsInProgress) {
    struct Slow {
        std::atomic<int> running{0};
        std::atomic<int> calls{0};
        std::atomic<int> afterRetired{0};
        std::atomic<bool> retired{false};
        static void handler(int, const char*, void* context) {
            auto* self = static_cast<Slow*>(context);
            ++self->running;
            ++self->calls;
            if (self->retired) ++self->afterRetired;
            std::this_thread::sleep_for(2ms);
            --self->running;
        }
    };
    Slow slow;
    Lines next;
    ORBX_SetLogHandler(&Slow::handler, &slow, ORBX_LOG_INFO);
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int i = 0; i < 3; ++i) {
        loggers.emplace_back([&] {
            // Each failed open logs one line.
            while (!stop) ORBX_CloseDevice(ORBX_OpenDevice(TCP, "tcp://127.0.0.1:1"));
        });
    }
    // The switch meets calls of the old handler in progress.
    ASSERT_TRUE(testsupport::waitUntil([&] { return slow.calls.load() >= 10; }));
    ORBX_SetLogHandler(&Lines::handler, &next, ORBX_LOG_INFO);
    slow.retired = true;
    EXPECT_EQ(slow.running.load(), 0) << "a call of the old handler outlived the switch";
    // Every logger goes on through the new handler for a while: the old one must see none of it.
    EXPECT_TRUE(testsupport::waitUntil([&] { return next.count("link open TCP") >= 30; }));
    stop = true;
    for (auto& t : loggers) t.join();
    ORBX_SetLogHandler(nullptr, nullptr, ORBX_LOG_OFF);
    EXPECT_EQ(slow.afterRetired.load(), 0);
    EXPECT_GT(next.count("link open TCP"), 0u);
}

}  // namespace
