/*
 * Helpers for the connection tests. slipBody builds the body that one SLIP frame carries: a type
 * byte, a big-endian length and the payload. Inbox gathers bytes, messages and status values that
 * callbacks hand over on other threads. It guards them with one mutex and wakes waiters on each
 * addition, so the test thread can block in a wait method until enough items have arrived or the
 * timeout has passed.
 */
#pragma once
// Small helpers shared by the connection tests.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProcessCounts.h"

using Bytes = std::vector<unsigned char>;

using testsupport::openDescriptors;
using testsupport::runningThreads;
using testsupport::settledCount;

// A SLIP frame body: type, 4-byte big-endian length, payload.
inline Bytes slipBody(unsigned char type, const Bytes& payload) {
    Bytes body(5 + payload.size());
    body[0] = type;
    // Shifts of 24, 16, 8 and 0 give the length most significant byte first: a 300-byte payload
    // yields 00 00 01 2C.
    for (int i = 0; i < 4; ++i)
        body[1 + i] = static_cast<unsigned char>(payload.size() >> (24 - 8 * i));
    std::copy(payload.begin(), payload.end(), body.begin() + 5);
    return body;
}

// Bytes, messages and status values arriving on other threads.
struct Inbox {
    std::mutex m;
    std::condition_variable cv;
    Bytes bytes;
    std::vector<Bytes> messages;
    std::vector<int> statuses;

    void addBytes(const unsigned char* p, unsigned int n) {
        std::lock_guard<std::mutex> g(m);
        bytes.insert(bytes.end(), p, p + n);
        // Every waiter is woken on each addition, because the waiters may be waiting for different
        // counts.
        cv.notify_all();
    }
    void addMessage(Bytes b) {
        std::lock_guard<std::mutex> g(m);
        messages.push_back(std::move(b));
        cv.notify_all();
    }
    void addStatus(int s) {
        std::lock_guard<std::mutex> g(m);
        statuses.push_back(s);
        cv.notify_all();
    }
    template <typename Pred>
    bool waitFor(Pred pred, int ms = 3000) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::milliseconds(ms), pred);
    }
    bool waitBytes(size_t n, int ms = 3000) {
        return waitFor([&] { return bytes.size() >= n; }, ms);
    }
    bool waitMessages(size_t n, int ms = 3000) {
        return waitFor([&] { return messages.size() >= n; }, ms);
    }
    bool waitStatuses(size_t n, int ms = 3000) {
        return waitFor([&] { return statuses.size() >= n; }, ms);
    }
    size_t statusCount() {
        std::lock_guard<std::mutex> g(m);
        return statuses.size();
    }
};

#include "stdafx.h"
