// The one subscriber of a message-schema device: replaced, cleared from another thread during a
// burst of events (the old one is never called again once that returned, so it can be deleted),
// cleared from inside its own OnEvent, and one that throws.
#include <atomic>

#include "AsterTestSupport.h"

using namespace astertest;

namespace {

const Bytes kMarker = sim::orb::buildNotification(0x7F7F, 0, 0x7F7F7F7F, {});

class AsterSubscriber : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = std::make_unique<SimReader>(Link::Tcp);
        device = sim->device();
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->getDeviceControl()->open());
        ASSERT_TRUE(sim->waitHost());
    }
    void TearDown() override {
        // The tests' subscribers are gone by now: the close must not report to them.
        if (device != nullptr) device->unsubscribeAll(nullptr);
        CoreAPI::releaseDevice(device);
        sim.reset();
    }
    // Sends the marker and waits until `recorder` (subscribed) has it: everything the reader
    // sent before has been decoded.
    bool drained(Recorder& recorder) {
        sim->reader().sendRaw(kMarker);
        const std::string marker = hexOf(kMarker);
        return recorder.waitFor(EVENT_TYPE_DeviceNotification, &marker);
    }

    std::unique_ptr<SimReader> sim;
    IDevice* device = nullptr;
};

// Counts its calls in counters that outlive it; slow enough that calls overlap the test thread.
class CountingSubscriber : public IEventSubscriber {
  public:
    CountingSubscriber(std::atomic<int>& calls, std::atomic<int>& inside)
        : calls_(calls), inside_(inside) {}
    ~CountingSubscriber() override = default;
    void OnEvent(EventType, IData) override {
        ++inside_;
        ++calls_;
        std::this_thread::sleep_for(200us);
        --inside_;
    }

  private:
    std::atomic<int>& calls_;
    std::atomic<int>& inside_;
};

// Clears the device's subscriber when it goes out of scope. Declared after a test's own
// subscribers, it runs before they are destroyed: the reader may still be sending then.
struct UnsubscribeOnExit {
    IDevice* device;
    ~UnsubscribeOnExit() { device->unsubscribeAll(nullptr); }
};

}  // namespace

TEST_F(AsterSubscriber, OnlyTheCurrentSubscriberIsCalled) {
    Recorder first, second;
    UnsubscribeOnExit guard{device};
    EXPECT_TRUE(device->subscribeAll(&first));
    sim->reader().notify(0x0101, 0x10010200);
    ASSERT_TRUE(drained(first));
    EXPECT_TRUE(device->subscribeAll(&second));
    sim->reader().notify(0x0101, 0x10010300);
    ASSERT_TRUE(drained(second));
    EXPECT_EQ(first.texts(EVENT_TYPE_TransactionStatus), std::vector<std::string>{"card_inserted"});
    EXPECT_EQ(second.texts(EVENT_TYPE_TransactionStatus), std::vector<std::string>{"card_removed"});

    // Cleared whatever the argument; the reader's fetch requests are still answered.
    EXPECT_TRUE(device->unsubscribeAll(&first));
    sim->reader().notify(0x0101, 0x10080201);
    ASSERT_TRUE(sim->reader().waitForCommand(0x1010, 1, 5000ms));
    EXPECT_TRUE(device->subscribeAll(&second));
    ASSERT_TRUE(drained(second));
    EXPECT_EQ(second.texts(EVENT_TYPE_TransactionStatus), std::vector<std::string>{"card_removed"});
}

TEST_F(AsterSubscriber, UnsubscribingDuringABurstLeavesNoCallBehind) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> calls{0}, inside{0};
        auto* subscriber = new CountingSubscriber(calls, inside);
        device->subscribeAll(subscriber);
        for (int i = 0; i < 300; ++i) sim->reader().notify(0x0101, 0x10010200);
        // Unsubscribe while the burst is being delivered.
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (calls.load() < 20 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_GE(calls.load(), 20);
        device->unsubscribeAll(subscriber);
        // Returned: no call runs now, none starts later, so the subscriber can go.
        EXPECT_EQ(inside.load(), 0);
        const int seen = calls.load();
        delete subscriber;
        Recorder after;
        device->subscribeAll(&after);
        ASSERT_TRUE(drained(after));
        EXPECT_EQ(calls.load(), seen);
        device->unsubscribeAll(nullptr);
    }
}

