/*
 * Records texts that callbacks deliver, keyed by channel, so that tests can wait for them. add may
 * be called from callback threads: every access takes the mutex, and each add wakes waiters so
 * they check their condition again. SwipeApiTest points the library at its bench's HID socket
 * before each test. attach hands simulated swipe readers to the bench. After each test, it closes
 * the device and unregisters every callback.
 */
#pragma once
// A bench with simulated swipe readers for the C API tests, and collectors for callbacks.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HexText.h"
#include "SwipeHidDevice.h"
#include "sim/Bench.h"
#include "strix.h"

// Texts that callbacks delivered, in arrival order, by channel name.
class Collector {
  public:
    void add(const std::string& channel, const std::string& text) {
        std::lock_guard<std::mutex> g(m);
        items.push_back({channel, text});
        // Each addition wakes all waiters, and each waiter counts its own channel again.
        cv.notify_all();
    }
    std::vector<std::string> of(const std::string& channel) {
        std::lock_guard<std::mutex> g(m);
        std::vector<std::string> out;
        for (const auto& i : items) {
            if (i.first == channel) out.push_back(i.second);
        }
        return out;
    }
    // Counts every delivery on the channel since the last clear, so n must include earlier
    // deliveries: the second card needs n = 2.
    bool waitFor(const std::string& channel, size_t n, int ms = 5000) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] {
            size_t c = 0;
            for (const auto& i : items) c += i.first == channel;
            return c >= n;
        });
    }
    // Waits until the channel has delivered exactly this text.
    bool waitForText(const std::string& channel, const std::string& text, int ms = 5000) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] {
            for (const auto& i : items)
                if (i.first == channel && i.second == text) return true;
            return false;
        });
    }
    void clear() {
        std::lock_guard<std::mutex> g(m);
        items.clear();
    }

  private:
    // Guards items; cv is signalled by add.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> items;
};

class SwipeApiTest : public ::testing::Test {
  protected:
    // Exports the bench's HID socket so the library's device calls find the simulated readers.
    void SetUp() override { bench.exportHidSocket(); }
    void TearDown() override {
        // The device is closed before the callbacks are cleared.
        CloseDevice();
        // Callbacks registered by a test must not outlive its collectors.
        OnDataReceived(nullptr);
        OnNotification(nullptr);
        OnDeviceResponse(nullptr);
        OnDeviceExtendedResponse(nullptr);
        OnTransactionStatus(nullptr);
        OnDisplayMessageRequest(nullptr);
        OnUserSelectionRequest(nullptr);
        OnARQCReceived(nullptr);
        OnTransactionResult(nullptr);
        OnDeviceConnectionStateChanged(nullptr);
        LYNXCardDataStateChangedNotify(nullptr);
        LYNXDeviceStateChangedNotify(nullptr);
        OnError(nullptr);
    }
    // The returned pointer lets a test drive the reader, for example making it swipe, while the
    // bench also holds it.
    std::shared_ptr<sim::swipe::SwipeHidDevice> attach(uint16_t pid, const std::string& serial) {
        auto d = std::make_shared<sim::swipe::SwipeHidDevice>(pid, serial);
        bench.attachHid(d);
        return d;
    }

    sim::Bench bench;
};

using testsupport::hexOfText;
