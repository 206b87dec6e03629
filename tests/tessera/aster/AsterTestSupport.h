#pragma once
// Shared by the message-schema reader tests: the simulated reader on one of its links, an event
// recorder, and hex helpers. Everything reaches the devices through CoreAPI and the interfaces.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HexText.h"
#include "ProcessCounts.h"
#include "sim/Bench.h"
#include "sim/orb/LinkedOrbReader.h"
#include "tessera/Tessera.h"

namespace astertest {

using namespace std::chrono_literals;
using namespace TESSERA;
using sim::Bytes;
using testsupport::bytesOf;
using testsupport::hexOf;

inline Bytes ascii(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

using sim::orb::Link;

inline std::string linkName(const testing::TestParamInfo<Link>& info) {
    return sim::orb::linkName(info.param);
}

// One simulated reader on one link, and how an application addresses it.
class SimReader {
  public:
    explicit SimReader(Link kind)
        : kind(kind),
          linked(bench, kind),
          type(kind == Link::Usb   ? TSR_USB
               : kind == Link::Tcp ? TSR_TCP
                                   : TSR_SERIAL),
          address(linked.address()) {
        reader().setStepDelay(5ms);
    }

    sim::orb::OrbReader& reader() { return linked.reader(); }
    // Pulls the cable (USB) or drops the line (TCP, serial).
    void unplug() { linked.unplug(); }
    // Waits until the reader sees the host: what it sends before is lost, as on a real link.
    bool waitHost() { return linked.waitHost(); }
    // The commands with this identifier that the reader received, in order.
    std::vector<sim::orb::Message> commands(std::uint16_t id) { return linked.commands(id); }
    // The device for this reader, through CoreAPI by its address.
    IDevice* device() { return CoreAPI::getDevice(ORB, type, address); }

    Link kind;
    sim::Bench bench;
    sim::orb::LinkedOrbReader linked;
    TSR_DEVICE_CONNECTION_TYPE type;
    std::string address;
};

struct Event {
    EventType type;
    std::string text;
    bool operator==(const Event& other) const { return type == other.type && text == other.text; }
};

inline std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << "{" << static_cast<int>(e.type) << ", \"" << e.text << "\"}";
}

// Records every event in order. Waits are bounded.
class Recorder : public IEventSubscriber {
  public:
    void OnEvent(EventType eventType, IData data) override {
        std::lock_guard<std::mutex> g(m_);
        events_.push_back({eventType, data.StringValue});
        changed_.notify_all();
    }

    std::vector<Event> events() {
        std::lock_guard<std::mutex> g(m_);
        return events_;
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        events_.clear();
    }
    template <typename Predicate>
    bool waitUntil(Predicate done, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock<std::mutex> g(m_);
        return changed_.wait_for(g, limit, [&] { return done(events_); });
    }
    // Waits for an event of that type (and text, when given).
    bool waitFor(EventType type, const std::string* text = nullptr,
                 std::chrono::milliseconds limit = 5000ms) {
        return waitUntil(
            [&](const std::vector<Event>& events) {
                for (const auto& e : events) {
                    if (e.type == type && (text == nullptr || e.text == *text)) return true;
                }
                return false;
            },
            limit);
    }
    std::vector<std::string> texts(EventType type) {
        std::vector<std::string> out;
        for (const auto& e : events()) {
            if (e.type == type) out.push_back(e.text);
        }
        return out;
    }

  private:
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// Waits until the process has at most `limit` threads.
inline bool waitForThreadsAtMost(int limit, std::chrono::milliseconds within = 5000ms) {
    return testsupport::settledCount(limit, testsupport::runningThreads, within) <= limit;
}

// The text of an error the message-schema adapter throws as a heap object.
template <typename F>
std::string thrownText(F&& f) {
    try {
        f();
    } catch (std::runtime_error* error) {
        std::string text = error->what();
        delete error;
        return text;
    } catch (const std::exception& error) {
        return std::string("by value: ") + error.what();
    }
    return "nothing thrown";
}

}  // namespace astertest
