#pragma once
// How long a reading thread's blocking HID read waits before it looks at its stop signal again.
//
// hidapi's read cannot be woken from outside, so closing a reader waits for the read in
// progress, and every wait that ends without a report is a wake-up of an otherwise idle thread.
// A reader that was just opened or has just received a report is likely to be closed soon (an
// exchange, a swipe, then close), so it reads in short slices and closes promptly; once nothing
// has arrived for a while it reads in long slices and wakes only a few times a second. Reports
// are handed on the moment they arrive whatever the slice.
//
// Used by the reading thread alone.
#include <chrono>

class ReadSlice {
  public:
    static constexpr int kBusyMs = 25;
    static constexpr int kIdleMs = 250;
    // How long after the last report (or the open) the reader still counts as busy.
    static constexpr std::chrono::milliseconds kBusyFor{2000};

    // Milliseconds the next read may wait.
    int nextWaitMs() const {
        return std::chrono::steady_clock::now() - lastActivity < kBusyFor ? kBusyMs : kIdleMs;
    }
    // A report arrived.
    void activity() { lastActivity = std::chrono::steady_clock::now(); }

  private:
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
};
