// The runner of a device's application callbacks: every callback runs once on a thread of the
// runner, a callback that blocks holds up neither the ones behind it nor stop() beyond its own
// return, ordered callbacks run after every earlier one, and a callback may stop (and free) the
// runner that runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CallbackRunner.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kLimit = 10s;  // bound of every wait for something that must happen
thread_local bool spawningThread = false;

// A one-shot signal with bounded waits.
class Flag {
  public:
    void set() {
        std::lock_guard<std::mutex> g(m);
        on = true;
        cv.notify_all();
    }
    bool wait(std::chrono::milliseconds limit = kLimit) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, limit, [&] { return on; });
    }
    bool isSet() {
        std::lock_guard<std::mutex> g(m);
        return on;
    }

  private:
    std::mutex m;
    std::condition_variable cv;
    bool on = false;
};

// Counts callbacks and lets a test wait for a number of them.
class Counter {
  public:
    void add() {
        std::lock_guard<std::mutex> g(m);
        ++n;
        cv.notify_all();
    }
    bool waitFor(int count) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, kLimit, [&] { return n >= count; });
    }
    int value() {
        std::lock_guard<std::mutex> g(m);
        return n;
    }

  private:
    std::mutex m;
    std::condition_variable cv;
    int n = 0;
};

TEST(CallbackRunner, RunsEveryCallbackOnceOnItsOwnThreads) {
    // Bursts from one spawning thread and from several at once, with callbacks of no length and
    // callbacks that yield, so that threads fall asleep and are woken in between.
    struct Case {
        int spawners;
        int perSpawner;
        bool yield;
    };
    for (const Case c : {Case{1, 20000, false}, Case{1, 2000, true}, Case{4, 5000, false}}) {
        CallbackRunner runner;
        const int total = c.spawners * c.perSpawner;
        std::vector<std::atomic<int>> runs(static_cast<size_t>(total));
        std::atomic<int> offThread{0};
        std::atomic<size_t> mostThreads{0};
        Counter done;
        std::vector<std::thread> spawners;
        for (int t = 0; t < c.spawners; ++t) {
            spawners.emplace_back([&, t] {
                spawningThread = true;
                for (int i = 0; i < c.perSpawner; ++i) {
                    const int k = t * c.perSpawner + i;
                    ASSERT_TRUE(runner.spawn([&, k] {
                        if (!spawningThread && CallbackRunner::onCallbackThread()) ++offThread;
                        ++runs[static_cast<size_t>(k)];
                        size_t now = runner.threads();
                        size_t seen = mostThreads.load();
                        while (now > seen && !mostThreads.compare_exchange_weak(seen, now)) {
                        }
                        if (c.yield) std::this_thread::yield();
                        done.add();
                    }));
                }
            });
        }
        for (std::thread& t : spawners) t.join();
        ASSERT_TRUE(done.waitFor(total)) << done.value() << " of " << total;
        runner.stop();
        EXPECT_EQ(offThread.load(), total);
        for (int k = 0; k < total; ++k) ASSERT_EQ(runs[static_cast<size_t>(k)].load(), 1) << k;
        EXPECT_LE(mostThreads.load(), CallbackRunner::kMaxThreads);
        EXPECT_FALSE(CallbackRunner::onCallbackThread());
    }
}

TEST(CallbackRunner, BlockedCallbacksHoldUpNeitherLaterOnesNorEachOther) {
    // One callback blocks until the one spawned after it has run: it must run on another thread
    // although nothing else is spawned after it. The same with every thread but one blocked.
    for (size_t blocked : {size_t{1}, CallbackRunner::kMaxThreads - 1}) {
        CallbackRunner runner;
        Flag last;
        Counter released;
        for (size_t i = 0; i < blocked; ++i) {
            ASSERT_TRUE(runner.spawn([&] {
                if (last.wait()) released.add();
            }));
        }
        ASSERT_TRUE(runner.spawn([&] { last.set(); }));
        EXPECT_TRUE(last.wait()) << blocked << " blocked";
        EXPECT_TRUE(released.waitFor(static_cast<int>(blocked)));
        runner.stop();
    }
}

