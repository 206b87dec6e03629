// The runner of a device's application callbacks: every callback runs once on a thread of the
// runner, a callback that blocks holds up neither the ones behind it nor stop() beyond its own
// return, ordered callbacks run after every earlier one, and a callback may stop (and free) the
// runner that runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CallbackRunner.h"
#include "OwnedThread.h"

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

// A runner with a small queue whose threads are all blocked until `release` is set.
struct FullRunner {
    static constexpr size_t kQueued = 4;
    explicit FullRunner(size_t maxBytes = 1u << 20) : runner(kQueued, maxBytes) {
        for (size_t i = 0; i < CallbackRunner::kMaxThreads; ++i) {
            EXPECT_TRUE(runner.spawn([this] {
                started.add();
                release.wait();
            }));
        }
        EXPECT_TRUE(started.waitFor(static_cast<int>(CallbackRunner::kMaxThreads)));
    }
    ~FullRunner() {
        release.set();
        runner.stop();
    }
    // Records the callback's number when it runs.
    std::function<void()> numbered(int n) {
        return [this, n] {
            std::lock_guard<std::mutex> g(m);
            ran.push_back(n);
            cv.notify_all();
        };
    }
    bool waitRan(size_t n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, kLimit, [&] { return ran.size() >= n; });
    }
    Flag release;
    Counter started;
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> ran;
    CallbackRunner runner;  // last: stopped before what its callbacks use goes
};

TEST(CallbackRunner, FullQueueDropsTheOldestDroppableCallbacksAndCountsThem) {
    // Droppable callbacks only; then a held and an admitted one among them, which are kept.
    using O = CallbackRunner::Overflow;
    FullRunner f;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(f.runner.spawn(f.numbered(i), 0, O::Drop), true);
    EXPECT_EQ(f.runner.dropped(), 6u);
    EXPECT_EQ(f.runner.queued(), FullRunner::kQueued);
    EXPECT_TRUE(f.runner.spawn(f.numbered(100), 0, O::Hold));   // drops 6
    EXPECT_TRUE(f.runner.spawn(f.numbered(101), 0, O::Admit));  // drops 7
    EXPECT_TRUE(f.runner.spawn(f.numbered(102), 0, O::Hold));   // drops 8
    EXPECT_TRUE(f.runner.spawn(f.numbered(103), 0, O::Admit));  // drops 9
    EXPECT_EQ(f.runner.dropped(), 10u);
    // Nothing droppable is queued any more: a droppable one is dropped itself, others are not.
    EXPECT_FALSE(f.runner.spawn(f.numbered(104), 0, O::Drop));
    EXPECT_EQ(f.runner.dropped(), 11u);
    EXPECT_TRUE(f.runner.spawn(f.numbered(105), 0, O::Admit));
    EXPECT_EQ(f.runner.queued(), FullRunner::kQueued + 1);
    f.release.set();
    ASSERT_TRUE(f.waitRan(5));
    std::lock_guard<std::mutex> g(f.m);
    std::vector<int> ran = f.ran;
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<int>{100, 101, 102, 103, 105}));
}

TEST(CallbackRunner, QueuedBytesStayWithinTheBound) {
    using O = CallbackRunner::Overflow;
    constexpr size_t kEach = 1000;
    constexpr size_t kBound = 3 * (kEach + CallbackRunner::kTaskBytes) + 10;
    FullRunner f(kBound);
    for (int i = 0; i < 50; ++i) {
        f.runner.spawn(f.numbered(i), kEach, O::Drop);
        ASSERT_LE(f.runner.queuedBytes(), kBound) << "after " << i;
    }
    EXPECT_EQ(f.runner.queued(), 3u);
    EXPECT_EQ(f.runner.dropped(), 47u);
    // A callback larger than the bound is still taken when nothing else waits.
    f.release.set();
    ASSERT_TRUE(f.waitRan(3));
    EXPECT_TRUE(f.runner.spawn(f.numbered(99), 2 * kBound, O::Hold));
    ASSERT_TRUE(f.waitRan(4));
}

