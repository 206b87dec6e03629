// What hostile readers and payloads cost an application, as figures (time, memory) taken through
// the public interfaces against simulated readers on pseudo-terminals:
//  - a damaged BREVO line: how many of the commands after it fail, and how long they take;
//  - notifications nobody polls: resident memory they add, and the time to poll them all;
//  - closing a reader while a long command runs or asynchronous commands wait;
//  - libtessera's payload decoders and device-event builder on inputs of many megabytes;
//  - liborbdev against careless callers and hostile peers on loopback TCP and pseudo-terminals:
//    long texts on a small thread stack, a peer that stops reading, a handshake that never
//    completes, a notification flood against a stuck data callback, a SLIP frame that never ends;
//  - libstrix against a notification flood with slow callbacks (threads, and the memory a flood
//    against a blocked callback adds) and a line that takes nothing.
// Each probe runs in a process of its own (forked before any thread starts), so that its peak
// resident memory is its own. Run from the folder of the libraries (build/lib):
//   hostile_input_probe [probe ...]     (no argument: every probe)
// Prints one line per figure: "name value unit".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "SerialSwipeReader.h"
#include "SwipeLine.h"
#include "orbx.h"
#include "sim/orb/OrbReader.h"
#include "sim/orb/Packets.h"
#include "sim/orb/RawPeer.h"
#include "sim/orb/Wire.h"
#include "strix.h"
#include "tessera/Tessera.h"

