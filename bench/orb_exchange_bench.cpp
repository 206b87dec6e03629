// End-to-end costs of liborbdev's C API against simulated message-schema readers on the hidapi
// stand-in (USB), loopback TCP and a pseudo-terminal (serial, SLIP), each beside the same work
// done directly on the transport by a raw client (RawLinks.h), in the same run:
//  - synchronous exchanges per second (ORBX_SendAndReceiveMessage),
//  - notifications per second delivered to the data callback in a burst (none lost, in order),
//  - a 1 MiB file message from the reader to the host and from the host to the reader.
// Run with the hidapi stand-in first on LD_LIBRARY_PATH (scripts/bench.sh does).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <pty.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BenchUtil.h"
#include "NotificationBurst.h"
#include "OrbRig.h"
#include "RawLinks.h"
#include "orbx.h"
#include "sim/Bench.h"
#include "sim/orb/OrbLinks.h"
#include "sim/orb/Wire.h"

namespace {

using sim::Bytes;
using namespace orbrig;
using sim::Millis;

using burst::kCode;  // the burst's notification code

// Adds raw(k) to orbrig::Rig. It builds the raw client for link kind k and returns nullptr when
// that client's ok() is false, so callers only need a null test. Any k other than kUsb or kTcp
// gets the pseudo-terminal client.
struct Rig : orbrig::Rig {
    std::unique_ptr<rawlink::Link> raw(int k) {
        if (k == kUsb) {
            auto l = std::make_unique<rawlink::HidLink>(usbPath);
            return l->ok() ? std::move(l) : nullptr;
        }
        if (k == kTcp) {
            auto l = std::make_unique<rawlink::TcpLink>(tcpPort);
            return l->ok() ? std::move(l) : nullptr;
        }
        // No test for kSerial is needed here, because every other kind falls through to this line.
        auto l = std::make_unique<rawlink::PtyLink>(ptyPath);
        return l->ok() ? std::move(l) : nullptr;
    }
};

// A function-local static builds one rig on first use, and every benchmark then shares it. main
// calls this before registering or running anything.
Rig& rig() {
    static Rig r;
    return r;
}

// ---- synchronous exchanges ----

void BM_OrbExchange_Sdk(benchmark::State& state) {
    // The link kind arrives as the benchmark argument, set by Arg(k) in registerExchanges or by
    // Apply for the macro-registered benchmarks.
    const int k = static_cast<int>(state.range(0));
    void* h = rig().open(k);
    if (!isOpen(h)) {
        state.SkipWithError("open failed (is the hidapi stand-in on LD_LIBRARY_PATH?)");
        return;
    }
    settle();
    // The command is built and hex-encoded once, outside the loop, so each iteration times only
    // the exchange.
    const std::string command = hexOf(sim::orb::buildCommand(kEcho, 1, {}));
    benchutil::ProcessCpu cpu(state);
    for (auto _ : state) {
        const char* response = ORBX_SendAndReceiveMessage(h, command.c_str(), 1000);
        // A null or empty answer counts as a failed exchange. The loop stops at the first one, so
        // a dead link does not spin for the rest of the run.
        if (response == nullptr || response[0] == '\0') {
            state.SkipWithError("no response");
            break;
        }
    }
    // Each iteration is one exchange, so the reported items per second equal exchanges per second.
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(linkName(k));
    ORBX_CloseDevice(h);
}

void BM_OrbExchange_Raw(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    auto link = rig().raw(k);
    if (!link) {
        state.SkipWithError("raw link failed");
        return;
    }
    settle();
    // This is the same command the SDK side sends, but it stays binary because the raw link takes
    // bytes rather than hex text.
    const Bytes command = sim::orb::buildCommand(kEcho, 1, {});
    benchutil::ProcessCpu cpu(state);
    for (auto _ : state) {
        link->send(command);
        // Only whether receive produced a message within the timeout matters here; the answer
        // itself is not examined.
        if (!link->receive(1000)) {
            state.SkipWithError("no response");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(linkName(k));
}

// The SDK's and the raw client's exchanges take turns, a few rounds of each (BENCH_ROUNDS,
// default 3), so that a burst of load from elsewhere on the machine does not fall on one side
// only; scripts/bench_table.py compares the best round of each.
void registerExchanges() {
    // atoi gives 0 for text that is not a number, and max then raises it to 1. So "0" or "x" runs
    // one round, while an unset variable runs three.
    const char* r = std::getenv("BENCH_ROUNDS");
    const int rounds = r != nullptr ? std::max(1, std::atoi(r)) : 3;
    for (int round = 1; round <= rounds; ++round) {
        // The order is round, then link, then SDK before raw. Three rounds therefore register 3 ×
        // 3 × 2 = 18 benchmarks, and each link's SDK and raw runs sit next to each other.
        for (int k : {kUsb, kTcp, kSerial}) {
            for (auto* fn : {&BM_OrbExchange_Sdk, &BM_OrbExchange_Raw}) {
                // For example, round 2 of the raw client is named "BM_OrbExchange_Raw/round:2",
                // and the library then appends the link argument.
                const std::string name =
                    std::string(fn == &BM_OrbExchange_Sdk ? "BM_OrbExchange_Sdk"
                                                          : "BM_OrbExchange_Raw") +
                    "/round:" + std::to_string(round);
                // Real time is measured because each exchange waits on other threads and the
                // simulated reader rather than burning this thread's CPU.
                benchmark::RegisterBenchmark(name.c_str(), fn)->Arg(k)->UseRealTime();
            }
        }
    }
}

// ---- notification burst ----

// What the data callback saw: how many notifications, and whether their sequence numbers
// (parameter 81) came in order without a gap.
struct Sink {
    // This mutex guards every field. The data callback writes them on the library's thread, while
    // the benchmark thread resets them and waits on cv.
    std::mutex m;
    std::condition_variable cv;
    long count = 0;
    // This is the sequence number the next notification should carry, and it is reset to 0 before
    // each burst.
    long expected = 0;
    long target = 0;  // the burst's size: the waiting thread is woken once, when it is complete
    // This flag is cleared at the first gap or repeat and stays false until the next reset.
    bool inOrder = true;
    bool gotFile = false;
    // The byte count of the last file, taken from its hex payload.
    size_t fileBytes = 0;
};
// onData ignores its first argument, so all benchmarks that install it share this single global.
Sink g_sink;

// Notifications are asked for first: they are the common case.
void onData(void*, const char* hex) {
    if (ORBX_IsNotification(hex, kCode, 0)) {
        // The parameter is hex text, parsed in base 16: "0A" gives 10.
        long seq = std::strtol(ORBX_GetNotificationParameter(hex, "81"), nullptr, 16);
        std::lock_guard<std::mutex> g(g_sink.m);
        // expected then follows the number actually received. For example, if 5 is expected and 7
        // arrives, inOrder becomes false and 8 is expected next.
        if (seq != g_sink.expected) g_sink.inOrder = false;
        g_sink.expected = seq + 1;
        // The notify fires only when count reaches target exactly, once per burst. The waiter's
        // predicate, count >= n, also guards against spurious wake-ups.
        if (++g_sink.count == g_sink.target) g_sink.cv.notify_all();
        return;
    }
    if (ORBX_IsFile(hex)) {
        std::lock_guard<std::mutex> g(g_sink.m);
        g_sink.gotFile = true;
        // Each payload byte is two hex characters. So 2,097,152 characters give 1,048,576 bytes.
        g_sink.fileBytes = std::strlen(ORBX_GetFilePayload(hex)) / 2;
        g_sink.cv.notify_all();
    }
}

void BM_OrbNotifications_Sdk(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const long n = burst::size();
    void* h = rig().open(k);
    if (!isOpen(h)) {
        state.SkipWithError("open failed");
        return;
    }
    // The callback is installed before settle() and before the loop, so the first burst has a
    // receiver.
    ORBX_SetDataArriveCallback(h, onData);
    settle();
    bool complete = true;
    for (auto _ : state) {
        {
            // The reset happens under the lock before the first notification is sent. Deliveries
            // from setup or from an earlier benchmark therefore do not count toward this burst.
            std::lock_guard<std::mutex> g(g_sink.m);
            g_sink.count = 0;
            g_sink.expected = 0;
            g_sink.target = n;
            g_sink.inOrder = true;
        }
        // Each notification goes through the simulated reader one at a time, so the simulator's
        // per-message cost is part of the timed burst.
        for (long i = 0; i < n; ++i)
            rig().reader(k).notify(0x1001, kCode, {{0x81, burst::seqParam(i)}});
        std::unique_lock<std::mutex> g(g_sink.m);
        // wait_for returns false only if 120 s pass without the count reaching n.
        complete =
            g_sink.cv.wait_for(g, std::chrono::seconds(120), [&] { return g_sink.count >= n; });
    }
    state.counters["delivered"] = static_cast<double>(g_sink.count);
    state.counters["lost"] = static_cast<double>(n - g_sink.count);
    state.counters["in_order"] = g_sink.inOrder ? 1 : 0;
    // kIsRate divides by the run's elapsed time. For example, 10,000 notifications in 0.5 s report
    // 20,000 per second.
    state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(n) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
    if (!complete || !g_sink.inOrder) state.SkipWithError("notifications lost or out of order");
    state.SetLabel(linkName(k));
    ORBX_CloseDevice(h);
}
BENCHMARK(BM_OrbNotifications_Sdk)->Apply(onEveryLink)->Iterations(1);

void BM_OrbNotifications_Raw(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const long n = burst::size();
    auto link = rig().raw(k);
    if (!link) {
        state.SkipWithError("raw link failed");
        return;
    }
    settle();
    // got counts whole messages. The inner loop ends at n, or at the first receive that brings
    // nothing within its 5000 timeout.
    long got = 0;
    for (auto _ : state) {
        got = 0;
        for (long i = 0; i < n; ++i)
            rig().reader(k).notify(0x1001, kCode, {{0x81, burst::seqParam(i)}});
        while (got < n && link->receive(5000)) ++got;
    }
    state.counters["delivered"] = static_cast<double>(got);
    state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(n) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
    if (got != n) state.SkipWithError("raw client lost notifications");
    state.SetLabel(linkName(k));
}
BENCHMARK(BM_OrbNotifications_Raw)->Apply(onEveryLink)->Iterations(1);

// The SDK's own delivery capacity: a source that writes a prebuilt burst as fast as the link
// takes it (a TCP server of our own on loopback, or our own pseudo-terminal), so that the
// simulator's per-message cost does not set the pace.
void BM_OrbNotifications_Sdk_Blast(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const long n = burst::size();
    // The stream is built before the loop, so building it is not timed. The flag selects the TCP
    // form for kTcp and the other form for every other kind.
    const Bytes stream = burst::stream(k == kTcp, n);
    burst::Line line(k == kTcp);
    void* h = nullptr;
    // If the line has no address, h stays null. isOpen then fails and the benchmark is skipped
    // without calling connect.
    if (!line.address().empty())
        h = ORBX_OpenDevice(k == kTcp ? TCP : SERIAL, line.address().c_str());
    // Here a failed open does not return early. The handle is closed in one place at the end,
    // whichever branch was taken.
    if (!isOpen(h) || !line.connect()) {
        state.SkipWithError("open failed");
    } else {
        ORBX_SetDataArriveCallback(h, onData);
        settle();
        bool complete = true;
        // CPU is sampled after settle(), so opening and settling are left out of the per-message
        // figure.
        const double cpu0 = benchutil::processUsage().cpuSeconds;
        for (auto _ : state) {
            {
                std::lock_guard<std::mutex> g(g_sink.m);
                g_sink.count = 0;
                g_sink.expected = 0;
                g_sink.target = n;
                g_sink.inOrder = true;
            }
            // The writer runs while this thread waits, so delivery overlaps writing. The lambda
            // captures line and stream by reference, which is why it must be joined inside the
            // iteration.
            std::thread writer([&] { line.write(stream); });
            {
                std::unique_lock<std::mutex> g(g_sink.m);
                complete = g_sink.cv.wait_for(g, std::chrono::seconds(120),
                                              [&] { return g_sink.count >= n; });
            }
            // The join comes after the wait, so even after a timeout the iteration does not end
            // while the writer is still writing.
            writer.join();
        }
        state.counters["delivered"] = static_cast<double>(g_sink.count);
        state.counters["lost"] = static_cast<double>(n - g_sink.count);
        state.counters["in_order"] = g_sink.inOrder ? 1 : 0;
        state.counters["msgs_per_s"] = benchmark::Counter(
            static_cast<double>(n) * state.iterations(), benchmark::Counter::kIsRate);
        if (!complete || !g_sink.inOrder) state.SkipWithError("notifications lost or out of order");
        // Process CPU is spread over every message of every iteration. For example, 0.5 s over
        // 100,000 messages and one iteration gives 5 µs per message.
        state.counters["proc_cpu_us_per_msg"] =
            1e6 * (benchutil::processUsage().cpuSeconds - cpu0) /
            (static_cast<double>(n) * static_cast<double>(state.iterations()));
        state.SetLabel(std::string(linkName(k)) + ", prebuilt stream");
    }
    if (isOpen(h)) ORBX_CloseDevice(h);
}
BENCHMARK(BM_OrbNotifications_Sdk_Blast)->Apply(onStreamLinks)->Iterations(1);

// ---- 1 MiB file messages ----

// 1 MiB unless BENCH_FILE_BYTES says otherwise (the smoke test uses a small file).
size_t fileBytes() {
    const char* n = std::getenv("BENCH_FILE_BYTES");
    // Unset, this is 1 << 20 = 1,048,576 bytes. BENCH_FILE_BYTES=4096 gives 4096.
    return n != nullptr ? static_cast<size_t>(std::atol(n)) : size_t{1} << 20;
}

void BM_OrbFileToHost_Sdk(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const size_t kFileBytes = fileBytes();
    void* h = rig().open(k);
    if (!isOpen(h)) {
        state.SkipWithError("open failed");
        return;
    }
    ORBX_SetDataArriveCallback(h, onData);
    settle();
    Bytes contents(kFileBytes, 0x3C);
    bool ok = true;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> g(g_sink.m);
            // Only gotFile needs resetting, because the callback overwrites fileBytes with every
            // file it sees.
            g_sink.gotFile = false;
        }
        rig().reader(k).sendFile(0x1F20, 7, contents);
        std::unique_lock<std::mutex> g(g_sink.m);
        // Two conditions must both hold: a file arrived within 60 s, and its decoded length equals
        // the contents exactly. A timeout or a short file stops the loop.
        ok = g_sink.cv.wait_for(g, std::chrono::seconds(60), [] { return g_sink.gotFile; }) &&
             g_sink.fileBytes == kFileBytes;
        if (!ok) break;
    }
    if (!ok) state.SkipWithError("file not delivered whole");
    // Bytes per iteration times iterations gives throughput. For example, three 1 MiB files count
    // as 3,145,728 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
    state.SetLabel(linkName(k));
    ORBX_CloseDevice(h);
}
BENCHMARK(BM_OrbFileToHost_Sdk)->Apply(onEveryLink)->Iterations(3);

void BM_OrbFileToHost_Raw(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const size_t kFileBytes = fileBytes();
    auto link = rig().raw(k);
    if (!link) {
        state.SkipWithError("raw link failed");
        return;
    }
    settle();
    Bytes contents(kFileBytes, 0x3C);
    bool ok = true;
    for (auto _ : state) {
        rig().reader(k).sendFile(0x1F20, 7, contents);
        auto m = link->receive(60000);
        // The received message carries more than the contents alone. So any message longer than
        // kFileBytes is taken as the whole file.
        ok = m && m->size() > kFileBytes;
        if (!ok) break;
    }
    if (!ok) state.SkipWithError("file not received");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
    state.SetLabel(linkName(k));
}
BENCHMARK(BM_OrbFileToHost_Raw)->Apply(onEveryLink)->Iterations(3);

void BM_OrbFileToReader_Sdk(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const size_t kFileBytes = fileBytes();
    void* h = rig().open(k);
    if (!isOpen(h)) {
        state.SkipWithError("open failed");
        return;
    }
    settle();
    // 2 × kFileBytes 'A' characters decode as hex to kFileBytes bytes of 0xAA, the same contents
    // the raw side sends. The result is copied into a string at once.
    const std::string file =
        ORBX_GetFileMessage(7, std::string(2 * kFileBytes, 'A').c_str(), 0x1F20);
    sim::HostLog& log = rig().hostLog(k);
    bool ok = true;
    for (auto _ : state) {
        // The count is taken before sending, and waitFor waits for before + 1. So each iteration
        // waits for its own message, not one already logged.
        const size_t before = log.count(sim::HostLog::Kind::Message);
        // Only a 0 result from ORBX_SendMessage counts as sent. The log must also show the message
        // within 60 s.
        ok = ORBX_SendMessage(h, file.c_str()) == 0 &&
             log.waitFor(sim::HostLog::Kind::Message, before + 1, Millis(60000));
        if (!ok) break;
    }
    if (!ok) state.SkipWithError("file not sent");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
    state.SetLabel(linkName(k));
    ORBX_CloseDevice(h);
}
BENCHMARK(BM_OrbFileToReader_Sdk)->Apply(onEveryLink)->Iterations(3);

void BM_OrbFileToReader_Raw(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const size_t kFileBytes = fileBytes();
    auto link = rig().raw(k);
    if (!link) {
        state.SkipWithError("raw link failed");
        return;
    }
    settle();
    const Bytes file = sim::orb::buildFile(0x1F20, 7, Bytes(kFileBytes, 0xAA));
    sim::HostLog& log = rig().hostLog(k);
    bool ok = true;
    for (auto _ : state) {
        const size_t before = log.count(sim::HostLog::Kind::Message);
        ok =
            link->send(file) && log.waitFor(sim::HostLog::Kind::Message, before + 1, Millis(60000));
        if (!ok) break;
    }
    if (!ok) state.SkipWithError("file not sent");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
    state.SetLabel(linkName(k));
}
BENCHMARK(BM_OrbFileToReader_Raw)->Apply(onEveryLink)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    rig();  // the bench exists (and TESSERA_SIM_HID is set) before the library enumerates
    // These are registered at run time because their number and names depend on BENCH_ROUNDS. The
    // macro-registered benchmarks already exist at this point.
    registerExchanges();
    benchmark::Initialize(&argc, argv);
    // The program exits with 1 if arguments remain that Google Benchmark did not consume.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
