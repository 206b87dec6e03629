#pragma once
// What the fault and soak tests of the C interface share: a simulated reader on one of its links,
// and a record of everything the callbacks of the open devices saw.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HexText.h"
#include "orbx.h"
#include "sim/Bench.h"
#include "sim/orb/LinkedOrbReader.h"
#include "sim/orb/Packets.h"
#include "sim/orb/Wire.h"

namespace orbxtest {

using namespace std::chrono_literals;
using sim::Bytes;
using testsupport::bytesOf;
using testsupport::hexOf;
using Clock = std::chrono::steady_clock;

using Transport = sim::orb::Link;

inline std::string transportName(Transport t) {
    return sim::orb::linkName(t);
}

inline std::string text(const char* p) {
    return p == nullptr ? std::string("<null>") : std::string(p);
}

// Commands the simulated readers of these tests answer besides the built-in ones: both echo
// their parameter 81 in the response's parameter 81, so that each answer names its exchange;
// kBig also carries a 300-byte parameter 84, several packets long on USB and TCP.
constexpr std::uint16_t kBig = 0x2001;
constexpr std::uint16_t kEcho = 0x2002;
constexpr std::uint16_t kOther = 0x2003;

inline Bytes bigPayload() {
    Bytes b(300);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 7 + 3);
    return b;
}

// One device callback seen by the application.
struct Event {
    void* handle;
    bool isStatus;
    int status;
    std::string data;
};

// Every callback of every device, in the order they ran. Never destroyed: a status report may
// still run while the process exits.
class Recorder {
  public:
    static Recorder& get() {
        static Recorder* r = new Recorder;
        return *r;
    }
    void add(Event e) {
        std::lock_guard<std::mutex> g(m);
        events.push_back(std::move(e));
        cv.notify_all();
    }
    // Forgets what was seen for a handle value (a new device may get the address of a closed
    // one).
    void forget(void* handle) {
        std::lock_guard<std::mutex> g(m);
        std::vector<Event> kept;
        for (auto& e : events)
            if (e.handle != handle) kept.push_back(std::move(e));
        events.swap(kept);
    }
    std::vector<Event> of(void* handle) {
        std::lock_guard<std::mutex> g(m);
        std::vector<Event> out;
        for (auto& e : events)
            if (e.handle == handle) out.push_back(e);
        return out;
    }
    std::vector<int> statuses(void* handle) {
        std::vector<int> out;
        for (auto& e : of(handle))
            if (e.isStatus) out.push_back(e.status);
        return out;
    }
    std::vector<std::string> data(void* handle) {
        std::vector<std::string> out;
        for (auto& e : of(handle))
            if (!e.isStatus) out.push_back(e.data);
        return out;
    }
    template <typename Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, timeout, [&] { return pred(events); });
    }
    bool waitStatus(void* handle, int count, std::chrono::milliseconds timeout) {
        return waitFor(
            [&](const std::vector<Event>& ev) {
                int n = 0;
                for (auto& e : ev) n += e.handle == handle && e.isStatus;
                return n >= count;
            },
            timeout);
    }
    bool waitData(void* handle, size_t count, std::chrono::milliseconds timeout) {
        return waitFor(
            [&](const std::vector<Event>& ev) {
                size_t n = 0;
                for (auto& e : ev) n += e.handle == handle && !e.isStatus;
                return n >= count;
            },
            timeout);
    }

    // A pause in every data callback (a slow application).
    std::atomic<int> dataDelayMs{0};

  private:
    std::mutex m;
    std::condition_variable cv;
    std::vector<Event> events;
};

inline void onData(void* handle, const char* hex) {
    Recorder& r = Recorder::get();
    const int pause = r.dataDelayMs.load();
    std::string copy(hex);  // valid only during the call
    if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    r.add(Event{handle, false, 0, std::move(copy)});
}

inline void onStatus(void* handle, int status) {
    Recorder::get().add(Event{handle, true, status, {}});
}

