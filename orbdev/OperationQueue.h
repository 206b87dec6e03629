#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "OwnedThread.h"

// Runs handler calls one at a time, in the order they were queued, on one worker thread owned
// by the queue. The worker sleeps until something is queued. Failures thrown by a handler are
// swallowed so that the worker keeps running.
//
// The queue holds at most byteLimit bytes of calls not yet returned (each call's size is given
// when it is queued): queueBounded then waits for room, so a reading thread that queues faster
// than the handler runs stops reading and holds its peer back, and nothing is lost or reordered.
// A call larger than the limit is taken once the queue is empty. The wait ends when the queue
// stops or when the waiting thread's owner asks it to stop (OwnedThread); the call is then
// dropped.
template <typename... Args>
class OperationQueue {
  public:
    using Handler = std::function<void(Args...)>;

    explicit OperationQueue(size_t byteLimit = static_cast<size_t>(-1))
        : state(std::make_shared<State>()) {
        state->byteLimit = byteLimit;
    }
    ~OperationQueue() { stop(); }
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // Queues the call handler(args...) without waiting. Does nothing for an empty handler or a
    // stopped queue.
    void queue(Handler handler, Args... args) { queueBounded(0, std::move(handler), args...); }

    // Queues the call handler(args...) of `bytes` bytes, first waiting for room (see above).
    // False when nothing was queued (an empty handler, a stopped queue, a wait that was ended).
    bool queueBounded(size_t bytes, Handler handler, Args... args) {
        if (!handler) return false;
        auto task = [handler = std::move(handler),
                     tuple = std::make_tuple(std::move(args)...)]() mutable {
            std::apply(handler, std::move(tuple));
        };
        {
            std::shared_ptr<State> s = state;
            OwnedThread::StopWake wake([s] {
                std::lock_guard<std::mutex> guard(s->lock);
                s->room.notify_all();
            });
            std::unique_lock<std::mutex> guard(s->lock);
            // The worker itself never waits for room: only it could make some.
            if (s->workerId != std::this_thread::get_id()) {
                s->room.wait(guard, [&] {
                    return s->stopping || OwnedThread::stopRequested() || s->bytes == 0 ||
                           s->bytes + bytes <= s->byteLimit;
                });
            }
            if (s->stopping || OwnedThread::stopRequested()) return false;
            s->_queue.emplace_back(std::move(task), bytes);
            s->bytes += bytes;
            ++s->queuedCount;
        }
        run();
        return true;
    }

    // Drops what is still queued and ends the worker. Waits for a running handler to return,
    // except when called from that handler itself (the worker then ends once it returns).
    // Idempotent; nothing is queued afterwards.
    void stop() {
        {
            std::lock_guard<std::mutex> guard(state->lock);
            state->stopping = true;
            for (const auto& task : state->_queue) state->bytes -= task.second;
            state->_queue.clear();
        }
        state->wake.notify_all();
        state->idle.notify_all();
        state->room.notify_all();
        // The worker holds its own reference to the shared state and touches nothing else once
        // the current handler has returned, so from a handler it is let go.
        std::lock_guard<std::mutex> guard(threadLock);
        worker.stop();
    }

    // Waits until every call queued before this one has returned, or the queue is stopped. Does
    // not wait on the worker thread itself (a handler cannot wait for its own return).
    void waitQueuedDone() {
        std::unique_lock<std::mutex> guard(state->lock);
        if (state->workerId == std::this_thread::get_id()) return;
        const unsigned long long target = state->queuedCount;
        state->idle.wait(guard, [&] { return state->stopping || state->doneCount >= target; });
    }

    // True on the worker thread (inside a handler).
    bool isWorkerThread() const {
        std::lock_guard<std::mutex> guard(state->lock);
        return state->workerId == std::this_thread::get_id();
    }

    // Tasks waiting or running.
    size_t size() const {
        std::lock_guard<std::mutex> guard(state->lock);
        return state->_queue.size() + (state->isRunning ? 1 : 0);
    }
    // Bytes of the calls queued and not yet returned.
    size_t bytes() const {
        std::lock_guard<std::mutex> guard(state->lock);
        return state->bytes;
    }

  private:
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        std::condition_variable idle;  // a call has returned, or the queue stopped
        std::condition_variable room;  // bytes were freed, or the queue stopped
        std::deque<std::pair<std::function<void()>, size_t>> _queue;
        size_t bytes = 0;  // of the calls queued and not yet returned
        size_t byteLimit = static_cast<size_t>(-1);
        unsigned long long queuedCount = 0;  // calls queued so far
        unsigned long long doneCount = 0;    // calls returned (or dropped) so far
        bool isRunning = false;
        bool stopping = false;
        std::thread::id workerId;
    };

    // Wakes the worker, starting it on first use.
    void run() {
        {
            std::lock_guard<std::mutex> guard(threadLock);
            std::lock_guard<std::mutex> stateGuard(state->lock);
            if (!started && !state->stopping) {
                started = true;
                std::shared_ptr<State> s = state;
                worker.start([s] { runQueue(s); });
            }
        }
        state->wake.notify_one();
    }

    static void runQueue(std::shared_ptr<State> s) {
        std::unique_lock<std::mutex> guard(s->lock);
        s->workerId = std::this_thread::get_id();
        for (;;) {
            s->wake.wait(guard, [&] { return s->stopping || !s->_queue.empty(); });
            if (s->stopping) break;
            std::function<void()> task = std::move(s->_queue.front().first);
            const size_t taskBytes = s->_queue.front().second;
            s->_queue.pop_front();
            s->isRunning = true;
            guard.unlock();
            try {
                task();
            } catch (...) {
            }
            task = nullptr;  // release what the task holds before taking the lock again
            guard.lock();
            s->isRunning = false;
            ++s->doneCount;
            s->bytes -= taskBytes;
            s->idle.notify_all();
            s->room.notify_all();
        }
        s->workerId = std::thread::id();
    }

    std::shared_ptr<State> state;
    std::mutex threadLock;  // guards worker and started
    OwnedThread worker;
    bool started = false;
};
