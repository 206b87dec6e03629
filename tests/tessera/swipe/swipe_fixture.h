#pragma once
// Swipe readers through libtessera as an application sees them (CoreAPI and the device
// interfaces), against simulated readers on the hidapi stand-in and on pseudo-terminals.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HexText.h"
#include "SerialSwipeReader.h"
#include "SwipeHidDevice.h"
#include "sim/Bench.h"
#include "tessera/Tessera.h"

// Records the events of one device, in arrival order.
class EventRecorder : public TESSERA::IEventSubscriber {
  public:
    struct Event {
        TESSERA::EventType type;
        std::string text;
    };
    ~EventRecorder() override = default;

    void OnEvent(TESSERA::EventType type, TESSERA::IData data) override;
    // Waits until n events of the type arrived; false after ms milliseconds.
    bool waitFor(TESSERA::EventType type, size_t n, int ms = 5000);
    std::vector<std::string> of(TESSERA::EventType type);
    std::vector<Event> all();
    void clear();

  private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Event> events_;
};

class SwipeAdapterTest : public ::testing::Test {
  protected:
    void SetUp() override;
    // Releases every device the test listed or got.
    void TearDown() override;

    std::shared_ptr<sim::swipe::SwipeHidDevice> attach(uint16_t productId,
                                                       const std::string& serial);
    // The listed swipe reader with this address ("HID://" + serial number, upper case); fails
    // the test when it is not listed.
    TESSERA::IDevice* listed(const std::string& address);
    // A device for an address that is not listed (kept for release at the end).
    TESSERA::IDevice* unlisted(TESSERA::TSR_DEVICE_CONNECTION_TYPE type,
                               const std::string& address);
    // A listed reader, opened, with a recorder subscribed.
    TESSERA::IDevice* openWithRecorder(const std::string& serial, EventRecorder& recorder);

    sim::Bench bench;
    std::vector<TESSERA::IDevice*> unlisted_;
};

// The commands the reader received since the last clear, without the library's requests for
// the next part of an answer (4A); waits up to 3 s for at least n commands in the log.
std::vector<sim::swipe::CommandRecord> commandsOf(sim::swipe::SwipeReaderCore& core, size_t n = 0);
std::vector<uint8_t> bytesOf(const std::string& hex);
using testsupport::hexOfText;
