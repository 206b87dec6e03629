#include "CallbackRunner.h"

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
    std::uint64_t ticket;
    {
        std::lock_guard<std::mutex> g(s->m);
        if (s->stopped) return false;
        ticket = s->nextTicket++;
        s->running.insert(ticket);
    }
    try {
        std::thread([s, ticket, afterEarlier, callback = std::move(callback)] {
            currentRunner = s.get();
            bool run = true;
            if (afterEarlier) {
                std::unique_lock<std::mutex> g(s->m);
                s->idle.wait(g, [&] { return s->stopped || *s->running.begin() == ticket; });
                run = !s->stopped;
            }
            if (run) {
                try {
                    callback();
                } catch (...) {
                    // An exception must not leave a callback thread.
                }
            }
            currentRunner = nullptr;
            std::lock_guard<std::mutex> g(s->m);
            s->running.erase(ticket);
            s->idle.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> g(s->m);
        s->running.erase(ticket);
        s->idle.notify_all();
        return false;
    }
    return true;
}

void CallbackRunner::stop() {
    std::shared_ptr<State> s = state;
    std::unique_lock<std::mutex> g(s->m);
    s->stopped = true;
    s->idle.notify_all();  // ordered callbacks still waiting for their turn give up
    const size_t self = currentRunner == s.get() ? 1 : 0;
    s->idle.wait(g, [&] { return s->running.size() <= self; });
}

bool CallbackRunner::onCallbackThread() {
    return currentRunner != nullptr;
}
