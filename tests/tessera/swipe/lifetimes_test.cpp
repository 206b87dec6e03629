// A careless application and a swipe reader: the device released from inside its own events
// (it must go once the running delivery has returned, and nothing may touch it afterwards; under
// the address sanitizer a late touch fails the run), a slow handler that must still get the
// reader's events one at a time and in the reader's order, and a blocked handler that close and
// release must not wait for.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "BlockingSubscriber.h"
#include "ProcessCounts.h"
#include "swipe_fixture.h"

using namespace TESSERA;

namespace {

constexpr const char* kSerial = "B2222222222222AA";

// Releases its device from inside the first event of one type (and text, when given).
class ReleasingSubscriber : public IEventSubscriber {
  public:
    ReleasingSubscriber(EventType type, std::string text) : type_(type), text_(std::move(text)) {}

    void OnEvent(EventType type, IData data) override {
        if (type != type_ || (!text_.empty() && data.StringValue != text_)) return;
        IDevice* device;
        {
            std::lock_guard<std::mutex> g(lock_);
            device = device_;
            device_ = nullptr;
        }
        if (device == nullptr) return;
        CoreAPI::releaseDevice(device);
        std::lock_guard<std::mutex> g(lock_);
        released_ = true;
        done_.notify_all();
    }
    void watch(IDevice* device) {
        std::lock_guard<std::mutex> g(lock_);
        device_ = device;
    }
    bool waitReleased() {
        std::unique_lock<std::mutex> g(lock_);
        return done_.wait_for(g, std::chrono::seconds(5), [&] { return released_; });
    }

  private:
    const EventType type_;
    const std::string text_;
    std::mutex lock_;
    std::condition_variable done_;
    IDevice* device_ = nullptr;
    bool released_ = false;
};

TEST_F(SwipeAdapterTest, ReleasedFromInsideItsOwnEvent) {
    const struct {
        const char* name;
        EventType type;
        std::string text;
        std::function<void(sim::swipe::SwipeHidDevice&)> trigger;
    } cases[] = {
        {"a notification", EVENT_TYPE_PINBlock, "",
         [](sim::swipe::SwipeHidDevice& r) {
             r.notify(0x0305, {0x12, 0x34});
         }},
        {"a card swipe", EVENT_TYPE_CardData, "",
         [](sim::swipe::SwipeHidDevice& r) { r.swipe(sim::swipe::isoVisaCard()); }},
        {"disconnected after an unplug", EVENT_TYPE_ConnectionState, "disconnected",
         [](sim::swipe::SwipeHidDevice& r) { r.unplug(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = attach(0x0019, kSerial);
        ReleasingSubscriber subscriber(c.type, c.text);
        IDevice* device = listed(std::string("HID://") + kSerial);
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->getDeviceControl()->open());
        subscriber.watch(device);
        device->subscribeAll(&subscriber);
        c.trigger(*reader);
        ASSERT_TRUE(subscriber.waitReleased());
        // The address is listed again as a new, closed device that opens.
        reader->unplug();
        bench.attachHid(reader);
        IDevice* again = listed(std::string("HID://") + kSerial);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->getConnectionState(), CONNECTION_STATE_Disconnected);
        EXPECT_TRUE(again->getDeviceControl()->open());
        std::vector<IDevice*> devices = CoreAPI::getDeviceList(SWR);
        CoreAPI::releaseDeviceList(devices);
        reader->unplug();
    }
}

}  // namespace

namespace {

// A slow application handler: records the events in arrival order and how many calls ran at
// once.
class SlowSubscriber : public IEventSubscriber {
  public:
    void OnEvent(EventType type, IData data) override {
        if (type != EVENT_TYPE_TransactionStatus && type != EVENT_TYPE_TransactionResult &&
            type != EVENT_TYPE_PINBlock) {
            return;
        }
        const int now = ++inside_;
        int seen = most_.load();
        while (now > seen && !most_.compare_exchange_weak(seen, now)) {
        }
        // The application takes its time (a database, a display): later events must wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(texts().empty() ? 50 : 5));
        --inside_;
        std::lock_guard<std::mutex> g(lock_);
        texts_.push_back(data.StringValue);
        arrived_.notify_all();
    }
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> g(lock_);
        return arrived_.wait_for(g, std::chrono::seconds(10), [&] { return texts_.size() >= n; });
    }
    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> g(lock_);
        return texts_;
    }
    int most() const { return most_.load(); }

