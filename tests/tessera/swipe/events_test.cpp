// Swipes, notifications and connection changes as events, and the lifetime of subscribers
// while the library's threads deliver events.
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "swipe_fixture.h"

using namespace TESSERA;

namespace {

constexpr const char* kSerial = "B1111111111111AA";

TEST_F(SwipeAdapterTest, ASwipeGivesTheCardDataEventWithTheMaskedLine) {
    auto reader = attach(0x0019, kSerial);
    EventRecorder events;
    IDevice* device = openWithRecorder(kSerial, events);
    ASSERT_NE(device, nullptr);
    reader->swipe(sim::swipe::isoVisaCard());
    ASSERT_TRUE(events.waitFor(EVENT_TYPE_CardData, 1));
    const std::string line = events.of(EVENT_TYPE_CardData)[0];
    // The line is '|'-separated: it keeps only the first and last four digits of the number,
    // contains the serial, and has more than 20 separators.
    EXPECT_NE(line.find("|4111********1111|"), std::string::npos) << line;
    EXPECT_NE(line.find(kSerial), std::string::npos);
    EXPECT_EQ(line.find("4111111111111111"), std::string::npos) << "the account number is masked";
    EXPECT_GT(std::count(line.begin(), line.end(), '|'), 20);
    device->unsubscribeAll(nullptr);
}

TEST_F(SwipeAdapterTest, NotificationsBecomeTypedEvents) {
    auto reader = attach(0x0019, kSerial);
    EventRecorder events;
    IDevice* device = openWithRecorder(kSerial, events);
    ASSERT_NE(device, nullptr);
    // Status notifications are named from their data. A progress value with no name, an unknown
    // event, and data shorter than five bytes still give an event, but with empty text. For
    // 0x0304, the leading byte is dropped, so "00AB12" becomes "AB12".
    const struct {
        uint16_t id;
        std::string data;
        EventType type;
        std::string text;
    } cases[] = {
        {0x0300, "0300130000", EVENT_TYPE_TransactionStatus, "transaction_approved,0300130000"},
        {0x0300, "06002C0000", EVENT_TYPE_TransactionStatus, "transaction_completed,06002C0000"},
        {0x0300, "0A00000000", EVENT_TYPE_TransactionStatus, "card_swiped,0A00000000"},
        {0x0300, "0100000000", EVENT_TYPE_TransactionStatus, "card_inserted,0100000000"},
        {0x0300, "03003E0000", EVENT_TYPE_TransactionStatus, ""},  // progress 62
        {0x0300, "0B00000000", EVENT_TYPE_TransactionStatus, ""},  // unknown event
        {0x0300, "03001300", EVENT_TYPE_TransactionStatus, ""},    // four bytes
        {0x0301, hexOfText("INSERT, SWIPE OR TAP CARD"), EVENT_TYPE_DisplayMessage,
         "INSERT, SWIPE OR TAP CARD"},
        {0x0302, "0102", EVENT_TYPE_InputRequest, "0102"},
        {0x0303, "9F26083C8E5107A9126DF0", EVENT_TYPE_AuthorizationRequest,
         "9F26083C8E5107A9126DF0"},
        {0x0304, "00AB12", EVENT_TYPE_TransactionResult, "AB12"},
        {0x0305, "1234ABCD", EVENT_TYPE_PINBlock, "1234ABCD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.data);
        // Cleared for each case so that waitFor and of see only this notification's event.
        events.clear();
        reader->notify(c.id, bytesOf(c.data));
        ASSERT_TRUE(events.waitFor(c.type, 1));
        EXPECT_EQ(events.of(c.type), std::vector<std::string>{c.text});
    }
    // Other notifications give no event: only the marker sent after them arrives.
    events.clear();
    reader->notify(0x0310, {0x01});
    reader->notify(0x0200, {0x01});
    reader->notify(0x0305, {0xEE});
    // 0x0310 and 0x0200 have no mapping. The 0x0305 marker is awaited, then 200 ms more pass,
    // because callbacks run on their own threads and a stray event could land after the marker.
    ASSERT_TRUE(events.waitFor(EVENT_TYPE_PINBlock, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto all = events.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].text, "EE");
    device->unsubscribeAll(nullptr);
}

// A whole transaction as the reader runs it: every status notification is named, and the
// outcome arrives as a status and a result, approved, declined or cancelled.
TEST_F(SwipeAdapterTest, ATransactionReportsNamedStatusesAndItsOutcome) {
    auto reader = attach(0x0019, kSerial);
    // Sets the simulated reader's transaction pace to 5 ms.
    reader->core().setTransactionPaceMs(5);
    EventRecorder events;
    IDevice* device = openWithRecorder(kSerial, events);
    ASSERT_NE(device, nullptr);
    const struct {
        const char* name;
        std::function<bool()> answer;  // sent once the authorisation request arrived
        std::string outcome;
        std::string result;  // the result's TLV, its first byte dropped
    } cases[] = {
        {"approved", [&] { return device->sendAuthorization(IData(std::string("8A023030"))); },
         "transaction_approved,0300130000", "DFDF1A0100"},
        {"declined", [&] { return device->sendAuthorization(IData(std::string("8A023035"))); },
         "transaction_declined,0300140000", "DFDF1A0101"},
        {"cancelled", [&] { return device->cancelTransaction(); },
         "transaction_cancelled,0300150000", "DFDF1A0102"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        ITransaction transaction;
        transaction.Amount = "1.00";
        transaction.PaymentMethods = PAYMENT_METHOD_CONTACT;
        ASSERT_TRUE(device->startTransaction(transaction));
        // The library runs each callback on a thread of its own, so events of one transaction
        // may arrive in any order: compare them as sets.
        ASSERT_TRUE(events.waitFor(EVENT_TYPE_AuthorizationRequest, 1));
        // Before the answer there are exactly three statuses: card inserted and two progress
        // steps. They are sorted because the order they arrive in is not fixed.
        ASSERT_TRUE(events.waitFor(EVENT_TYPE_TransactionStatus, 3));
        ASSERT_TRUE(events.waitFor(EVENT_TYPE_DisplayMessage, 1));
        auto statuses = events.of(EVENT_TYPE_TransactionStatus);
        std::sort(statuses.begin(), statuses.end());
        EXPECT_EQ(statuses, (std::vector<std::string>{"card_inserted,0100000000",
                                                      "transaction_in_progress,0300010000",
                                                      "transaction_in_progress,0300020000"}));
        EXPECT_EQ(events.of(EVENT_TYPE_DisplayMessage),
                  std::vector<std::string>{"INSERT, SWIPE OR TAP CARD"});
        ASSERT_TRUE(c.answer());
        ASSERT_TRUE(events.waitFor(EVENT_TYPE_TransactionResult, 1));
        // Four statuses means the three earlier ones plus exactly one outcome.
        ASSERT_TRUE(events.waitFor(EVENT_TYPE_TransactionStatus, 4));
        statuses = events.of(EVENT_TYPE_TransactionStatus);
        EXPECT_EQ(statuses.size(), 4u);
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), c.outcome), statuses.end());
        // The result's TLV (its leading byte dropped) names the outcome in DFDF1A: 00 approved,
        // 01 declined, 02 cancelled.
        const std::string result = events.of(EVENT_TYPE_TransactionResult)[0];
        // The first ten hex characters are tag DFDF1A, length 01 and the outcome byte.
        EXPECT_EQ(result.substr(0, 10), c.result) << result;
    }
    device->unsubscribeAll(nullptr);
}