TEST(CallbackRunner, WithEveryThreadBlockedQueuedCallbacksRunWhenOneReturns) {
    CallbackRunner runner;
    Flag release;
    Counter started;
    Counter finished;
    for (size_t i = 0; i < CallbackRunner::kMaxThreads; ++i) {
        ASSERT_TRUE(runner.spawn([&] {
            started.add();
            release.wait();
            finished.add();
        }));
    }
    ASSERT_TRUE(started.waitFor(static_cast<int>(CallbackRunner::kMaxThreads)));
    Flag queued;
    ASSERT_TRUE(runner.spawn([&] { queued.set(); }));
    EXPECT_EQ(runner.threads(), CallbackRunner::kMaxThreads);
    EXPECT_FALSE(queued.wait(50ms));  // no thread is free
    release.set();
    EXPECT_TRUE(queued.wait());
    EXPECT_TRUE(finished.waitFor(static_cast<int>(CallbackRunner::kMaxThreads)));
    runner.stop();
}

TEST(CallbackRunner, OrderedCallbackRunsAfterEveryEarlierOneHasReturned) {
    CallbackRunner runner;
    Flag release;
    std::atomic<int> earlierDone{0};
    std::atomic<int> seenByOrdered{-1};
    Flag ordered;
    Counter later;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(runner.spawn([&] {
            release.wait();
            ++earlierDone;
        }));
    }
    ASSERT_TRUE(runner.spawnAfterEarlier([&] {
        seenByOrdered = earlierDone.load();
        ordered.set();
    }));
    // Callbacks after the ordered one are not held up by it.
    ASSERT_TRUE(runner.spawn([&] { later.add(); }));
    EXPECT_TRUE(later.waitFor(1));
    EXPECT_FALSE(ordered.wait(50ms));
    release.set();
    ASSERT_TRUE(ordered.wait());
    EXPECT_EQ(seenByOrdered.load(), 3);
    runner.stop();
}

TEST(CallbackRunner, StopWaitsForRunningCallbacksAndRefusesNewOnes) {
    CallbackRunner runner;
    Flag started;
    std::atomic<bool> returned{false};
    ASSERT_TRUE(runner.spawn([&] {
        started.set();
        std::this_thread::sleep_for(100ms);
        returned = true;
    }));
    ASSERT_TRUE(started.wait());
    runner.stop();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(runner.threads(), 0u);
    EXPECT_FALSE(runner.spawn([] {}));
    EXPECT_FALSE(runner.spawnAfterEarlier([] {}));
}

TEST(CallbackRunner, CallbackMayStopAndFreeItsOwnRunner) {
    auto runner = std::make_unique<CallbackRunner>();
    std::mutex m;
    Flag freed;
    Flag others;
    ASSERT_TRUE(runner->spawn([&] {
        std::lock_guard<std::mutex> g(m);
        runner.reset();  // stops the runner from one of its own callbacks
        freed.set();
    }));
    ASSERT_TRUE(freed.wait());
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(runner, nullptr);
    // A new runner works as before, also when the closing callback still has company.
    runner = std::make_unique<CallbackRunner>();
    Counter ran;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(runner->spawn([&] { ran.add(); }));
    EXPECT_TRUE(ran.waitFor(100));
    runner.reset();
}

TEST(CallbackRunner, IdleThreadsEnd) {
    CallbackRunner runner;
    Counter ran;
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(runner.spawn([&] { ran.add(); }));
    ASSERT_TRUE(ran.waitFor(1000));
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (runner.threads() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runner.threads(), 0u);
    // And new ones start when callbacks come again.
    Flag again;
    ASSERT_TRUE(runner.spawn([&] { again.set(); }));
    EXPECT_TRUE(again.wait());
}

}  // namespace