// One simulated reader plugged into one link.
class Reader {
  public:
    Reader(sim::Bench& bench, Transport t)
        : transport(t),
          type(t == Transport::Usb   ? USB
               : t == Transport::Tcp ? TCP
                                     : SERIAL),
          linked(bench, t),
          path(linked.address()) {
        orb().setStepDelay(5ms);
        for (std::uint16_t id : {kBig, kEcho, kOther}) {
            orb().onCommand(id, [id](const sim::orb::Message& m) {
                sim::orb::Reply reply;
                if (const Bytes* p81 = m.inner.byTag(0x81)) reply.params[0x81] = *p81;
                if (id == kBig) reply.params[0x84] = bigPayload();
                return std::optional<sim::orb::Reply>(reply);
            });
        }
    }

    sim::orb::OrbReader& orb() { return linked.reader(); }
    sim::FaultInjector& faults() { return linked.faults(); }
    // Pulls the cable (USB) or drops the line (TCP, serial).
    void unplug() { linked.unplug(); }
    // The reader sees the host: what it sends before is lost, as on a real link.
    bool waitHost() { return linked.waitHost(); }
    // Packets the reader sends for a message on this link (a serial frame is one).
    static size_t packetsOf(Transport t, const Bytes& message) {
        return t == Transport::Serial ? 1 : sim::orb::cutIntoPackets(message).size();
    }

    Transport transport;
    ORBX_DEVICE_CONNECTION_TYPE type;
    sim::orb::LinkedOrbReader linked;
    std::string path;
};

inline bool validHandle(void* h) {
    return h != nullptr && h != reinterpret_cast<void*>(-1);
}

// Opens the reader through the C interface with both callbacks installed; the all-ones handle
// when that fails.
inline void* openDevice(Reader& reader) {
    void* h = ORBX_OpenDevice(reader.type, reader.path.c_str());
    if (!validHandle(h)) return h;
    Recorder::get().forget(h);
    ORBX_SetDataArriveCallback(h, onData);
    ORBX_SetDeviceStatusChangeCallback(h, onStatus);
    if (!reader.waitHost()) ADD_FAILURE() << "the reader did not see the host";
    return h;
}

// Closes the device and waits for the report of the close (it may run after the close returned).
inline void closeDevice(void* h) {
    ORBX_CloseDevice(h);
    Recorder::get().waitFor(
        [&](const std::vector<Event>& ev) {
            for (auto& e : ev)
                if (e.handle == h && e.isStatus && e.status == 1) return true;
            return false;
        },
        3000ms);
}

struct Answer {
    std::string hex;  // "" on timeout
    std::chrono::milliseconds took;
};

// One exchange of command id carrying tag in parameter 81.
inline Answer exchange(void* h, std::uint16_t id, unsigned tag, int timeoutMs) {
    char formatted[32];
    std::snprintf(formatted, sizeof formatted, "%04X,81=%02X", id, tag & 0xFF);
    const std::string command = text(ORBX_GetFormattedCommandBytesInHex(formatted));
    const auto began = Clock::now();
    std::string hex = text(ORBX_SendAndReceiveMessage(h, command.c_str(), timeoutMs));
    return Answer{hex, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began)};
}

// Whether hex is the answer of the reader to command id with tag: the right command, the tag
// echoed, and for kBig the whole payload.
inline bool isAnswer(const std::string& hex, std::uint16_t id, unsigned tag) {
    if (ORBX_GetResponseCommandID(hex.c_str()) != id) return false;
    if (ORBX_GetStatusCode(hex.c_str()) != 0) return false;
    char t[4];
    std::snprintf(t, sizeof t, "%02X", tag & 0xFF);
    if (text(ORBX_GetResponseParameter(hex.c_str(), "81")) != t) return false;
    return id != kBig || text(ORBX_GetResponseParameter(hex.c_str(), "84")) == hexOf(bigPayload());
}

// The reader's answer to kBig as it goes on the wire (the message number does not change its
// size).
inline Bytes bigAnswer() {
    return sim::orb::buildResponse(kBig, 0, sim::orb::status::kOk,
                                   {{0x81, {0x01}}, {0x84, bigPayload()}});
}

}  // namespace orbxtest
