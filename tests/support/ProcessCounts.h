#pragma once
// What the test process holds (threads, open descriptors) and waits for such counts to settle,
// for the tests that check that opening and closing readers leaves nothing behind.
#include <dirent.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace testsupport {

// Entries of a /proc/self folder, "." and ".." not counted (-1 when it cannot be read).
inline int countEntries(const char* folder) {
    DIR* d = opendir(folder);
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n;
}

inline int openDescriptors() {
    return countEntries("/proc/self/fd") - 1;  // the listing's own descriptor
}

inline int runningThreads() {
    // A sanitizer run-time starts a background thread of its own at the first thread the process
    // creates; start and join one before the first count so that it is in every count.
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
    return countEntries("/proc/self/task");
}

// The first count at or below `limit`, sampled every 10 ms, or the last one after `within`:
// threads end and a peer in the same process (the simulation bench) closes its ends a moment
// after a close. A leak shows as a count above the limit.
template <typename Count>
int settledCount(int limit, Count count,
                 std::chrono::milliseconds within = std::chrono::milliseconds(3000)) {
    const auto end = std::chrono::steady_clock::now() + within;
    int n = count();
    while (n > limit && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = count();
    }
    return n;
}

// A baseline: the count once two samples `period` apart agree (at most `samples` of them).
template <typename Count>
int steadyCount(Count count, std::chrono::milliseconds period = std::chrono::milliseconds(100),
                int samples = 30) {
    int n = count();
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_for(period);
        const int again = count();
        if (again == n) break;
        n = again;
    }
    return n;
}

}  // namespace testsupport
