#pragma once
// Shared pieces of the fault tests of the swipe-reader C API: a reader on the HID bench whose
// feature-report answers can be scripted, failed or followed by an unplug, a recorder of every
// callback a handle makes, and bounded waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HexText.h"
#include "SwipeCard.h"
#include "SwipeHidDevice.h"
#include "WaitUntil.h"
#include "sim/Bench.h"
#include "strix.h"

namespace strixfaults {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

using testsupport::hexOf;
using testsupport::hexOfText;
Bytes bytesOfHex(const std::string& hex);  // pairs of hex digits; stops at the first bad pair

// A swipe reader on the HID bench with faults on what it answers to feature-report reads (the
// bench's own fault injector covers input reports only).
class FaultyReader : public sim::swipe::SwipeHidDevice {
  public:
    using SwipeHidDevice::SwipeHidDevice;

    // The next feature-report reads get these answers (status byte first) instead of the
    // reader's own, in order; nullopt fails that read as a broken transfer would.
    void script(std::vector<std::optional<Bytes>> answers);
    size_t scriptLeft() const;
    // The reader is pulled off the bus right after its next n feature-report answers / right
    // after it took its next n feature reports (commands).
    void unplugAfterGets(int n);
    void unplugAfterSets(int n);

  protected:
    int onGetFeature(std::uint8_t reportId, std::size_t maxLength, sim::Bytes& out) override;
    int onSetFeature(const sim::Bytes& report) override;

  private:
    mutable std::mutex lock_;
    std::deque<std::optional<Bytes>> script_;
    int unplugGets_ = 0;
    int unplugSets_ = 0;
};

// One extended answer chunk as a reader sends it: status 0x0A, 6 + n, offset, result code,
// total, then the data bytes of the whole answer from offset on (see answerData).
Bytes answerChunk(unsigned offset, unsigned total, unsigned n, unsigned result = 0);
Bytes answerData(unsigned total);  // the whole answer the chunks above carry
inline Bytes busyAnswer() {
    return Bytes{0x0B, 0x00};
}

// Everything one handle's callbacks delivered, with the order of completion.
class Recorder {
  public:
    struct Item {
        std::string channel, text;
    };
    // Registers every handle callback of h with this recorder as Obj.
    void attach(unsigned long h);

    void add(const std::string& channel, const std::string& text);
    std::vector<std::string> of(const std::string& channel) const;
    size_t count(const std::string& channel) const;
    // Waits until the channel has at least n entries; false on timeout.
    bool waitFor(const std::string& channel, size_t n, std::chrono::milliseconds t = 5s) const;
    // Items in the order their callbacks finished.
    std::vector<Item> items() const;
    void clear();

    // Set once CloseDeviceEx has returned; any callback that is still running (or starts)
    // afterwards is counted.
    std::atomic<bool> closed{false};
    std::atomic<int> afterClose{0};
    // Card and notification callbacks finished when each state callback began.
    std::vector<size_t> dataBeforeState() const;

  private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<Item> items_;
    std::vector<size_t> dataBeforeState_;
    friend struct RecorderCallbacks;
};

// An open handle whose callbacks all go to a recorder. The session closes the handle before the
// recorder goes, also when a test stops early.
struct Session {
    explicit Session(const std::string& name) : h(OpenDeviceEx(name.c_str())) {
        if (h != 0) rec.attach(h);
    }
    ~Session() { close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    void close() {
        if (h != 0) CloseDeviceEx(h);
        h = 0;
    }
    Recorder rec;
    unsigned long h = 0;
};

// Runs f on its own thread and waits at most `limit` for it: false when it hung (the thread is
// then left behind, the test fails).
bool finishesWithin(std::function<void()> f, std::chrono::milliseconds limit);

// A bench with the HID stand-in's socket exported.
class StrixFaults : public ::testing::Test {
  protected:
    void SetUp() override { bench.exportHidSocket(); }
    std::shared_ptr<FaultyReader> attach(uint16_t pid, const std::string& serial) {
        auto d = std::make_shared<FaultyReader>(pid, serial);
        bench.attachHid(d);
        return d;
    }
    sim::Bench bench;
};

}  // namespace strixfaults
