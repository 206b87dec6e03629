#include "CallbackRunner.h"

#include <algorithm>
#include <system_error>

namespace {
// The runner whose callback the current thread is running, if any.
// Initial-exec: the library's thread-local storage then sits in each thread's static block
// instead of blocks that the loader allocates on first use in every callback thread of this
// dlopen'ed library and frees when the thread is reaped, which race detectors cannot follow.
thread_local const void* currentRunner __attribute__((tls_model("initial-exec"))) = nullptr;
}  // namespace

CallbackRunner::CallbackRunner() : state(std::make_shared<State>()) {}

CallbackRunner::~CallbackRunner() {
    stop();
}

bool CallbackRunner::spawn(std::function<void()> callback) {
    return start(std::move(callback), false);
}

bool CallbackRunner::spawnAfterEarlier(std::function<void()> callback) {
    return start(std::move(callback), true);
}

bool CallbackRunner::start(std::function<void()> callback, bool afterEarlier) {
    std::shared_ptr<State> s = state;
    Wake wake;
    {
        std::lock_guard<std::mutex> g(s->m);
        if (s->stopped) return false;
        s->queue.push_back(Task{s->nextTicket++, afterEarlier, Clock::now(), std::move(callback)});
        if (!cover(s, wake)) {
            s->queue.pop_back();
            return false;
        }
    }
    if (wake) wake->notify_one();
    return true;
}

CallbackRunner::Worker* CallbackRunner::startWorker(const std::shared_ptr<State>& s) {
    s->workers.emplace_back();
    Worker* w = &s->workers.back();
    try {
        w->thread.start([s, w] { work(s, w); });
    } catch (const std::system_error&) {
        s->workers.pop_back();
        return nullptr;
    }
    return w;
}

bool CallbackRunner::cover(const std::shared_ptr<State>& s, Wake& wake) {
    State& st = *s;
    if (st.queue.empty() || st.ready > 0) return true;  // a thread is on its way to the queue
    if (st.busy > 0) {
        // The running callbacks take the queue in turn; a watcher steps in if they take long.
        if (st.watcher != nullptr) return true;
        if (!st.sleepers.empty()) {
            st.watcher = st.sleepers.back();
            st.sleepers.pop_back();
            st.watcher->signalled = true;
            wake = st.watcher->wake;
        } else if (st.workers.size() < kMaxThreads) {
            st.watcher = startWorker(s);  // none: the running ones still take it
        }
        return true;
    }
    // Nothing runs: a thread must take it now, the watcher if there is one.
    if (st.watcher != nullptr) {
        wake = st.watcher->wake;
        st.watcher = nullptr;
        ++st.ready;
        return true;
    }
    if (!st.sleepers.empty()) {
        Worker* w = st.sleepers.back();
        st.sleepers.pop_back();
        w->signalled = true;
        ++st.ready;
        wake = w->wake;
        return true;
    }
    if (st.workers.size() < kMaxThreads && startWorker(s) != nullptr) {
        ++st.ready;
        return true;
    }
    return false;
}

bool CallbackRunner::earlierRunning(const State& s, std::uint64_t ticket) {
    return std::any_of(s.workers.begin(), s.workers.end(),
                       [ticket](const Worker& w) { return w.ticket < ticket; });
}

void CallbackRunner::work(const std::shared_ptr<State>& s, Worker* self) {
    currentRunner = s.get();
    State& st = *s;
    std::unique_lock<std::mutex> g(st.m);
    // Whoever started this thread made it ready or the watcher.
    for (;;) {
        if (st.stopped) break;
        if (st.watcher == self) {
            if (!st.queue.empty()) {
                const Clock::time_point due =
                    st.queue.front().queued + std::chrono::milliseconds(kPatienceMs);
                if (st.busy > 0 && Clock::now() < due) {
                    self->wake->wait_until(g, due);
                    continue;
                }
                // The oldest callback has waited long enough, or nothing runs any more.
                st.watcher = nullptr;
                ++st.ready;
            } else {
                st.watcher = nullptr;
                ++st.ready;  // and goes to sleep below
            }
        }
        if (st.queue.empty()) {
            --st.ready;
            st.sleepers.push_back(self);
            self->signalled = false;
            const bool woken = self->wake->wait_for(g, std::chrono::milliseconds(kIdleMs),
                                                    [&] { return self->signalled || st.stopped; });
            if (st.stopped) break;
            if (woken) continue;  // the waker made it ready or the watcher
            // Idle for long: the thread ends. It lets itself go and leaves the list: it touches
            // nothing of the runner any more.
            st.sleepers.erase(std::find(st.sleepers.begin(), st.sleepers.end(), self));
            currentRunner = nullptr;
            self->thread.stop();
            st.workers.remove_if([self](const Worker& w) { return &w == self; });
            return;
        }
        Task task = std::move(st.queue.front());
        st.queue.pop_front();
        --st.ready;
        ++st.busy;
        self->ticket = task.ticket;
        Wake wake;
        cover(s, wake);  // what is left in the queue
        if (task.afterEarlier) {
            if (wake) wake->notify_one();
            // Every callback queued before this one has been taken by a thread already (the
            // queue is first in, first out), so waiting for them cannot stall the queue.
            ++st.orderedWaiting;
            st.earlierDone.wait(g, [&] { return st.stopped || !earlierRunning(st, task.ticket); });
            --st.orderedWaiting;
            if (st.stopped) break;
        }
        g.unlock();
        if (wake && !task.afterEarlier) wake->notify_one();
        try {
            task.callback();
        } catch (...) {
            // An exception must not leave a callback thread.
        }
        task.callback = nullptr;  // what it captured goes before the lock is taken again
        g.lock();
        // After a stop the worker belongs to stop(), which may have let it go already (a
        // callback that closed its device): nothing of it is touched any more.
        if (st.stopped) break;
        self->ticket = kNoTicket;
        --st.busy;
        ++st.ready;
        if (st.orderedWaiting > 0) st.earlierDone.notify_all();
    }
    currentRunner = nullptr;
}

void CallbackRunner::stop() {
    std::shared_ptr<State> s = state;
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> g(s->m);
        s->stopped = true;
        s->queue.clear();
        s->sleepers.clear();
        s->watcher = nullptr;
        workers.swap(s->workers);
        for (Worker& w : workers) w.wake->notify_one();
        s->earlierDone.notify_all();  // ordered callbacks still waiting for their turn give up
    }
    // Joins every worker once its callback has returned; the calling thread's own (a callback
    // that closes its device) is let go and ends when that callback returns.
    for (Worker& w : workers) w.thread.stop();
}

bool CallbackRunner::onCallbackThread() {
    return currentRunner != nullptr;
}

size_t CallbackRunner::threads() const {
    std::lock_guard<std::mutex> g(state->m);
    return state->workers.size();
}
