// What the object model (libtessera) adds on top of the device libraries, against simulated
// readers, in the same run as the C interface beneath it:
//  - synchronous exchanges: IDeviceControl::sendSync of a message-schema reader beside
//    ORBX_SendAndReceiveMessage on the same simulated reader and link (USB stand-in, loopback
//    TCP, pseudo-terminal), taking turns in short blocks, with the process CPU of each exchange;
//  - events per second to a C++ subscriber (IEventSubscriber::OnEvent): a burst of
//    notifications from the simulated message-schema reader on each link (checked for loss and
//    order), the same from a prebuilt stream written as fast as the link takes it (the SDK's own
//    capacity, without the simulator's cost), and a burst of notifications from a simulated
//    swipe reader on HID (checked for loss and order: both families deliver a device's events
//    one at a time in the reader's order).
// libtessera loads "./liborbdev.so" and "./libstrix.so": run from the folder of the libraries
// with the hidapi stand-in first on LD_LIBRARY_PATH (scripts/bench.sh does).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "NotificationBurst.h"
#include "OrbRig.h"
#include "SwipeHidDevice.h"
#include "orbx.h"
#include "sim/Bench.h"
#include "sim/orb/OrbLinks.h"
#include "sim/orb/Wire.h"
#include "tessera/Tessera.h"

namespace {

using namespace TESSERA;
using sim::Bytes;
using namespace orbrig;

using burst::kCode;  // the burst's notification code
constexpr const char* kSwipeSerial = "B5EC5EC5EC5EC5EC";

struct Rig : orbrig::Rig {
    std::shared_ptr<sim::swipe::SwipeHidDevice> swipe =
        std::make_shared<sim::swipe::SwipeHidDevice>(0x0019, kSwipeSerial);

