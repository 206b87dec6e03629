#pragma once
// A thread with one owner, who stops it and waits for it.
//
// stop() asks the thread to end (stopRequested() turns true on it and its wake-up hooks run),
// then joins it. Called on the thread itself (a callback that closes its own link) the thread is
// let go instead: it must touch nothing of its owner once the call that closed it returns, which
// it can tell by stopRequested(). The stop request lives with the thread, not with the owner, so
// it can be read after the owner is gone.
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class OwnedThread {
  public:
    OwnedThread() = default;
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;
    // Stops the thread.
    ~OwnedThread();

    // Starts body on a new thread (stopping a previous one first). Throws std::system_error when
    // no thread can be started.
    void start(std::function<void()> body);
    // Asks the thread to stop, runs its wake-up hooks and joins it (lets it go on itself).
    void stop();
    // Asks the thread to stop and runs its wake-up hooks, without waiting.
    void requestStop();
    bool running() const;
    // True on the thread itself.
    bool isCurrent() const;

    // On a thread started by an OwnedThread: whether its owner asked it to stop. False on any
    // other thread.
    static bool stopRequested();

    // While it lives, wake runs when the owner of the current thread asks it to stop (at once if
    // it already has), so that a thread waiting on something of its own hears of the request. On
    // a thread that no OwnedThread started it does nothing. Create it before taking a lock that
    // wake takes, and let it go after releasing that lock.
    class StopWake {
      public:
        explicit StopWake(std::function<void()> wake);
        ~StopWake();
        StopWake(const StopWake&) = delete;
        StopWake& operator=(const StopWake&) = delete;

      private:
        std::function<void()> wake;
        bool registered = false;
    };

    struct State;  // what the thread and its owner share

  private:
    mutable std::mutex lock;  // guards thread and state
    std::thread thread;
    std::shared_ptr<State> state;
};