TEST_F(SwipeAdapterTest, UnplugAndCloseReportTheirStatesOnce) {
    auto reader = attach(0x0019, kSerial);
    EventRecorder events;
    IDevice* device = openWithRecorder(kSerial, events);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(events.of(EVENT_TYPE_ConnectionState),
              (std::vector<std::string>{"connecting", "connected"}));
    // Opening a device that is already open succeeds and adds no connection events.
    EXPECT_TRUE(device->getDeviceControl()->open()) << "already open";
    EXPECT_EQ(events.of(EVENT_TYPE_ConnectionState).size(), 2u);

    events.clear();
    reader->unplug();
    ASSERT_TRUE(events.waitFor(EVENT_TYPE_ConnectionState, 1));
    // The extra 300 ms would reveal a second disconnected event.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(events.of(EVENT_TYPE_ConnectionState), std::vector<std::string>{"disconnected"});
    EXPECT_EQ(device->getConnectionState(), CONNECTION_STATE_Disconnected);

    // Plugged in again, the reader opens again (the lost handle is closed first).
    events.clear();
    // Plugs the same simulated reader back in.
    bench.attachHid(reader);
    EXPECT_TRUE(device->getDeviceControl()->open());
    EXPECT_EQ(device->getConnectionState(), CONNECTION_STATE_Connected);
    EXPECT_EQ(device->getDeviceInfo().Serial, kSerial);

    events.clear();
    // The two states are read right after dispose with no wait, so they must have been delivered
    // before dispose returns.
    device->dispose();
    EXPECT_EQ(events.of(EVENT_TYPE_ConnectionState),
              (std::vector<std::string>{"disconnecting", "disconnected"}));
    EXPECT_EQ(device->getConnectionState(), CONNECTION_STATE_Disconnected);
    device->unsubscribeAll(nullptr);
}

TEST_F(SwipeAdapterTest, OnlyTheLatestSubscriberHearsEvents) {
    auto reader = attach(0x0019, kSerial);
    EventRecorder first, second;
    IDevice* device = openWithRecorder(kSerial, first);
    ASSERT_NE(device, nullptr);
    // A second subscribeAll replaces the first subscriber instead of adding to it.
    EXPECT_TRUE(device->subscribeAll(&second));
    reader->notify(0x0305, {0x01});
    ASSERT_TRUE(second.waitFor(EVENT_TYPE_PINBlock, 1));
    EXPECT_TRUE(first.of(EVENT_TYPE_PINBlock).empty());
    EXPECT_TRUE(device->unsubscribeAll(&first)) << "clears whatever the argument";
    reader->notify(0x0305, {0x02});
    // drain and the sleep give a late delivery to second time to show up before the count.
    reader->core().drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(second.of(EVENT_TYPE_PINBlock).size(), 1u);
}

