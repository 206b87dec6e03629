#include "family/EventDelivery.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "family/SubscriberSlot.h"

namespace TESSERA {

namespace {

struct Item {
    EventType type;
    IData data;
    std::size_t bytes;
};

std::size_t sizeOf(const IData& data) {
    return data.StringValue.size() + data.ByteArray.size();
}

}  // namespace

struct EventDelivery::State {
    std::mutex m;
    std::condition_variable work;   // for the delivery thread: an event queued, or stop
    std::condition_variable space;  // for held-back posts: room in the queue, or no connection
    std::deque<Item> queue;
    std::size_t bytes = 0;
    std::uint64_t connection = 0;  // counts endConnection(): a post held across one is dropped
    bool accepting = true;
    bool stopped = false;
    bool delivering = false;  // the delivery thread is calling the subscriber
    bool idle = false;        // the delivery thread waits for work
    int heldBack = 0;         // posts waiting for room
    std::function<void()> afterwards;
    std::thread thread;
    SubscriberSlot subscriber;
};

EventDelivery::EventDelivery() : state_(std::make_shared<State>()) {}

EventDelivery::~EventDelivery() {
    stop();
    std::thread thread;
    {
        std::lock_guard<std::mutex> g(state_->m);
        thread = std::move(state_->thread);
    }
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        // The device is being destroyed by its own delivery thread (after the OnEvent it was
        // released in or during). That thread cannot join itself; from here on it touches only
        // the state it holds a reference to, and returns: it outlives all it touches.
        thread.detach();
    } else {
        thread.join();
    }
}

void EventDelivery::replace(IEventSubscriber* next) {
    state_->subscriber.replace(next);
}

void EventDelivery::post(EventType type, IData data) {
    State& s = *state_;
    const std::size_t bytes = sizeOf(data);
    std::unique_lock<std::mutex> g(s.m);
    if (s.stopped || !s.accepting || !s.subscriber) return;
    const std::uint64_t connection = s.connection;
    const auto ended = [&] { return s.stopped || !s.accepting || s.connection != connection; };
    ++s.heldBack;
    s.space.wait(g, [&] {
        return ended() || s.queue.empty() ||
               (s.queue.size() < kMaxQueued && s.bytes + bytes <= kMaxQueuedBytes);
    });
    --s.heldBack;
    if (ended()) return;
    if (!s.thread.joinable()) {
        try {
            s.thread = std::thread(&EventDelivery::run, state_);
        } catch (...) {
            return;  // no thread to deliver it: the event is dropped, the library goes on
        }
    }
    s.queue.push_back(Item{type, std::move(data), bytes});
    s.bytes += bytes;
    if (s.idle) s.work.notify_one();
}

void EventDelivery::deliverNow(EventType type, IData data) {
    {
        std::lock_guard<std::mutex> g(state_->m);
        if (state_->stopped) return;
    }
    state_->subscriber.deliver(type, std::move(data));
}

void EventDelivery::endConnection() {
    State& s = *state_;
    std::lock_guard<std::mutex> g(s.m);
    ++s.connection;
    s.accepting = false;
    s.queue.clear();
    s.bytes = 0;
    s.space.notify_all();
}

void EventDelivery::beginConnection() {
    std::lock_guard<std::mutex> g(state_->m);
    state_->accepting = true;
}

bool EventDelivery::stopAfterDelivery(std::function<void()> afterwards) {
    State& s = *state_;
    std::lock_guard<std::mutex> g(s.m);
    s.stopped = true;
    s.queue.clear();
    s.bytes = 0;
    s.space.notify_all();
    s.work.notify_all();
    if (!s.delivering) return false;
    s.afterwards = std::move(afterwards);
    return true;
}

void EventDelivery::stop() {
    stopAfterDelivery(nullptr);
}

void EventDelivery::run(const std::shared_ptr<State>& state) {
    // The thread's own reference: the device, and with it the EventDelivery, may be destroyed
    // by what runs here.
    const std::shared_ptr<State> keep = state;
    State& s = *keep;
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> g(s.m);
            s.idle = true;
            s.work.wait(g, [&] { return s.stopped || !s.queue.empty(); });
            s.idle = false;
            if (s.stopped) return;
            item = std::move(s.queue.front());
            s.queue.pop_front();
            s.bytes -= item.bytes;
            s.delivering = true;
            if (s.heldBack > 0) s.space.notify_all();
        }
        s.subscriber.deliver(item.type, std::move(item.data));
        std::function<void()> afterwards;
        {
            std::lock_guard<std::mutex> g(s.m);
            s.delivering = false;
            afterwards = std::move(s.afterwards);
        }
        if (afterwards) {
            // Destroys the device (which detaches this thread): nothing of it is touched
            // afterwards, and this thread returns.
            afterwards();
            return;
        }
    }
}

}  // namespace TESSERA