// A held callback waits for room, and the wait ends with room (the callback is queued, in
// order), with stop() or with a stop request of its thread's owner (it is not queued).
TEST(CallbackRunner, HeldCallbackWaitsForRoomUntilRoomOrStop) {
    using O = CallbackRunner::Overflow;
    enum End { Room, RunnerStop, OwnerStop };
    for (End end : {Room, RunnerStop, OwnerStop}) {
        SCOPED_TRACE(end);
        FullRunner f;
        for (int i = 0; i < static_cast<int>(FullRunner::kQueued); ++i)
            ASSERT_TRUE(f.runner.spawn(f.numbered(i), 0, O::Hold));
        std::atomic<int> result{-1};
        OwnedThread spawner;
        spawner.start([&] { result = f.runner.spawn(f.numbered(4), 0, O::Hold) ? 1 : 0; });
        const auto until = std::chrono::steady_clock::now() + kLimit;
        while (f.runner.holding() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(f.runner.holding(), 1u);
        EXPECT_EQ(result.load(), -1) << "returned without room";
        EXPECT_EQ(f.runner.dropped(), 0u);
        if (end == Room) {
            f.release.set();
            const auto by = std::chrono::steady_clock::now() + kLimit;
            while (result.load() == -1 && std::chrono::steady_clock::now() < by)
                std::this_thread::sleep_for(1ms);
            EXPECT_EQ(result.load(), 1);
            spawner.stop();
            ASSERT_TRUE(f.waitRan(5));
            std::lock_guard<std::mutex> g(f.m);
            // One at a time would keep the order; several threads may begin them in any order.
            EXPECT_EQ(f.ran.size(), 5u);
            EXPECT_NE(std::find(f.ran.begin(), f.ran.end(), 4), f.ran.end());
        } else if (end == RunnerStop) {
            // stop() waits for the blocked callbacks, so they are let go once it is on its way.
            std::thread stopper([&] { f.runner.stop(); });
            spawner.stop();  // the held spawn returned: stop() ended its wait
            EXPECT_EQ(result.load(), 0);
            f.release.set();
            stopper.join();
        } else {
            spawner.stop();  // returns only once the held spawn gave up
            EXPECT_EQ(result.load(), 0);
            EXPECT_EQ(f.runner.queued(), FullRunner::kQueued);
        }
    }
}

// A callback of the runner never waits for room: only the callbacks could make it.
TEST(CallbackRunner, CallbackThreadNeverWaitsForRoom) {
    using O = CallbackRunner::Overflow;
    Flag release, go, spawnedInside;
    Counter started;
    CallbackRunner runner(1, 1u << 20);
    for (size_t i = 0; i < CallbackRunner::kMaxThreads; ++i) {
        ASSERT_TRUE(runner.spawn([&, i] {
            started.add();
            if (i == 0) {
                go.wait();
                runner.spawn([] {}, 0, O::Hold);
                spawnedInside.set();
            }
            release.wait();
        }));
    }
    ASSERT_TRUE(started.waitFor(static_cast<int>(CallbackRunner::kMaxThreads)));
    ASSERT_TRUE(runner.spawn([] {}));  // every thread is busy: the queue is full now
    EXPECT_EQ(runner.queued(), 1u);
    go.set();
    EXPECT_TRUE(spawnedInside.wait());
    EXPECT_EQ(runner.holding(), 0u);
    release.set();
    runner.stop();
}

// In-line callbacks run one at a time in the order they were spawned, among other callbacks
// that still run several at once.
TEST(CallbackRunner, InLineCallbacksRunOneAtATimeInOrder) {
    CallbackRunner runner;
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> inLineNow{0}, mostInLine{0};
    Counter done;
    constexpr int kCount = 300;
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(runner.spawn(
            [&, i] {
                const int now = ++inLineNow;
                int most = mostInLine;
                while (now > most && !mostInLine.compare_exchange_weak(most, now)) {
                }
                {
                    std::lock_guard<std::mutex> g(m);
                    order.push_back(i);
                }
                std::this_thread::yield();
                --inLineNow;
                done.add();
            },
            0, CallbackRunner::Overflow::Admit, true));
        ASSERT_TRUE(runner.spawn([&] { done.add(); }));  // a free one in between
    }
    ASSERT_TRUE(done.waitFor(2 * kCount));
    EXPECT_EQ(mostInLine.load(), 1);
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(order.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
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
