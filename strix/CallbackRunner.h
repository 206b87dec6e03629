#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "OwnedThread.h"

// Runs one device's application callbacks off the reading thread, several at once, on at most
// kMaxThreads threads of its own: a callback waits for a free thread in arrival order, so a
// flood of events against slow callbacks queues them instead of starting a thread each. Threads
// are started as callbacks need them and end after kIdleMs without work. stop() drops the
// callbacks that have not started, refuses new ones and waits until the running ones have
// returned (except the calling thread's own, when a callback closes its device), so that no
// callback outlives the object that registered it.
//
// Waking a sleeping thread costs a system call and a context switch, more than a short callback
// itself, so a queued callback wakes nobody while a thread that is not inside a callback will
// look at the queue anyway, and a thread that is inside one takes the next callback when it
// returns. So that a callback that blocks does not hold up the ones queued behind it, one
// sleeping thread watches the queue while it depends on running callbacks alone: when the
// oldest queued callback has waited kPatienceMs, the watcher runs it (and another thread takes
// over the watch).
//
// The callbacks waiting for a thread are bounded in memory as the threads are in number: at
// most maxQueued of them, of at most maxQueuedBytes in all (each counts the bytes its caller
// gives for what it carries, plus kTaskBytes; one callback is always taken when none
// waits). What a callback does when it finds the queue full is its caller's choice (Overflow):
// a droppable one (notifications) makes room by dropping the oldest droppable callbacks
// queued, or is dropped itself when none is queued, and every drop is counted; a held one (card
// data) drops droppable ones too, then waits for room, so that the reading thread that spawns
// it stops reading and the reader is held back instead of anything being lost. The wait ends
// with stop(), or when the owner of the waiting thread asks it to stop (OwnedThread: a close
// stops the reading thread), and the callback is then not queued. A callback thread of this
// runner never waits (only the callbacks make room). Other callbacks (state changes, command
// answers: few) are always queued, after dropping droppable ones as far as they can.
class CallbackRunner {
  public:
    static constexpr size_t kMaxThreads = 8;
    static constexpr int kIdleMs = 1000;
    static constexpr int kPatienceMs = 2;
    static constexpr size_t kMaxQueued = 1024;
    static constexpr size_t kMaxQueuedBytes = 4u << 20;
    static constexpr size_t kTaskBytes = 128;  // a queued callback's own share of the bytes

    enum class Overflow { Admit, Drop, Hold };

    explicit CallbackRunner(size_t maxQueued = kMaxQueued, size_t maxQueuedBytes = kMaxQueuedBytes);
    ~CallbackRunner();
    CallbackRunner(const CallbackRunner&) = delete;
    CallbackRunner& operator=(const CallbackRunner&) = delete;

    // False when the runner is stopped, no thread could be started for an idle runner, the
    // callback was dropped or its wait for room was ended. `bytes`: what the callback carries.
    // `inLine` callbacks run one at a time in the order they were spawned: each only after the
    // inLine ones spawned before it have returned (card data, whose order matters).
    bool spawn(std::function<void()> callback, size_t bytes = 0,
               Overflow overflow = Overflow::Admit, bool inLine = false);
    // As spawn, but the callback runs only after every callback spawned before it has
    // returned, so that an application hears of a lost reader after the data that came before
    // the loss. Dropped when the runner is stopped while it waits.
    bool spawnAfterEarlier(std::function<void()> callback);
    void stop();
    // Whether the calling thread is one of this library's callback threads.
    static bool onCallbackThread();
    // Callback threads running now (for tests and measurements).
    size_t threads() const;
    // Callbacks waiting for a thread, and their bytes as counted against maxQueuedBytes.
    size_t queued() const;
    size_t queuedBytes() const;
    // Droppable callbacks dropped so far because the queue was full.
    std::uint64_t dropped() const;
    // Held callbacks waiting for room now.
    size_t holding() const;

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint64_t kNoTicket = UINT64_MAX;
    struct Task {
        std::uint64_t ticket;
        bool afterEarlier;
        bool inLine;
        bool droppable;
        size_t bytes;  // counted against maxQueuedBytes
        Clock::time_point queued;
        std::function<void()> callback;
    };
    // Each thread is in one state at a time: ready (about to look at the queue), busy (taken a
    // callback), asleep (in `sleepers`) or watching (`watcher`).
    // A thread is woken after the lock is let go, so that it does not wake only to wait for the
    // lock; the waker holds the condition variable meanwhile, in case the thread has ended.
    using Wake = std::shared_ptr<std::condition_variable>;
    struct Worker {
        OwnedThread thread;
        Wake wake = std::make_shared<std::condition_variable>();  // from sleep, or from a watch
        bool signalled = false;            // taken out of `sleepers` by another thread
        std::uint64_t ticket = kNoTicket;  // of the callback it has taken
        bool inLine = false;               // whether that callback is an inLine one
    };
    struct State {
        mutable std::mutex m;
        std::condition_variable earlierDone;  // a callback returned, or the runner stopped
        std::condition_variable room;         // a queued callback was taken, or the runner stopped
        std::deque<Task> queue;
        size_t maxQueued = kMaxQueued;
        size_t maxQueuedBytes = kMaxQueuedBytes;
        size_t queuedBytes = 0;
        size_t roomWaiters = 0;
        std::uint64_t dropped = 0;
        std::uint64_t nextTicket = 0;
        std::list<Worker> workers;
        std::vector<Worker*> sleepers;  // the most recent last
        Worker* watcher = nullptr;
        size_t ready = 0;
        size_t busy = 0;
        size_t orderedWaiting = 0;  // ordered and inLine callbacks waiting for earlier ones
        bool stopped = false;
    };
    bool start(std::function<void()> callback, bool afterEarlier, bool inLine, size_t bytes,
               Overflow overflow);
    // Whether a callback of `bytes` finds no room in the queue.
    static bool full(const State& s, size_t bytes);
    // Drops the oldest droppable queued callbacks until one of `bytes` finds room; false when
    // there are not enough of them. Counts the drops in s.dropped and in `dropped`.
    static bool makeRoom(State& s, size_t bytes, std::uint64_t& dropped);
    // Makes sure that a thread will take the queued callbacks, setting `wake` to the thread to
    // wake once the lock is let go; false when none could be found.
    static bool cover(const std::shared_ptr<State>& s, Wake& wake);
    static Worker* startWorker(const std::shared_ptr<State>& s);
    static void work(const std::shared_ptr<State>& s, Worker* self);
    // Whether a callback spawned before `ticket` (only inLine ones when inLine) is running.
    static bool earlierRunning(const State& s, std::uint64_t ticket, bool inLine);
    std::shared_ptr<State> state;
};
