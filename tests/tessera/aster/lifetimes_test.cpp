// A careless application's use of a message-schema reader's lifetime: the device released from
// inside its own events, opened and closed from several threads, and closed and released while
// its subscriber is blocked. The device must go once the running delivery has returned, and
// nothing may touch it afterwards (under the address sanitizer a late touch fails the run).
#include <functional>

#include "AsterTestSupport.h"
#include "BlockingSubscriber.h"

using namespace astertest;

namespace {

// Releases its device (or does another action to it) from inside the first event of one type
// and text.
class ReleasingSubscriber : public IEventSubscriber {
  public:
    ReleasingSubscriber(EventType type, std::string text,
                        std::function<void(IDevice*)> action = CoreAPI::releaseDevice)
        : type_(type), text_(std::move(text)), action_(std::move(action)) {}

    void OnEvent(EventType type, IData data) override {
        if (type != type_ || data.StringValue != text_) return;
        IDevice* device;
        {
            std::lock_guard<std::mutex> g(lock_);
            device = device_;
            device_ = nullptr;
        }
        if (device == nullptr) return;
        action_(device);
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
        return done_.wait_for(g, 5s, [&] { return released_; });
    }

  private:
    const EventType type_;
    const std::string text_;
    const std::function<void(IDevice*)> action_;
    std::mutex lock_;
    std::condition_variable done_;
    IDevice* device_ = nullptr;
    bool released_ = false;
};

TEST(AsterLifetimes, ReleasedFromInsideItsOwnEvent) {
    const struct {
        const char* name;
        EventType type;
        std::string text;
        std::function<void(SimReader&)> trigger;
    } cases[] = {
        // The decoder raises more events after this one from the same message.
        {"a transaction status", EVENT_TYPE_TransactionStatus, "card_inserted",
         [](SimReader& s) { s.reader().notify(0x0101, 0x10010200); }},
        // A loss closes the connection from inside the report and reports again after it.
        {"disconnecting after a loss", EVENT_TYPE_ConnectionState, "disconnecting",
         [](SimReader& s) { s.unplug(); }},
        {"disconnected after a loss", EVENT_TYPE_ConnectionState, "disconnected",
         [](SimReader& s) { s.unplug(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimReader sim(Link::Tcp);
        IDevice* device = sim.device();
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->getDeviceControl()->open());
        ASSERT_TRUE(sim.waitHost());
        ReleasingSubscriber subscriber(c.type, c.text);
        subscriber.watch(device);
        device->subscribeAll(&subscriber);
        c.trigger(sim);
        ASSERT_TRUE(subscriber.waitReleased());
        // The address gives a new device, which opens while the reader is there.
        if (std::string(c.name).find("loss") != std::string::npos) continue;
        IDevice* again = sim.device();
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(again->getDeviceControl()->open());
        CoreAPI::releaseDevice(again);
    }
}

}  // namespace

namespace {

// Four application threads open and close one device at once: the opens and closes of one
// device are serialised, so no connection is left open behind the device's back (a leaked
// socket, descriptor or thread; on USB a reader kept open locks every later open out).
// Closing and opening again from inside an event (on the device's delivery thread): neither
// waits for the OnEvent it runs in, and the reopened connection delivers.
TEST(AsterLifetimes, ClosedAndReopenedFromInsideItsOwnEvent) {
    SimReader sim(Link::Tcp);
    IDevice* device = sim.device();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->getDeviceControl()->open());
    ASSERT_TRUE(sim.waitHost());
    bool closed = false, opened = false;
    ReleasingSubscriber subscriber(EVENT_TYPE_TransactionStatus, "card_inserted", [&](IDevice* d) {
        closed = d->getDeviceControl()->close();
        opened = d->getDeviceControl()->open();
    });
    subscriber.watch(device);
    device->subscribeAll(&subscriber);
    sim.reader().notify(0x0101, 0x10010200);
    ASSERT_TRUE(subscriber.waitReleased());
    EXPECT_TRUE(closed);
    EXPECT_TRUE(opened);
    ASSERT_TRUE(sim.waitHost());
    Recorder recorder;
    device->subscribeAll(&recorder);
    sim.reader().notify(0x0101, 0x10010200);
    const std::string inserted = "card_inserted";
    EXPECT_TRUE(recorder.waitFor(EVENT_TYPE_TransactionStatus, &inserted));
    device->unsubscribeAll(&recorder);
    CoreAPI::releaseDevice(device);
}

TEST(AsterLifetimes, ConcurrentOpenAndCloseLeaveNothingBehind) {
    for (Link kind : {Link::Tcp, Link::Usb}) {
        SCOPED_TRACE(kind == Link::Tcp ? "tcp" : "usb");
        SimReader sim(kind);
        IDevice* device = sim.device();
        ASSERT_NE(device, nullptr);
        IDeviceControl* control = device->getDeviceControl();
        // Warm-up: whatever the first open starts for good is in the baseline.
        ASSERT_TRUE(control->open());
        ASSERT_TRUE(control->close());
        const int descriptors = testsupport::steadyCount(testsupport::openDescriptors);
        const int threads = testsupport::steadyCount(testsupport::runningThreads);
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t) {
            workers.emplace_back([control] {
                for (int i = 0; i < 25; ++i) {
                    control->open();
                    control->close();
                }
            });
        }
        for (std::thread& w : workers) w.join();
        control->close();
        EXPECT_LE(testsupport::settledCount(descriptors, testsupport::openDescriptors),
                  descriptors);
        EXPECT_LE(testsupport::settledCount(threads, testsupport::runningThreads), threads);
        // A later open works while the reader is there.
        EXPECT_TRUE(control->open());
        CoreAPI::releaseDevice(device);
    }
}

}  // namespace

