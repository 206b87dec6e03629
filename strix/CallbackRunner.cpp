#include "CallbackRunner.h"

#include <algorithm>
#include <system_error>

#include "Log.h"

namespace {
// The runner whose callback the current thread is running, if any.
// Initial-exec: the library's thread-local storage then sits in each thread's static block
// instead of blocks that the loader allocates on first use in every callback thread of this
// dlopen'ed library and frees when the thread is reaped, which race detectors cannot follow.
thread_local const void* currentRunner __attribute__((tls_model("initial-exec"))) = nullptr;
}  // namespace

CallbackRunner::CallbackRunner(size_t maxQueued, size_t maxQueuedBytes)
    : state(std::make_shared<State>()) {
    state->maxQueued = std::max<size_t>(maxQueued, 1);
    state->maxQueuedBytes = maxQueuedBytes;
}

CallbackRunner::~CallbackRunner() {
    stop();
}

bool CallbackRunner::spawn(std::function<void()> callback, size_t bytes, Overflow overflow,
                           bool inLine) {
    return start(std::move(callback), false, inLine, bytes, overflow);
}

bool CallbackRunner::spawnAfterEarlier(std::function<void()> callback) {
    return start(std::move(callback), true, false, 0, Overflow::Admit);
}

bool CallbackRunner::full(const State& s, size_t bytes) {
    if (s.queue.empty()) return false;
    return s.queue.size() >= s.maxQueued || s.queuedBytes + bytes > s.maxQueuedBytes;
}

bool CallbackRunner::makeRoom(State& s, size_t bytes, std::uint64_t& dropped) {
    auto it = s.queue.begin();
    while (full(s, bytes)) {
        it = std::find_if(it, s.queue.end(), [](const Task& t) { return t.droppable; });
        if (it == s.queue.end()) return false;
        s.queuedBytes -= it->bytes;
        it = s.queue.erase(it);
        ++s.dropped;
        ++dropped;
    }
    return true;
}

namespace {
// Index of the highest bit set (0 for 0), so that drops are logged at 1, 2, 4, 8 ... of them
// rather than once each under a flood.
int highestBit(std::uint64_t n) {
    int b = 0;
    while (n >>= 1) ++b;
    return b;
}
}  // namespace

bool CallbackRunner::start(std::function<void()> callback, bool afterEarlier, bool inLine,
                           size_t bytes, Overflow overflow) {
    std::shared_ptr<State> s = state;
    State& st = *s;
    const size_t cost = bytes + kTaskBytes;
    Wake wake;
    std::uint64_t droppedNow = 0;
    std::uint64_t droppedAll = 0;
    bool queued = false;
    bool waited = false;
    {
        // Only a held callback waits; the closing owner of its thread wakes it.
        std::unique_ptr<OwnedThread::StopWake> stopWake;
        if (overflow == Overflow::Hold && currentRunner != s.get()) {
            stopWake = std::make_unique<OwnedThread::StopWake>([s] {
                std::lock_guard<std::mutex> g(s->m);
                s->room.notify_all();
            });
        }
        std::unique_lock<std::mutex> g(st.m);
        bool fits = !st.stopped && makeRoom(st, cost, droppedNow);
        if (!st.stopped && !fits) {
            if (overflow == Overflow::Admit || (overflow == Overflow::Hold && !stopWake)) {
                fits = true;
            } else if (overflow == Overflow::Drop) {
                ++st.dropped;
                ++droppedNow;
            } else {
                waited = true;
                ++st.roomWaiters;
                st.room.wait(g, [&] {
                    return st.stopped || OwnedThread::stopRequested() ||
                           makeRoom(st, cost, droppedNow);
                });
                --st.roomWaiters;
                fits = !st.stopped && !OwnedThread::stopRequested();
            }
        }
        if (fits) {
            st.queue.push_back(Task{st.nextTicket++, afterEarlier, inLine,
                                    overflow == Overflow::Drop, cost, Clock::now(),
                                    std::move(callback)});
            st.queuedBytes += cost;
            queued = cover(s, wake);
            if (!queued) {
                st.queuedBytes -= cost;
                st.queue.pop_back();
            }
        }
        droppedAll = st.dropped;
        g.unlock();
    }
    if (wake) wake->notify_one();
    const std::uint64_t before = droppedAll - droppedNow;
    if (droppedNow > 0 && (before == 0 || highestBit(droppedAll) != highestBit(before))) {
        SDK_LOG_INFO("callback queue full: %llu notification callbacks dropped so far",
                     static_cast<unsigned long long>(droppedAll));
    }
    if (waited) SDK_LOG_DEBUG("callback queue full: reading was held back for room");
    return queued;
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

bool CallbackRunner::earlierRunning(const State& s, std::uint64_t ticket, bool inLine) {
    return std::any_of(s.workers.begin(), s.workers.end(), [ticket, inLine](const Worker& w) {
        return w.ticket < ticket && (!inLine || w.inLine);
    });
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
        st.queuedBytes -= task.bytes;
        if (st.roomWaiters > 0) st.room.notify_all();
        --st.ready;
        ++st.busy;
        self->ticket = task.ticket;
        self->inLine = task.inLine;
        Wake wake;
        cover(s, wake);  // what is left in the queue
        const bool ordered = task.afterEarlier || task.inLine;
        if (ordered) {
            if (wake) wake->notify_one();
            // Every callback queued before this one has been taken by a thread already (the
            // queue is first in, first out), so waiting for them cannot stall the queue.
            ++st.orderedWaiting;
            st.earlierDone.wait(g, [&] {
                return st.stopped || !earlierRunning(st, task.ticket, !task.afterEarlier);
            });
            --st.orderedWaiting;
            if (st.stopped) break;
        }
        g.unlock();
        if (wake && !ordered) wake->notify_one();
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
        self->inLine = false;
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
        s->queuedBytes = 0;
        s->room.notify_all();  // held callbacks waiting for room give up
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

size_t CallbackRunner::queued() const {
    std::lock_guard<std::mutex> g(state->m);
    return state->queue.size();
}

size_t CallbackRunner::queuedBytes() const {
    std::lock_guard<std::mutex> g(state->m);
    return state->queuedBytes;
}

std::uint64_t CallbackRunner::dropped() const {
    std::lock_guard<std::mutex> g(state->m);
    return state->dropped;
}

size_t CallbackRunner::holding() const {
    std::lock_guard<std::mutex> g(state->m);
    return state->roomWaiters;
}