// A subscriber that takes its time and notes every call that starts or runs after it was
// told it is gone.
class SlowSubscriber : public IEventSubscriber {
  public:
    // late counts each call that starts, or is still running after its 3 ms sleep, once gone is
    // set; running counts the calls in progress.
    void OnEvent(EventType, IData) override {
        if (gone.load()) late.fetch_add(1);
        running.fetch_add(1);
        calls.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        if (gone.load()) late.fetch_add(1);
        running.fetch_sub(1);
    }
    std::atomic<bool> gone{false};
    std::atomic<int> running{0};
    std::atomic<int> calls{0};
    std::atomic<int> late{0};
};

// subscribeAll and unsubscribeAll must not return while a call on the old subscriber is running,
// and no call may start after they return. The running and late counts catch both cases, and the
// delete then makes any stray call touch freed memory.
TEST_F(SwipeAdapterTest, NoCallOnAnOldSubscriberOnceItIsReplacedOrRemoved) {
    auto reader = attach(0x0019, kSerial);
    reader->core().setNotificationChunkSize(256);
    EventRecorder opened;
    IDevice* device = openWithRecorder(kSerial, opened);
    ASSERT_NE(device, nullptr);
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "removed");
        auto* old = new SlowSubscriber();
        EventRecorder successor;
        device->subscribeAll(old);
        std::atomic<bool> stop{false};
        std::thread burst([&] {
            // Each step sends a swipe and a PIN-block notification 500 µs apart; stop ends the
            // burst early.
            for (int i = 0; i < 400 && !stop.load(); ++i) {
                reader->swipe(sim::swipe::isoVisaCard());
                reader->notify(0x0305, {static_cast<uint8_t>(i)});
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        // Wait until calls overlap, then let go of the subscriber in the middle of the burst.
        for (int i = 0; i < 500 && old->calls.load() < 20; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // At least 20 calls before letting go makes it likely that calls are in flight at the
        // moment of replacement.
        EXPECT_GE(old->calls.load(), 20);
        if (replace) {
            device->subscribeAll(&successor);
        } else {
            device->unsubscribeAll(old);
        }
        // Checked immediately after the call returns, before any sleep.
        EXPECT_EQ(old->running.load(), 0) << "a call was still running";
        old->gone.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(old->late.load(), 0) << "a call started after the subscriber was let go";
        delete old;  // a late call now would touch freed memory
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.store(true);
        burst.join();
        reader->core().drain();
        // The successor still hears the rest of the burst.
        if (replace) {
            EXPECT_GT(successor.all().size(), 0u);
        }
        device->unsubscribeAll(nullptr);
    }
}

// Unsubscribes from inside its own OnEvent (several threads may do so at once).
class SelfRemovingSubscriber : public IEventSubscriber {
  public:
    explicit SelfRemovingSubscriber(IDevice* device) : device_(device) {}
    // Acts only on PIN-block events. It sleeps 5 ms so that several calls overlap, then
    // unsubscribes itself. unsubscribed counts the calls that came back from unsubscribeAll.
    void OnEvent(EventType type, IData) override {
        if (type != EVENT_TYPE_PINBlock) return;
        calls.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        device_->unsubscribeAll(this);
        unsubscribed.fetch_add(1);
    }
    std::atomic<int> calls{0};
    std::atomic<int> unsubscribed{0};

  private:
    IDevice* device_;
};

TEST_F(SwipeAdapterTest, ASubscriberMayUnsubscribeFromItsOwnEvent) {
    auto reader = attach(0x0019, kSerial);
    EventRecorder opened;
    IDevice* device = openWithRecorder(kSerial, opened);
    ASSERT_NE(device, nullptr);
    SelfRemovingSubscriber subscriber(device);
    device->subscribeAll(&subscriber);
    // Eight notifications, whose callbacks may run at the same time.
    for (uint8_t i = 0; i < 8; ++i) reader->notify(0x0305, {i});
    reader->core().drain();
    // Waits up to 250 × 20 ms = 5 s, until there is at least one call and every call has finished
    // unsubscribing. An unsubscribe that waited for its own call would keep the two counts apart.
    for (int i = 0; i < 250 && (subscriber.calls.load() == 0 ||
                                subscriber.unsubscribed.load() < subscriber.calls.load());
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(subscriber.calls.load(), 1);
    EXPECT_EQ(subscriber.unsubscribed.load(), subscriber.calls.load()) << "an unsubscribe hangs";
    const int calls = subscriber.calls.load();
    // After the unsubscribe, a new notification must bring no further call.
    reader->notify(0x0305, {0xFF});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(subscriber.calls.load(), calls);
}

}  // namespace