namespace {

using Clock = std::chrono::steady_clock;
using sim::swipe::Bytes;
using sim::swipe::LineFormat;
using sim::swipe::SerialSwipeReader;

void report(const std::string& name, double value, const char* unit) {
    std::printf("%-52s %14.3f %s\n", name.c_str(), value, unit);
    std::fflush(stdout);
}

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double rssMiB() {
    return static_cast<double>(benchutil::procStatusKiB("VmRSS")) / 1024.0;
}
double hwmMiB() {
    return static_cast<double>(benchutil::procStatusKiB("VmHWM")) / 1024.0;
}

// Waits until the host has read everything on the reader's line.
void waitLineRead(const SerialSwipeReader& r) {
    int fd = ::open(r.portPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    int queued = 1;
    for (int i = 0; i < 60000 && queued > 0; ++i) {
        if (::ioctl(fd, FIONREAD, &queued) != 0) queued = 0;
        if (queued > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::unique_ptr<SerialSwipeReader> serialReader(LineFormat f) {
    return std::make_unique<SerialSwipeReader>(sim::swipe::swipeModel(0x0019), "PROBE00000000001",
                                               f);
}

// A notification as one serial chunk: chunk length, offset, message ID, total, data.
Bytes notificationChunk(uint16_t id, const Bytes& data) {
    Bytes c;
    for (uint16_t v : {static_cast<uint16_t>(data.size()), uint16_t{0}, id,
                       static_cast<uint16_t>(data.size())}) {
        c.push_back(static_cast<uint8_t>(v >> 8));
        c.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    c.insert(c.end(), data.begin(), data.end());
    return c;
}

// ---- probes ----

// A damaged BREVO answer line, then 40 commands: how many fail and how long they all take.
void brevoDamagedLine() {
    struct Case {
        const char* name;
        Bytes damaged;
    };
    const Case cases[] = {{"short_response", {0x04, 0x00, 0xFF, 0x41, 0x0D}},
                          {"notification_header_65535", {0x02, 0xFF, 0xFF, 0x0D}}};
    for (const Case& c : cases) {
        auto r = serialReader(LineFormat::Brevo);
        const unsigned long h = OpenDeviceEx(r->connectionString().c_str());
        if (h == 0) return report(std::string("brevo.") + c.name + ".open_failed", 1, "");
        SetCommandTimeout(2000);
        r->writeRaw(c.damaged);
        waitLineRead(*r);
        int failed = 0;
        const auto t0 = Clock::now();
        for (int i = 0; i < 40; ++i)
            failed += std::string(SendCommandEx(h, "0003")) != "50524F42453030303030303030303031";
        report(std::string("brevo.") + c.name + ".commands_failed_of_40", failed, "commands");
        report(std::string("brevo.") + c.name + ".time_for_40_commands", secondsSince(t0), "s");
        CloseDeviceEx(h);
        SetCommandTimeout(10000);
    }
}

// Notifications that nobody polls, then polled: memory they add, and the time polling takes.
void notificationQueue() {
    auto r = serialReader(LineFormat::Slip);
    if (OpenDevice(r->connectionString().c_str()) != 0) return report("notify.open_failed", 1, "");
    sim::swipe::LineCodec codec(LineFormat::Slip);
    auto flood = [&](int count) {
        Bytes all;
        for (int i = 0; i < count; ++i) {
            Bytes line = codec.frameNotification(
                notificationChunk(static_cast<uint16_t>(0x0500 + (i & 0xFF)), Bytes{0x01, 0x02}));
            all.insert(all.end(), line.begin(), line.end());
            if (all.size() > (1u << 20)) {
                r->writeRaw(all);
                all.clear();
            }
        }
        r->writeRaw(all);
        waitLineRead(*r);
    };
    auto pollAll = [] {
        long n = 0;
        while (GetTransactionProgress(0)[0] != '\0') ++n;
        return n;
    };
    while (GetTransactionProgress(0)[0] != '\0') {
    }
    const double before = rssMiB();
    flood(400000);
    report("notify.rss_growth_after_400000", rssMiB() - before, "MiB");
    auto t0 = Clock::now();
    long polled = pollAll();
    report("notify.polled_after_400000", static_cast<double>(polled), "texts");
    report("notify.poll_time_after_400000", secondsSince(t0), "s");
    for (int count : {80000, 1000000}) {
        flood(count);
        t0 = Clock::now();
        polled = pollAll();
        report("notify.poll_time_after_" + std::to_string(count), secondsSince(t0), "s");
    }
    flood(1000);
    CloseDevice();
    OpenDevice(r->connectionString().c_str());
    report("notify.polled_after_close_and_open", static_cast<double>(pollAll()), "texts");
    CloseDevice();
}

// The 65,000-byte configuration write of the issue, as command text.
std::string longWriteObjects() {
    return std::string(2 * (65000 - 4 - 16), '5');
}

// A silent serial reader: how long a long command and a close during it take.
void closeDuringLongCommand() {
    for (int timeout : {10000, 1000}) {
        const std::string t = "_timeout_" + std::to_string(timeout) + "ms";
        {
            auto r = serialReader(LineFormat::Slip);
            if (OpenDevice(r->connectionString().c_str()) != 0)
                return report("close.open_failed", 1, "");
            r->setAnswering(false);
            SetCommandTimeout(timeout);
            const std::string objects = longWriteObjects();
            const auto t0 = Clock::now();
            SetTerminalConfiguration(0, 0, 0, 0, "", objects.c_str(), "");
            report("close.long_command_alone" + t, secondsSince(t0), "s");
            CloseDevice();
        }
        {
            auto r = serialReader(LineFormat::Slip);
            OpenDevice(r->connectionString().c_str());
            r->setAnswering(false);
            SetCommandTimeout(timeout);
            const std::string objects = longWriteObjects();
            const auto started = Clock::now();
            auto command = std::async(std::launch::async, [&] {
                SetTerminalConfiguration(0, 0, 0, 0, "", objects.c_str(), "");
                return secondsSince(started);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const auto t0 = Clock::now();
            CloseDevice();
            report("close.CloseDevice_during_long_command" + t, secondsSince(t0), "s");
            report("close.long_command_ended_after" + t, command.get(), "s");
        }
    }
    SetCommandTimeout(10000);
}

// Closing with ten asynchronous commands queued, and a handle during a long extended command.
void closeWithQueuedCommands() {
    SetCommandTimeout(1000);
    {
        auto r = serialReader(LineFormat::Slip);
        if (OpenDevice(r->connectionString().c_str()) != 0)
            return report("queued.open_failed", 1, "");
        r->setAnswering(false);
        for (int i = 0; i < 10; ++i) SendData("000103");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto t0 = Clock::now();
        CloseDevice();
        report("queued.CloseDevice_with_10_SendData_timeout_1000ms", secondsSince(t0), "s");
    }
    {
        auto r = serialReader(LineFormat::Slip);
        const unsigned long h = OpenDeviceEx(r->connectionString().c_str());
        r->setAnswering(false);
        const std::string cmd = "0305:" + std::string(40, '0') + longWriteObjects();
        auto command = std::async(std::launch::async, [&] { SendCommandEx(h, cmd.c_str()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto t0 = Clock::now();
        CloseDeviceEx(h);
        report("queued.CloseDeviceEx_during_long_command_timeout_1000ms", secondsSince(t0), "s");
        command.get();
    }
    SetCommandTimeout(10000);
}

void append(Bytes& out, const Bytes& tag, const Bytes& value) {
    out.insert(out.end(), tag.begin(), tag.end());
    out.push_back(static_cast<uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// An 8 MiB PAN payload of small elements: peak resident memory and time of the decoders.
void payloadDecoders() {
    const size_t size = 8u << 20;
    std::vector<unsigned char> payload;
    payload.reserve(size + 64);
    for (size_t i = 0; payload.size() + 3 <= size; ++i)
        append(payload, {0xC1}, {static_cast<uint8_t>(i)});
    append(payload, {0xDF, 0xDF, 0x59}, Bytes(8, 0xD0));
    // The payload handed over (moved in), then as a copy the call makes of the caller's bytes.
    double base = rssMiB();
    auto t0 = Clock::now();
    TESSERA::PANData pan = TESSERA::ORBAPI::getPANData(std::vector<unsigned char>(payload));
    report("decoder.pan_8MiB.time_with_copy", secondsSince(t0), "s");
    report("decoder.pan_8MiB.peak_rss_above_input_with_copy", hwmMiB() - base, "MiB");
    report("decoder.pan_8MiB.data_bytes_found", static_cast<double>(pan.Data.size()), "bytes");
}

void deviceEventBuilder() {
    std::string text = "device_reset_occurred" + std::string(16u << 20, ',');
    // With a copy of the caller's text (the parameter is taken by value), then moved in.
    const double base = rssMiB();
    auto t0 = Clock::now();
    TESSERA::DeviceEvent e = TESSERA::DeviceEventBuilder::GetValue(text);
    report("device_event.16MiB_commas.time_with_copy", secondsSince(t0), "s");
    report("device_event.16MiB_commas.peak_rss_above_input_with_copy", hwmMiB() - base, "MiB");
    t0 = Clock::now();
    e = TESSERA::DeviceEventBuilder::GetValue(std::move(text));
    report("device_event.16MiB_commas.time_moved_in", secondsSince(t0), "s");
    report("device_event.16MiB_commas.event", static_cast<double>(e), "");
}

// ---- liborbdev: careless callers and hostile peers ----

// Process CPU time (user and system) in seconds.
double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

size_t threadCount() {
    return static_cast<size_t>(benchutil::procStatusKiB("Threads"));
}

// Runs f on a thread with the given stack; false when the thread could not be made.
bool onStack(size_t stackBytes, const std::function<void()>& f) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    pthread_t thread;
    auto* job = new std::function<void()>(f);
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<std::function<void()>*>(p);
            (*j)();
            delete j;
            return nullptr;
        },
        job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete job;
        return false;
    }
    pthread_join(thread, nullptr);
    return true;
}

// Long formatted texts, read on a 256 KiB stack: the time each takes (the process would die of
// a stack overflow rather than report).
void orbxLongTexts() {
    for (size_t size : {size_t{16} << 10, size_t{1} << 20, size_t{16} << 20}) {
        const std::string kib = std::to_string(size >> 10) + "KiB";
        const std::string value(size, 'A');
        const std::string parameter = "1F01,81=" + value;
        const std::string identifier = std::string(size, '0') + "1F01";
        double tParameter = -1, tIdentifier = -1;
        size_t out = 0;
        onStack(256 << 10, [&] {
            auto t0 = Clock::now();
            const char* hex = ORBX_GetFormattedCommandBytesInHex(parameter.c_str());
            tParameter = secondsSince(t0);
            out = hex != nullptr ? std::strlen(hex) : 0;
            t0 = Clock::now();
            ORBX_GetFormattedCommandBytesInHex(identifier.c_str());
            tIdentifier = secondsSince(t0);
        });
        report("orbx_text.parameter_" + kib + "_on_256KiB_stack.time", tParameter, "s");
        report("orbx_text.parameter_" + kib + "_on_256KiB_stack.hex_out", static_cast<double>(out),
               "chars");
        report("orbx_text.identifier_" + kib + "_on_256KiB_stack.time", tIdentifier, "s");
    }
}

// A reader played by the probe on the host's own link, opened by the host.
struct RawOrbPeer : sim::orb::RawPeer {
    using sim::orb::RawPeer::RawPeer;
    void* open() {
        void* h = ORBX_OpenDevice(tcp ? TCP : SERIAL, path.c_str());
        if (h == nullptr || h == reinterpret_cast<void*>(-1)) return nullptr;
        return connect() ? h : nullptr;
    }
};

const char* linkName(bool tcp) {
    return tcp ? "tcp" : "serial";
}

// A peer that stops reading: how long the send that finds the link full takes to fail, how long
// an exchange with a 300 ms time-out takes, and how long a close takes to end a blocked send.
void orbxStalledPeer() {
    const std::string big = ORBX_GetFileMessage(0x1234, std::string(1u << 20, '5').c_str(), 0x100);
    const std::string small =
        ORBX_GetFileMessage(0x1234, std::string(32u << 10, '5').c_str(), 0x100);
    for (bool tcp : {true, false}) {
        const std::string n = std::string("orbx_stalled.") + linkName(tcp);
        RawOrbPeer peer(tcp);
        void* h = peer.open();
        if (h == nullptr) return report(n + ".open_failed", 1, "");
        double failTime = -1;
        int sends = 0;
        for (; sends < 64; ++sends) {
            const auto t0 = Clock::now();
            if (ORBX_SendMessage(h, big.c_str()) != 0) {
                failTime = secondsSince(t0);
                break;
            }
        }
        report(n + ".MiB_taken_before_a_send_failed", sends / 2.0, "MiB");
        report(n + ".failing_send_time", failTime, "s");
        auto t0 = Clock::now();
        ORBX_SendAndReceiveMessage(h, big.c_str(), 300);
        report(n + ".exchange_with_300ms_timeout", secondsSince(t0), "s");
        auto sender =
            std::async(std::launch::async, [&] { return ORBX_SendMessage(h, small.c_str()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        t0 = Clock::now();
        ORBX_CloseDevice(h);
        report(n + ".close_during_blocked_send", secondsSince(t0), "s");
        report(n + ".blocked_send_result", sender.get(), "");
        report(n + ".blocked_send_ended_after_close", secondsSince(t0), "s");
    }
}

// A TCP peer whose listen queue is full never completes the handshake: time to fail the open.
void orbxConnect() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listener, 0);
    socklen_t len = sizeof sa;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        fillers.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string path = "tcp://127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    const auto t0 = Clock::now();
    void* h = ORBX_OpenDevice(TCP, path.c_str());
    report("orbx_connect.unanswered_handshake.open_time", secondsSince(t0), "s");
    report("orbx_connect.unanswered_handshake.open_failed", h == reinterpret_cast<void*>(-1), "");
    for (int c : fillers) ::close(c);
    ::close(listener);
}

struct FloodGate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    size_t delivered = 0;
};
FloodGate& floodGate() {
    static FloodGate* g = new FloodGate;
    return *g;
}

// A flood of 4 KB notifications against a data callback that is stuck: the bytes the library
// took from the peer before holding it back, and the resident memory that added.
void orbxFlood() {
    for (bool tcp : {true, false}) {
        const std::string n = std::string("orbx_flood.") + linkName(tcp);
        {
            std::lock_guard<std::mutex> g(floodGate().m);
            floodGate().open = false;
            floodGate().delivered = 0;
        }
        RawOrbPeer peer(tcp);
        void* h = peer.open();
        if (h == nullptr) return report(n + ".open_failed", 1, "");
        ORBX_SetDataArriveCallback(h, [](void*, const char*) {
            std::unique_lock<std::mutex> g(floodGate().m);
            floodGate().cv.wait(g, [] { return floodGate().open; });
            ++floodGate().delivered;
        });
        const double rss0 = rssMiB();
        std::atomic<size_t> sent{0};
        std::thread flood([&] {
            for (int i = 0; peer.written < (256u << 20); ++i) {
                const sim::Bytes m = sim::orb::buildNotification(
                    sim::orb::core::kTransaction, 0, 0x10010200,
                    {{0x84, sim::Bytes(4000, static_cast<unsigned char>(i))}});
                if (!peer.write(peer.wire(m))) return;
                ++sent;
            }
        });
        const auto t0 = Clock::now();
        size_t before = peer.written;
        while (secondsSince(t0) < 30) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (peer.written == before) break;
            before = peer.written;
        }
        report(n + ".MiB_taken_while_callback_stuck", peer.written / 1048576.0, "MiB");
        report(n + ".rss_growth_while_callback_stuck", rssMiB() - rss0, "MiB");
        report(n + ".seconds_until_held_back", secondsSince(t0) - 0.5, "s");
        peer.stop = true;
        {
            std::lock_guard<std::mutex> g(floodGate().m);
            floodGate().open = true;
        }
        floodGate().cv.notify_all();
        flood.join();
        {
            std::unique_lock<std::mutex> g(floodGate().m);
            floodGate().cv.wait_for(g, std::chrono::seconds(30),
                                    [&] { return floodGate().delivered >= sent; });
            report(n + ".delivered_of_sent", floodGate().delivered == sent ? 1 : 0, "(1 = all)");
        }
        ORBX_CloseDevice(h);
    }
}

std::atomic<int> slipDelivered{0};

// A SLIP frame that starts and never ends (24 MiB), then a whole frame: the process CPU time
// spent and the wall time until the whole frame was delivered.
void orbxEndlessSlip() {
    RawOrbPeer peer(false);
    void* h = peer.open();
    if (h == nullptr) return report("orbx_slip.open_failed", 1, "");
    ORBX_SetDataArriveCallback(h, [](void*, const char*) { ++slipDelivered; });
    sim::Bytes endless(24u << 20, 0x55);
    endless[0] = 0xC0;
    const sim::Bytes message =
        sim::orb::buildNotification(sim::orb::core::kTransaction, 0, 0x10010201, {});
    const double cpu0 = processCpuSeconds();
    const auto t0 = Clock::now();
    peer.write(endless);
    peer.write(peer.wire(message));
    while (slipDelivered == 0 && secondsSince(t0) < 120)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    report("orbx_slip.endless_24MiB.wall_until_next_frame", secondsSince(t0), "s");
    report("orbx_slip.endless_24MiB.process_cpu", processCpuSeconds() - cpu0, "s");
    report("orbx_slip.endless_24MiB.frames_delivered", slipDelivered.load(), "");
    ORBX_CloseDevice(h);
}

// ---- libstrix: callback threads and a line that takes nothing ----

std::atomic<int> slowRunning{0}, slowMost{0}, slowDone{0};

// 2000 notifications against a callback that takes 2 s: the most threads and virtual memory the
// process reached, and how long the close took.
void strixCallbackFlood() {
    auto r = serialReader(LineFormat::Slip);
    const unsigned long h = OpenDeviceEx(r->connectionString().c_str());
    if (h == 0) return report("strix_callbacks.open_failed", 1, "");
    OnNotificationDataEx(
        h,
        [](unsigned long, void*, unsigned int, const char*) {
            const int now = ++slowRunning;
            int most = slowMost;
            while (now > most && !slowMost.compare_exchange_weak(most, now)) {
            }
            std::this_thread::sleep_for(std::chrono::seconds(2));
            --slowRunning;
            ++slowDone;
        },
        nullptr);
    const size_t threads0 = threadCount();
    const double vm0 = static_cast<double>(benchutil::procStatusKiB("VmSize")) / 1024.0;
    sim::swipe::LineCodec codec(LineFormat::Slip);
    Bytes all;
    for (int i = 0; i < 2000; ++i) {
        Bytes line = codec.frameNotification(
            notificationChunk(static_cast<uint16_t>(0x0500 + (i & 0xFF)), Bytes(40, 0x11)));
        all.insert(all.end(), line.begin(), line.end());
    }
    r->writeRaw(all);
    size_t most = threads0;
    double vmMost = vm0;
    for (int i = 0; i < 100; ++i) {  // 5 s
        most = std::max(most, threadCount());
        vmMost = std::max(vmMost, static_cast<double>(benchutil::procStatusKiB("VmSize")) / 1024.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    report("strix_callbacks.2000_notifications_2s_callback.threads_added", most - threads0,
           "threads");
    report("strix_callbacks.2000_notifications_2s_callback.callbacks_at_once", slowMost.load(),
           "callbacks");
    report("strix_callbacks.2000_notifications_2s_callback.virtual_memory_added", vmMost - vm0,
           "MiB");
    report("strix_callbacks.2000_notifications_2s_callback.finished_in_5s", slowDone.load(),
           "callbacks");
    const auto t0 = Clock::now();
    CloseDeviceEx(h);
    report("strix_callbacks.close_with_callbacks_queued", secondsSince(t0), "s");
}

// 1000 notifications of 16,000 bytes against a notification callback that blocks until the
// flood is in: the resident memory the process added (the hex texts of the flood are 32 MB;
// the callback queue keeps at most 4 MiB of them) and the callbacks dropped.
void strixFloodMemory() {
    auto r = serialReader(LineFormat::Slip);
    const unsigned long h = OpenDeviceEx(r->connectionString().c_str());
    if (h == 0) return report("strix_flood_memory.open_failed", 1, "");
    static std::mutex m;
    static std::condition_variable cv;
    static bool open = false;
    OnNotificationDataEx(
        h,
        [](unsigned long, void*, unsigned int, const char*) {
            std::unique_lock<std::mutex> g(m);
            cv.wait(g, [] { return open; });
        },
        nullptr);
    sim::swipe::LineCodec codec(LineFormat::Slip);
    const Bytes data(16000, 0x11);
    const double before = rssMiB();
    for (int i = 0; i < 1000; ++i)
        r->writeRaw(codec.frameNotification(notificationChunk(static_cast<uint16_t>(i), data)));
    waitLineRead(*r);
    report("strix_flood_memory.1000x16KB_blocked_callback.rss_added", rssMiB() - before, "MiB");
    report("strix_flood_memory.1000x16KB_blocked_callback.dropped",
           static_cast<double>(GetDroppedNotificationCountEx(h)), "callbacks");
    {
        std::lock_guard<std::mutex> g(m);
        open = true;
    }
    cv.notify_all();
    CloseDeviceEx(h);
}

// A serial line whose far end takes nothing, filled up by the probe: how long CloseDeviceEx and
// CloseDevice take while a command waits to write (command time-out 30 s).
void strixDeafLine() {
    for (bool handle : {true, false}) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::grantpt(master);
        ::unlockpt(master);
        const std::string port = ::ptsname(master);
        const std::string name = "SERIAL://PORT=" + port + ",BAUDRATE=115200,FORMAT=SLIP";
        unsigned long h = 0;
        if (handle ? (h = OpenDeviceEx(name.c_str())) == 0 : OpenDevice(name.c_str()) != 0)
            return report("strix_deaf.open_failed", 1, "");
        const int filler = ::open(port.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        const std::vector<unsigned char> block(4096, 0x55);
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        SetCommandTimeout(30000);
        const std::string cmd = "0305:" + std::string(40, '0') + longWriteObjects();
        const auto started = Clock::now();
        auto command = std::async(std::launch::async, [&] {
            if (handle) {
                SendCommandEx(h, cmd.c_str());
            } else {
                std::vector<char> out(256);
                LYNXSendCommand(const_cast<char*>(cmd.c_str()), static_cast<long>(cmd.size()),
                                out.data(), static_cast<long>(out.size()));
            }
            return secondsSince(started);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto t0 = Clock::now();
        if (handle)
            CloseDeviceEx(h);
        else
            CloseDevice();
        const std::string n = handle ? "strix_deaf.CloseDeviceEx" : "strix_deaf.CloseDevice";
        report(n + "_during_blocked_write_timeout_30000ms", secondsSince(t0), "s");
        report(n + ".command_ended_after", command.get(), "s");
        ::close(filler);
        ::close(master);
    }
    SetCommandTimeout(10000);
}

}  // namespace

int main(int argc, char** argv) {
    const std::map<std::string, std::function<void()>> probes = {
        {"brevo", brevoDamagedLine},       {"notify", notificationQueue},
        {"close", closeDuringLongCommand}, {"queued", closeWithQueuedCommands},
        {"decoder", payloadDecoders},      {"device_event", deviceEventBuilder},
        {"orbx_text", orbxLongTexts},      {"orbx_stalled", orbxStalledPeer},
        {"orbx_connect", orbxConnect},     {"orbx_flood", orbxFlood},
        {"orbx_slip", orbxEndlessSlip},    {"strix_callbacks", strixCallbackFlood},
        {"strix_deaf", strixDeafLine},     {"strix_flood_memory", strixFloodMemory},
    };
    std::vector<std::string> run;
    for (int i = 1; i < argc; ++i) run.push_back(argv[i]);
    if (run.empty())
        for (const auto& p : probes) run.push_back(p.first);
    int failed = 0;
    for (const std::string& name : run) {
        auto it = probes.find(name);
        if (it == probes.end()) {
            std::fprintf(stderr, "unknown probe %s\n", name.c_str());
            return 2;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            it->second();
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "probe %s failed\n", name.c_str());
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
