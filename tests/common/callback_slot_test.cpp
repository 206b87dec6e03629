// The swap-and-wait rule of CallbackSlot: a replacement waits for the calls of the old value on
// other threads, never for a call on its own thread or for a thread that waits in a replacement
// itself, and a slot destroyed from inside its own call is not touched afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CallbackSlot.h"

namespace {

struct Target {
    int id;
};

// Blocks a thread until another opens it.
class Gate {
  public:
    void open() {
        std::lock_guard<std::mutex> g(m_);
        open_ = true;
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return open_; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

template <typename Predicate>
void waitUntil(Predicate p) {
    while (!p()) std::this_thread::yield();
}

TEST(CallbackSlot, ReplacementWaitsForACallOfTheOldValueOnAnotherThread) {
    // The same pointer set again is a new setting: its replacement waits for the calls of the
    // earlier setting as well.
    for (bool sameValueAgain : {false, true}) {
        SCOPED_TRACE(sameValueAgain ? "same value set again" : "new value");
        CallbackSlot<Target*> slot;
        Target a{1}, b{2};
        EXPECT_FALSE(slot.call([](Target*) {}));  // empty: not called
        slot.set(&a);
        Gate inside, release;
        std::atomic<bool> returned{false};
        std::thread caller([&] {
            slot.call([&](Target* t) {
                EXPECT_EQ(1, t->id);
                inside.open();
                release.pass();
                // The replacement has swapped the value but must still be waiting for us.
                EXPECT_FALSE(returned.load());
            });
        });
        inside.pass();
        std::thread replacer([&] {
            slot.set(sameValueAgain ? &a : &b);
            returned = true;
        });
        // The replacement has made its change (and now waits).
        if (!sameValueAgain) waitUntil([&] { return slot.get() == &b; });
        release.open();
        caller.join();
        replacer.join();
        EXPECT_TRUE(returned.load());
        int seen = 0;
        slot.call([&](Target* t) { seen = t->id; });
        EXPECT_EQ(sameValueAgain ? 1 : 2, seen);
    }
}

TEST(CallbackSlot, ReplacementFromInsideACallDoesNotWaitForItself) {
    CallbackSlot<Target*> slot;
    Target a{1};
    slot.set(&a);
    bool cleared = false;
    EXPECT_TRUE(slot.call([&](Target*) {
        EXPECT_EQ(&a, slot.set(nullptr));
        cleared = true;
    }));
    EXPECT_TRUE(cleared);
    EXPECT_FALSE(slot.call([](Target*) { ADD_FAILURE() << "called after being cleared"; }));
}

TEST(CallbackSlot, TwoCallsLeavingFromInsideAtOnceDoNotWaitForEachOther) {
    CallbackSlot<Target*> slot;
    Target a{1};
    slot.set(&a);
    std::atomic<int> inside{0};
    std::atomic<int> left{0};
    auto leave = [&] {
        slot.call([&](Target*) {
            ++inside;
            waitUntil([&] { return inside.load() == 2; });  // both are inside
            slot.set(nullptr);                              // each would wait for the other's call
            ++left;
        });
    };
    std::thread one(leave), two(leave);
    one.join();
    two.join();
    EXPECT_EQ(2, left.load());
}

TEST(CallbackSlot, SlotDestroyedFromInsideItsOwnCall) {
    auto* slot = new CallbackSlot<Target*>();
    Target a{1};
    slot->set(&a);
    int calls = 0;
    // Under the address sanitizer a touch of the freed slot after the callback fails here.
    EXPECT_TRUE(slot->call([&](Target*) {
        ++calls;
        delete slot;
    }));
    EXPECT_EQ(1, calls);
}

TEST(CallbackSlot, NoCallOfTheOldValueStartsAfterTheReplacementReturned) {
    CallbackSlot<Target*> slot;
    Target a{1}, b{2};
    slot.set(&a);
    std::atomic<bool> replaced{false};
    std::atomic<bool> stop{false};
    std::atomic<int> lateCalls{0};
    std::thread caller([&] {
        while (!stop) {
            slot.call([&](Target* t) {
                // Seen here after the replacement returned, the old value would be a late call.
                if (t->id == 1 && replaced) ++lateCalls;
            });
        }
    });
    for (int i = 0; i < 1000; ++i) {
        replaced = false;
        slot.set(&a);
        slot.set(&b);
        replaced = true;
    }
    stop = true;
    caller.join();
    EXPECT_EQ(0, lateCalls.load());
}

}  // namespace
