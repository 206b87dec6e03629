// What hostile readers and payloads cost an application, as figures (time, memory) taken through
// the public interfaces against simulated readers on pseudo-terminals:
//  - a damaged BREVO line: how many of the commands after it fail, and how long they take;
//  - notifications nobody polls: resident memory they add, and the time to poll them all;
//  - closing a reader while a long command runs or asynchronous commands wait;
//  - libtessera's payload decoders and device-event builder on inputs of many megabytes.
// Each probe runs in a process of its own (forked before any thread starts), so that its peak
// resident memory is its own. Run from the folder of the libraries (build/lib):
//   hostile_input_probe [probe ...]     (no argument: every probe)
// Prints one line per figure: "name value unit".
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "SerialSwipeReader.h"
#include "SwipeLine.h"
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

}  // namespace

int main(int argc, char** argv) {
    const std::map<std::string, std::function<void()>> probes = {
        {"brevo", brevoDamagedLine},       {"notify", notificationQueue},
        {"close", closeDuringLongCommand}, {"queued", closeWithQueuedCommands},
        {"decoder", payloadDecoders},      {"device_event", deviceEventBuilder},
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