  private:
    std::atomic<int> inside_{0};
    std::atomic<int> most_{0};
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<std::string> texts_;
};

TEST_F(SwipeAdapterTest, EventsOfOneReaderArriveOneAtATimeInTheReadersOrder) {
    auto reader = attach(0x0019, kSerial);
    SlowSubscriber subscriber;
    IDevice* device = listed(std::string("HID://") + kSerial);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->getDeviceControl()->open());
    device->subscribeAll(&subscriber);
    std::vector<std::string> expected = {"transaction_approved,0300130000", "AB12"};
    reader->notify(0x0300, bytesOf("0300130000"));
    reader->notify(0x0304, bytesOf("00AB12"));
    for (int i = 0; i < 30; ++i) {
        const std::vector<uint8_t> sequence = {static_cast<uint8_t>(i)};
        reader->notify(0x0305, sequence);
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", i);
        expected.push_back(hex);
    }
    ASSERT_TRUE(subscriber.waitFor(expected.size()));
    EXPECT_EQ(subscriber.texts(), expected);
    EXPECT_EQ(subscriber.most(), 1) << "calls of one device ran at the same time";
    device->unsubscribeAll(nullptr);
}

}  // namespace

namespace {

// The application's thread closes, and later releases, the device while the subscriber is
// blocked in OnEvent (waiting, say, for a lock that thread holds): neither call waits for it.
// Once close has returned no further event of that connection starts; a device released while
// its OnEvent runs is destroyed only after that OnEvent has returned, and then its threads are
// gone.
TEST_F(SwipeAdapterTest, CloseAndReleaseDoNotWaitForABlockedSubscriber) {
    auto reader = attach(0x0019, kSerial);
    IDevice* device = listed(std::string("HID://") + kSerial);
    ASSERT_NE(device, nullptr);
    IDeviceControl* control = device->getDeviceControl();
    ASSERT_TRUE(control->open());
    ASSERT_TRUE(control->close());
    const int threads = testsupport::steadyCount(testsupport::runningThreads);

    testsupport::BlockingSubscriber subscriber;
    subscriber.arm(EVENT_TYPE_PINBlock, "01", nullptr);
    device->subscribeAll(&subscriber);
    ASSERT_TRUE(control->open());
    // A flood behind the blocked event (what of it reaches the device is dropped at close).
    for (int i = 1; i <= 3000; ++i) reader->notify(0x0305, {static_cast<uint8_t>(i == 1 ? 1 : 3)});
    ASSERT_TRUE(subscriber.waitBlocked());
    EXPECT_TRUE(subscriber.returnsWhileBlocked([&] { control->close(); }));
    subscriber.letGo();
    ASSERT_TRUE(subscriber.waitReturned());
    // Opened again: the next event of the reader follows the blocked one directly.
    ASSERT_TRUE(control->open());
    reader->notify(0x0305, {0xEE});
    ASSERT_TRUE(subscriber.waitFor(EVENT_TYPE_PINBlock, "EE"));
    EXPECT_EQ(subscriber.texts(EVENT_TYPE_PINBlock), (std::vector<std::string>{"01", "EE"}));

    subscriber.arm(EVENT_TYPE_PINBlock, "02", device);
    for (int i = 2; i <= 3000; ++i) reader->notify(0x0305, {static_cast<uint8_t>(i == 2 ? 2 : 3)});
    ASSERT_TRUE(subscriber.waitBlocked());
    EXPECT_TRUE(subscriber.returnsWhileBlocked([&] { CoreAPI::releaseDevice(device); }));
    subscriber.letGo();
    ASSERT_TRUE(subscriber.waitReturned());
    EXPECT_EQ(subscriber.stateAfter(), CONNECTION_STATE_Disconnected);
    EXPECT_LE(testsupport::settledCount(threads, testsupport::runningThreads), threads);
    EXPECT_EQ(subscriber.texts(EVENT_TYPE_PINBlock), (std::vector<std::string>{"01", "EE", "02"}));
}

}  // namespace