TEST_F(AsterSubscriber, ASubscriberMayUnsubscribeFromInsideOnEvent) {
    struct Leaving : IEventSubscriber {
        IDevice* device = nullptr;
        std::atomic<int> calls{0};
        std::atomic<bool> left{false};
        void OnEvent(EventType, IData) override {
            ++calls;
            device->unsubscribeAll(this);
            left = true;
        }
    } leaving;
    leaving.device = device;
    device->subscribeAll(&leaving);
    sim->reader().notify(0x0101, 0x10010200);
    sim->reader().notify(0x0101, 0x10010300);
    Recorder after;
    UnsubscribeOnExit guard{device};
    // The first event returned (no deadlock) and the second found no subscriber.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!leaving.left && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(leaving.left);
    device->subscribeAll(&after);
    ASSERT_TRUE(drained(after));
    EXPECT_EQ(leaving.calls.load(), 1);
}

TEST_F(AsterSubscriber, AThrowingSubscriberDoesNotStopTheDecoder) {
    struct Throwing : IEventSubscriber {
        std::atomic<int> calls{0};
        std::mutex m;
        std::condition_variable called;
        void OnEvent(EventType, IData) override {
            {
                std::lock_guard<std::mutex> g(m);
                ++calls;
                called.notify_all();
            }
            if (calls % 2 == 0) throw new std::runtime_error("from the application");
            throw std::logic_error("from the application");
        }
        bool waitCalls(int n) {
            std::unique_lock<std::mutex> g(m);
            return called.wait_for(g, 5s, [&] { return calls >= n; });
        }
    } throwing;
    device->subscribeAll(&throwing);
    // Both events of the message reach it, and the fetch after the first is still sent.
    sim->reader().notify(0x0105, 0x10020201);
    sim->reader().notify(0x0101, 0x10080201);
    ASSERT_TRUE(sim->reader().waitForCommand(0x1010, 1, 5000ms));
    // Events reach the subscriber on the device's delivery thread, possibly after the fetch.
    ASSERT_TRUE(throwing.waitCalls(4));
    Recorder after;
    UnsubscribeOnExit guard{device};
    device->subscribeAll(&after);
    ASSERT_TRUE(drained(after));
    EXPECT_GE(throwing.calls.load(), 4);  // two events, then the raw one of the second message
    // The connection is intact.
    EXPECT_EQ(device->getConnectionState(), CONNECTION_STATE_Connected);
    EXPECT_EQ(device->getDeviceControl()
                  ->sendSync(IData(hexOf(sim::orb::buildCommand(0x1010, 1, {{0x81, {0x01}}}))))
                  .Status,
              STATUS_CODE_SUCCESS);
}

namespace {

// Eight application threads each subscribe a subscriber of their own and unsubscribe, over and
// over, while the reader keeps sending: a subscriber is never called once its thread's
// unsubscribeAll has returned (until it subscribes again), so each may be destroyed as soon as
// its thread is done. Run under the thread sanitizer as well.
TEST_F(AsterSubscriber, ManyThreadsSubscribeAndUnsubscribeWhileEventsFlow) {
    std::atomic<int> delivered{0};
    struct Own : IEventSubscriber {
        explicit Own(std::atomic<int>& delivered) : delivered(delivered) {}
        std::atomic<int>& delivered;
        std::atomic<bool> live{false};
        std::atomic<int> late{0};
        void OnEvent(EventType, IData) override {
            ++delivered;
            if (!live) ++late;
        }
    };
    std::atomic<bool> flowing{true};
    const Bytes note = sim::orb::buildNotification(0x7F7E, 1, 0x7F7E7F7E, {});
    std::thread sender([&] {
        for (int i = 0; i < 20000 && flowing; ++i) sim->reader().sendRaw(note);
    });
    std::vector<std::unique_ptr<Own>> subscribers;
    for (int t = 0; t < 8; ++t) subscribers.push_back(std::make_unique<Own>(delivered));
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([this, &delivered, own = subscribers[t].get()] {
            // Until events went through the subscribers while the threads were at it.
            for (int i = 0; i < 200 || (delivered < 200 && i < 200000); ++i) {
                own->live = true;
                device->subscribeAll(own);
                std::this_thread::yield();
                device->unsubscribeAll(own);
                own->live = false;
            }
        });
    }
    for (std::thread& w : workers) w.join();
    flowing = false;
    sender.join();
    for (auto& own : subscribers) EXPECT_EQ(own->late.load(), 0);
    EXPECT_GE(delivered.load(), 200) << "too few events reached the subscribers";
    // Freed while the reader may still be sending: nothing reaches them any more.
    subscribers.clear();
    Recorder after;
    UnsubscribeOnExit guard{device};
    device->subscribeAll(&after);
    // Behind what the reader still had to send.
    sim->reader().sendRaw(kMarker);
    const std::string marker = hexOf(kMarker);
    ASSERT_TRUE(after.waitFor(EVENT_TYPE_DeviceNotification, &marker, 60000ms));
}

}  // namespace
