#include "CallbackRunner.h"

#include <chrono>
#include <system_error>
#include <thread>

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
    std::lock_guard<std::mutex> g(s->m);
    if (s->stopped) return false;
    const std::uint64_t ticket = s->nextTicket++;
    s->unfinished.insert(ticket);
    s->queue.push_back(Task{ticket, afterEarlier, std::move(callback)});
    if (s->waiting >= s->queue.size() || s->workers.size() >= kMaxThreads) {
        s->work.notify_one();
        return true;
    }
    s->workers.emplace_back();
    Worker* w = &s->workers.back();
    try {
        w->thread.start([s, w] { work(s, w); });
    } catch (const std::system_error&) {
        s->workers.pop_back();
        if (!s->workers.empty()) return true;  // a running worker takes it in turn
        s->queue.pop_back();
        s->unfinished.erase(ticket);
        s->idle.notify_all();
        return false;
    }
    return true;
}

void CallbackRunner::work(const std::shared_ptr<State>& s, Worker* self) {
    currentRunner = s.get();
    std::unique_lock<std::mutex> g(s->m);
    for (;;) {
        if (s->queue.empty() && !s->stopped) {
            ++s->waiting;
            const bool got = s->work.wait_for(g, std::chrono::milliseconds(kIdleMs),
                                              [&] { return s->stopped || !s->queue.empty(); });
            --s->waiting;
            if (!got) break;  // idle for long: the thread ends
        }
        if (s->stopped) break;
        Task task = std::move(s->queue.front());
        s->queue.pop_front();
        if (task.afterEarlier) {
            // Every callback queued before this one has been taken by a thread already (the
            // queue is first in, first out), so waiting for them cannot stall the queue.
            s->idle.wait(g, [&] { return s->stopped || *s->unfinished.begin() == task.ticket; });
        }
        if (!s->stopped) {
            g.unlock();
            try {
                task.callback();
            } catch (...) {
                // An exception must not leave a callback thread.
            }
            task.callback = nullptr;  // what it captured goes before the lock is taken again
            g.lock();
        }
        s->unfinished.erase(task.ticket);
        s->idle.notify_all();
    }
    currentRunner = nullptr;
    // After a stop the worker list belongs to stop(), which joins this thread. A thread that ends
    // for want of work lets itself go and leaves the list: it touches nothing of the runner any
    // more.
    if (s->stopped) return;
    self->thread.stop();
    s->workers.remove_if([self](const Worker& w) { return &w == self; });
}

void CallbackRunner::stop() {
    std::shared_ptr<State> s = state;
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> g(s->m);
        s->stopped = true;
        for (const Task& t : s->queue) s->unfinished.erase(t.ticket);
        s->queue.clear();
        workers.swap(s->workers);
        s->work.notify_all();
        s->idle.notify_all();  // ordered callbacks still waiting for their turn give up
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