namespace {

// The application's thread closes, and later releases, the device while the subscriber is
// blocked in OnEvent (waiting, say, for a lock that thread holds): neither call waits for it.
// Once close has returned no further event of that connection starts; a device released while
// its OnEvent runs is destroyed only after that OnEvent has returned, and then its threads are
// gone.
TEST(AsterLifetimes, CloseAndReleaseDoNotWaitForABlockedSubscriber) {
    SimReader sim(Link::Tcp);
    IDevice* device = sim.device();
    ASSERT_NE(device, nullptr);
    IDeviceControl* control = device->getDeviceControl();
    ASSERT_TRUE(control->open());
    ASSERT_TRUE(control->close());
    const int threads = testsupport::steadyCount(testsupport::runningThreads);
    // Notifications the decoder passes on as they are (their hex text), numbered.
    const auto note = [](std::uint16_t n) {
        return sim::orb::buildNotification(0x7F7F, n, 0x7F7F7F7F, {});
    };
    const auto sent = [&](testsupport::BlockingSubscriber& s) {
        std::vector<std::string> ours;
        for (const std::string& text : s.texts(EVENT_TYPE_DeviceNotification)) {
            for (std::uint16_t n : {1, 2, 99}) {
                if (text == hexOf(note(n))) ours.push_back(std::to_string(n));
            }
        }
        return ours;
    };

    // The flood in one piece, so that the simulator takes it whole before the host closes: what
    // it has not sent then is dropped with the line and cannot reach the next connection.
    Bytes flood;
    for (int i = 0; i < 3000; ++i) {
        const Bytes one = note(2);
        flood.insert(flood.end(), one.begin(), one.end());
    }

    testsupport::BlockingSubscriber subscriber;
    subscriber.arm(EVENT_TYPE_DeviceNotification, hexOf(note(1)), nullptr);
    device->subscribeAll(&subscriber);
    ASSERT_TRUE(control->open());
    ASSERT_TRUE(sim.waitHost());
    sim.reader().sendRaw(note(1));
    // More than the device keeps for a blocked subscriber: the library's thread is held back.
    sim.reader().sendRaw(flood);
    ASSERT_TRUE(subscriber.waitBlocked());
    EXPECT_TRUE(subscriber.returnsWhileBlocked([&] { control->close(); }));
    subscriber.letGo();
    ASSERT_TRUE(subscriber.waitReturned());
    // The simulator has seen the line go (and dropped what it had not sent on it).
    ASSERT_TRUE(sim.linked.tcp()->waitDisconnected(5s));
    // Opened again: the next event of the reader follows the blocked one directly.
    ASSERT_TRUE(control->open());
    ASSERT_TRUE(sim.waitHost());
    sim.reader().sendRaw(note(99));
    ASSERT_TRUE(subscriber.waitFor(EVENT_TYPE_DeviceNotification, hexOf(note(99))));
    EXPECT_EQ(sent(subscriber), (std::vector<std::string>{"1", "99"}));

    subscriber.arm(EVENT_TYPE_DeviceNotification, hexOf(note(1)), device);
    sim.reader().sendRaw(note(1));
    // More than the device keeps for a blocked subscriber: the library's thread is held back.
    sim.reader().sendRaw(flood);
    ASSERT_TRUE(subscriber.waitBlocked());
    EXPECT_TRUE(subscriber.returnsWhileBlocked([&] { CoreAPI::releaseDevice(device); }));
    subscriber.letGo();
    ASSERT_TRUE(subscriber.waitReturned());
    EXPECT_EQ(subscriber.stateAfter(), CONNECTION_STATE_Disconnected);
    EXPECT_LE(testsupport::settledCount(threads, testsupport::runningThreads), threads);
    EXPECT_EQ(sent(subscriber), (std::vector<std::string>{"1", "99", "1"}));
}

}  // namespace
