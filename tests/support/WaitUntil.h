#pragma once
// Waiting in tests for something to happen instead of sleeping for a guessed time.
//
// Notice: a one-shot signal a test's own handler sets and the test waits on (condition
// variable; the waiter wakes the moment it is set).
// waitUntil: for conditions nothing notifies about (a count the library keeps, a file, a state
// of another process): checks the predicate with a growing pause (1 ms doubling up to 10 ms).
// Both take a generous bound, so that a fault shows as a failed wait, not as a hung test.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testsupport {

class Notice {
  public:
    // Notifies under the lock: a waiter that returns may destroy the notice at once.
    void set() {
        std::lock_guard<std::mutex> g(m_);
        set_ = true;
        cv_.notify_all();
    }
    bool isSet() const {
        std::lock_guard<std::mutex> g(m_);
        return set_;
    }
    // True once set; false when `bound` passed first.
    bool waitFor(std::chrono::milliseconds bound = std::chrono::milliseconds(10000)) const {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, bound, [this] { return set_; });
    }

  private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool set_ = false;
};

// True as soon as done() holds; false when it still does not after `bound`.
template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds bound = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    std::chrono::milliseconds pause(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testsupport
