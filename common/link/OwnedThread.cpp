#include "OwnedThread.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

struct OwnedThread::State {
    std::atomic<bool> stop{false};
    std::mutex wakeLock;
    std::vector<const std::function<void()>*> wakes;  // hooks of the StopWakes on the thread

    void request() {
        std::lock_guard<std::mutex> g(wakeLock);
        stop = true;
        for (const std::function<void()>* wake : wakes) (*wake)();
    }
};

namespace {
// The state of the OwnedThread that runs the current thread, if any. Initial-exec: the libraries'
// thread-local storage then sits in each thread's static block instead of blocks that the loader
// allocates on first use in every thread of a dlopen'ed library and frees when the thread is
// reaped, which race detectors cannot follow.
thread_local OwnedThread::State* currentState __attribute__((tls_model("initial-exec"))) = nullptr;
}  // namespace

OwnedThread::~OwnedThread() {
    stop();
}

void OwnedThread::start(std::function<void()> body) {
    stop();
    auto s = std::make_shared<State>();
    std::lock_guard<std::mutex> g(lock);
    thread = std::thread([s, body = std::move(body)] {
        currentState = s.get();
        body();
        currentState = nullptr;
    });
    state = std::move(s);
}

void OwnedThread::requestStop() {
    std::shared_ptr<State> s;
    {
        std::lock_guard<std::mutex> g(lock);
        s = state;
    }
    if (s) s->request();
}

void OwnedThread::stop() {
    std::thread t;
    std::shared_ptr<State> s;
    {
        std::lock_guard<std::mutex> g(lock);
        t = std::move(thread);
        s = std::move(state);
    }
    if (s) s->request();
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id()) {
        t.detach();  // the thread ends once the call that stopped it has returned
    } else {
        t.join();
    }
}

bool OwnedThread::running() const {
    std::lock_guard<std::mutex> g(lock);
    return thread.joinable();
}

bool OwnedThread::isCurrent() const {
    std::lock_guard<std::mutex> g(lock);
    return thread.joinable() && thread.get_id() == std::this_thread::get_id();
}

bool OwnedThread::stopRequested() {
    return currentState != nullptr && currentState->stop.load();
}

OwnedThread::StopWake::StopWake(std::function<void()> wake) : wake(std::move(wake)) {
    State* s = currentState;
    if (s == nullptr) return;
    std::lock_guard<std::mutex> g(s->wakeLock);
    s->wakes.push_back(&this->wake);
    registered = true;
    if (s->stop.load()) this->wake();
}

OwnedThread::StopWake::~StopWake() {
    if (!registered) return;
    std::lock_guard<std::mutex> g(currentState->wakeLock);
    auto& wakes = currentState->wakes;
    wakes.erase(std::remove(wakes.begin(), wakes.end(), &wake), wakes.end());
}
