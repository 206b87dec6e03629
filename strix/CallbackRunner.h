#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

// Runs application callbacks, each on a new thread, and knows which are still running: stop()
// refuses new ones and waits until the running ones have returned (except the calling thread's
// own, when a callback closes its device), so that no callback outlives the object that
// registered it.
class CallbackRunner {
  public:
    CallbackRunner();
    ~CallbackRunner();
    CallbackRunner(const CallbackRunner&) = delete;
    CallbackRunner& operator=(const CallbackRunner&) = delete;

    // False when the thread could not be started or the runner is stopped.
    bool spawn(std::function<void()> callback);
    // As spawn, but the callback runs only after every callback spawned before it has
    // returned, so that an application hears of a lost reader after the data that came before
    // the loss. Dropped when the runner is stopped while it waits.
    bool spawnAfterEarlier(std::function<void()> callback);
    void stop();
    // Whether the calling thread is one of this library's callback threads.
    static bool onCallbackThread();

  private:
    struct State {
        std::mutex m;
        std::condition_variable idle;
        std::set<std::uint64_t> running;  // tickets of the callbacks not yet returned
        std::uint64_t nextTicket = 0;
        bool stopped = false;
    };
    bool start(std::function<void()> callback, bool afterEarlier);
    std::shared_ptr<State> state;
};