    Rig() { bench.attachHid(swipe); }
    static TSR_DEVICE_CONNECTION_TYPE type(int k) {
        return k == kUsb ? TSR_USB : k == kTcp ? TSR_TCP : TSR_SERIAL;
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

// A message-schema device opened through CoreAPI and released at the end of the scope.
struct OrbDevice {
    IDevice* device = nullptr;
    OrbDevice(TSR_DEVICE_CONNECTION_TYPE type, const std::string& address)
        : device(CoreAPI::getDevice(ORB, type, address)) {
        if (device != nullptr && !device->getDeviceControl()->open()) {
            CoreAPI::releaseDevice(device);
            device = nullptr;
        }
    }
    ~OrbDevice() {
        if (device != nullptr) {
            device->unsubscribeAll(nullptr);
            CoreAPI::releaseDevice(device);
        }
    }
    OrbDevice(const OrbDevice&) = delete;
    OrbDevice& operator=(const OrbDevice&) = delete;
};

// ---- synchronous exchanges ----

long envLong(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::max(1L, std::atol(v)) : fallback;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Process CPU and wall time per exchange of `count` exchanges.
template <typename Exchange>
bool timeBlock(long count, Exchange&& exchange, double& cpuUs, double& wallUs) {
    const double cpu0 = benchutil::processUsage().cpuSeconds;
    const auto t0 = benchutil::Clock::now();
    for (long i = 0; i < count; ++i) {
        if (!exchange()) return false;
    }
    wallUs = std::chrono::duration<double, std::micro>(benchutil::Clock::now() - t0).count() /
             static_cast<double>(count);
    cpuUs = 1e6 * (benchutil::processUsage().cpuSeconds - cpu0) / static_cast<double>(count);
    return true;
}

// IDeviceControl::sendSync and ORBX_SendAndReceiveMessage take turns on the same simulated
// reader and link: blocks of BENCH_SYNC_BLOCK exchanges (default 250), BENCH_PAIRS pairs of
// blocks (default 20), the device reopened by each side before its block. Turns this short let
// load from elsewhere on the machine fall on both sides alike. Load only ever adds to a block's
// process CPU (every thread: the caller's, the libraries', the simulator's), so each side's
// figure is its least disturbed block, the one with the least CPU per exchange (its median is
// reported beside it), and the object model's overhead is the difference of those figures.
void BM_ObjectSendSync(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const long block = envLong("BENCH_SYNC_BLOCK", 250);
    const long pairs = envLong("BENCH_PAIRS", 20);
    IDevice* device = CoreAPI::getDevice(ORB, Rig::type(k), rig().address(k));
    if (device == nullptr) {
        state.SkipWithError("no device");
        return;
    }
    IDeviceControl* control = device->getDeviceControl();
    const IData command(hexOf(sim::orb::buildCommand(kEcho, 1, {})));
    const std::string commandHex = command.StringValue;
    std::vector<double> objCpu, objWall, apiCpu, apiWall;
    const char* error = nullptr;
    for (auto _ : state) {
        for (long p = 0; p < pairs && error == nullptr; ++p) {
            double cpu = 0, wall = 0;
            if (!control->open()) {
                error = "open through the object model failed";
                break;
            }
            settle();
            const bool objOk = timeBlock(
                block,
                [&] {
                    const IResult r = control->sendSync(command);
                    return r.Status == STATUS_CODE_SUCCESS && !r.Data.ByteArray.empty();
                },
                cpu, wall);
            control->close();
            if (!objOk) {
                error = "sendSync got no response";
                break;
            }
            objCpu.push_back(cpu);
            objWall.push_back(wall);

            void* h = ORBX_OpenDevice(Rig::orbxType(k), rig().address(k).c_str());
            if (!isOpen(h)) {
                error = "ORBX_OpenDevice failed";
                break;
            }
            settle();
            const bool apiOk = timeBlock(
                block,
                [&] {
                    const char* r = ORBX_SendAndReceiveMessage(h, commandHex.c_str(), 1000);
                    return r != nullptr && r[0] != '\0';
                },
                cpu, wall);
            ORBX_CloseDevice(h);
            if (!apiOk) {
                error = "ORBX_SendAndReceiveMessage got no response";
                break;
            }
            apiCpu.push_back(cpu);
            apiWall.push_back(wall);
        }
    }
    CoreAPI::releaseDevice(device);
    if (error != nullptr) {
        state.SkipWithError(error);
        return;
    }
    const double objBest = *std::min_element(objCpu.begin(), objCpu.end());
    const double apiBest = *std::min_element(apiCpu.begin(), apiCpu.end());
    const double objWallBest = *std::min_element(objWall.begin(), objWall.end());
    const double apiWallBest = *std::min_element(apiWall.begin(), apiWall.end());
    state.counters["obj_cpu_us"] = objBest;
    state.counters["obj_wall_us"] = objWallBest;
    state.counters["orbx_cpu_us"] = apiBest;
    state.counters["orbx_wall_us"] = apiWallBest;
    state.counters["overhead_cpu_us"] = objBest - apiBest;
    state.counters["overhead_wall_us"] = objWallBest - apiWallBest;
    state.counters["obj_cpu_us_median"] = median(objCpu);
    state.counters["orbx_cpu_us_median"] = median(apiCpu);
    state.counters["pairs"] = static_cast<double>(pairs);
    state.counters["exchanges"] = static_cast<double>(2 * block * pairs);
    state.SetLabel(linkName(k));
}
BENCHMARK(BM_ObjectSendSync)->Apply(onEveryLink)->Iterations(1);

// ---- events to a C++ subscriber ----

// Counts the events that carry a burst's sequence number, checks that each number arrives once
// and (when asked) in order. The sequence number is the last four bytes of the event's hex text:
// the notification's last parameter (message-schema) or the notification data (swipe reader).
class BurstSubscriber : public IEventSubscriber {
  public:
    BurstSubscriber(EventType type, long n) : type_(type), seen_(static_cast<size_t>(n), false) {}

    void OnEvent(EventType eventType, IData data) override {
        if (eventType != type_) return;
        const std::string& text = data.StringValue;
        long seq = -1;
        if (text.size() >= 8) seq = std::strtol(text.c_str() + text.size() - 8, nullptr, 16);
        std::lock_guard<std::mutex> g(m_);
        if (seq < 0 || seq >= static_cast<long>(seen_.size()) || seen_[seq]) {
            ++stray_;
        } else {
            seen_[seq] = true;
            if (seq != expected_) inOrder_ = false;
            expected_ = seq + 1;
            if (++count_ == static_cast<long>(seen_.size())) done_.notify_all();
        }
    }
    bool wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> g(m_);
        return done_.wait_for(g, limit, [&] { return count_ == static_cast<long>(seen_.size()); });
    }
    void report(benchmark::State& state, long n, bool orderMatters) {
        std::lock_guard<std::mutex> g(m_);
        state.counters["delivered"] = static_cast<double>(count_);
        state.counters["lost"] = static_cast<double>(n - count_);
        state.counters["stray"] = static_cast<double>(stray_);
        state.counters["in_order"] = inOrder_ ? 1 : 0;
        if (count_ != n || stray_ != 0 || (orderMatters && !inOrder_))
            state.SkipWithError("events lost, repeated or out of order");
    }

  private:
    const EventType type_;
    std::mutex m_;
    std::condition_variable done_;
    std::vector<bool> seen_;
    long count_ = 0;
    long expected_ = 0;
    long stray_ = 0;
    bool inOrder_ = true;
};

// The sequence number must be what the notification's hex text ends with.
bool layoutAsExpected() {
    const Bytes m =
        sim::orb::buildNotification(0x1001, 1, kCode, {{0x81, burst::seqParam(0x0A0B)}});
    const std::string h = hexOf(m);
    return h.size() > 8 && h.compare(h.size() - 8, 8, "00000A0B") == 0;
}

void finish(benchmark::State& state, long n, double cpu0) {
    state.counters["events_per_s"] =
        benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["proc_cpu_us_per_event"] =
        1e6 * (benchutil::processUsage().cpuSeconds - cpu0) /
        (static_cast<double>(n) * static_cast<double>(state.iterations()));
}

// A burst from the simulated message-schema reader: every notification becomes one
// EVENT_TYPE_DeviceNotification event (and whatever typed event its code means).
void BM_ObjectEvents_Orb(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const long n = burst::size();
    if (!layoutAsExpected()) {
        state.SkipWithError("notification layout changed");
        return;
    }
    OrbDevice d(Rig::type(k), rig().address(k));
    if (d.device == nullptr) {
        state.SkipWithError("open failed");
        return;
    }
    settle();
    const double cpu0 = benchutil::processUsage().cpuSeconds;
    for (auto _ : state) {
        state.PauseTiming();
        auto subscriber = std::make_unique<BurstSubscriber>(EVENT_TYPE_DeviceNotification, n);
        d.device->subscribeAll(subscriber.get());
        state.ResumeTiming();
        for (long i = 0; i < n; ++i)
            rig().reader(k).notify(0x1001, kCode, {{0x81, burst::seqParam(i)}});
        subscriber->wait(std::chrono::seconds(120));
        state.PauseTiming();
        d.device->unsubscribeAll(nullptr);
        subscriber->report(state, n, true);
        state.ResumeTiming();
    }
    finish(state, n, cpu0);
    state.SetLabel(linkName(k));
}
BENCHMARK(BM_ObjectEvents_Orb)->Apply(onEveryLink)->Iterations(1);

// The object model's own capacity: a source of our own writes a prebuilt burst as fast as the
// link takes it (a TCP server on loopback, or a pseudo-terminal), so the simulator's per-message
// cost does not set the pace.
void BM_ObjectEvents_Orb_Blast(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const long n = burst::size();
    if (!layoutAsExpected()) {
        state.SkipWithError("notification layout changed");
        return;
    }
    const Bytes stream = burst::stream(k == kTcp, n);
    burst::Line line(k == kTcp);
    std::unique_ptr<OrbDevice> d;
    if (!line.address().empty())
        d = std::make_unique<OrbDevice>(k == kTcp ? TSR_TCP : TSR_SERIAL, line.address());
    if (!d || d->device == nullptr || !line.connect()) {
        state.SkipWithError("open failed");
    } else {
        settle();
        const double cpu0 = benchutil::processUsage().cpuSeconds;
        for (auto _ : state) {
            state.PauseTiming();
            auto subscriber = std::make_unique<BurstSubscriber>(EVENT_TYPE_DeviceNotification, n);
            d->device->subscribeAll(subscriber.get());
            state.ResumeTiming();
            std::thread writer([&] { line.write(stream); });
            subscriber->wait(std::chrono::seconds(120));
            writer.join();
            state.PauseTiming();
            d->device->unsubscribeAll(nullptr);
            subscriber->report(state, n, true);
            state.ResumeTiming();
        }
        finish(state, n, cpu0);
        state.SetLabel(std::string(linkName(k)) + ", prebuilt stream");
    }
    d.reset();
}
BENCHMARK(BM_ObjectEvents_Orb_Blast)->Apply(onStreamLinks)->Iterations(1);

// A burst of notifications (0305, four data bytes: the sequence number) from the simulated swipe
// reader on HID; each becomes one EVENT_TYPE_PINBlock event with the data as hex text.
void BM_ObjectEvents_Swipe(benchmark::State& state) {
    const long n = burst::size();
    IDevice* device = nullptr;
    std::vector<IDevice*> listed = CoreAPI::getDeviceList(SWR, TSR_USB);
    for (IDevice* d : listed) {
        if (d->getConnectionInfo().Address == std::string("HID://") + kSwipeSerial) device = d;
    }
    if (device == nullptr || !device->getDeviceControl()->open()) {
        state.SkipWithError("swipe reader not listed or not opened");
        CoreAPI::releaseDeviceList(listed);
        return;
    }
    settle();
    const double cpu0 = benchutil::processUsage().cpuSeconds;
    for (auto _ : state) {
        state.PauseTiming();
        auto subscriber = std::make_unique<BurstSubscriber>(EVENT_TYPE_PINBlock, n);
        device->subscribeAll(subscriber.get());
        state.ResumeTiming();
        for (long i = 0; i < n; ++i) rig().swipe->notify(0x0305, burst::seqParam(i));
        subscriber->wait(std::chrono::seconds(120));
        state.PauseTiming();
        device->unsubscribeAll(nullptr);
        subscriber->report(state, n, true);
        state.ResumeTiming();
    }
    finish(state, n, cpu0);
    state.SetLabel("hid");
    CoreAPI::releaseDeviceList(listed);
}
BENCHMARK(BM_ObjectEvents_Swipe)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    rig();  // the bench exists (and TESSERA_SIM_HID is set) before the libraries enumerate
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
