#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>

#include "OwnedThread.h"

// Runs one device's application callbacks off the reading thread, several at once, on at most
// kMaxThreads threads of its own: a callback waits for a free thread in arrival order, so a
// flood of events against slow callbacks queues them instead of starting a thread each. Threads
// are started as callbacks need them and end after kIdleMs without work. stop() drops the
// callbacks that have not started, refuses new ones and waits until the running ones have
// returned (except the calling thread's own, when a callback closes its device), so that no
// callback outlives the object that registered it.
class CallbackRunner {
  public:
    static constexpr size_t kMaxThreads = 8;
    static constexpr int kIdleMs = 1000;

    CallbackRunner();
    ~CallbackRunner();
    CallbackRunner(const CallbackRunner&) = delete;
    CallbackRunner& operator=(const CallbackRunner&) = delete;

    // False when the runner is stopped or no thread could be started for an idle runner.
    bool spawn(std::function<void()> callback);
    // As spawn, but the callback runs only after every callback spawned before it has
    // returned, so that an application hears of a lost reader after the data that came before
    // the loss. Dropped when the runner is stopped while it waits.
    bool spawnAfterEarlier(std::function<void()> callback);
    void stop();
    // Whether the calling thread is one of this library's callback threads.
    static bool onCallbackThread();
    // Callback threads running now (for tests and measurements).
    size_t threads() const;

  private:
    struct Task {
        std::uint64_t ticket;
        bool afterEarlier;
        std::function<void()> callback;
    };
    struct Worker {
        OwnedThread thread;
    };
    struct State {
        mutable std::mutex m;
        std::condition_variable work;  // a task was queued, or the runner stopped
        std::condition_variable idle;  // a callback returned, or the runner stopped
        std::deque<Task> queue;
        std::set<std::uint64_t> unfinished;  // tickets of callbacks queued or running
        std::uint64_t nextTicket = 0;
        std::list<Worker> workers;
        size_t waiting = 0;  // workers waiting for work
        bool stopped = false;
    };
    bool start(std::function<void()> callback, bool afterEarlier);
    static void work(const std::shared_ptr<State>& s, Worker* self);
    std::shared_ptr<State> state;
};
