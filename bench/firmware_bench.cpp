// A firmware update of a large image (default 4 MiB) on the simulated message-schema reader over
// the USB stand-in, through libtessera (IDeviceConfiguration::updateFirmware) and beside it a raw
// client that sends the same reports (the image command with its digest, the activation) and
// waits for the same notifications. Each round runs both; the figures are the medians:
//  - firmware.sdk_ms, firmware.raw_ms and their ratio firmware.time_ratio,
//  - firmware.sdk_peak_growth_mib: how far the process's peak resident memory (VmHWM, reset
//    before each run) rose above its resident memory at the start of the run, and the same
//    growth as a multiple of the image size (firmware.sdk_peak_growth_x_image); the raw
//    client's growth beside it.
// The interface takes the image by value. The application's image is handed over with
// std::move (the figures above: what the SDK itself adds) and, once more per round, by copy
// (firmware.sdk_copy_peak_growth_*: the application's copy counts too).
// The simulator runs in a child process (tessera-sim). Run from the folder of the libraries with
// the hidapi stand-in first on LD_LIBRARY_PATH:
//   firmware_bench PATH_TO_TESSERA_SIM [IMAGE_BYTES] [ROUNDS]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "RawLinks.h"
#include "SimProcess.h"
#include "sim/orb/OrbReader.h"
#include "sim/orb/Wire.h"
#include "tessera/Tessera.h"

namespace {

using namespace TESSERA;
using sim::Bytes;

void report(const std::string& name, double value, const char* unit) {
    std::printf("%-40s %12.3f %s\n", name.c_str(), value, unit);
    std::fflush(stdout);
}

double mib(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

// Sets the peak resident memory back to the current one.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

class Callback : public IConfigurationCallback {
  public:
    void OnProgress(int) override {}
    void OnResult(int status, std::vector<unsigned char>) override { result = status; }
    IResult OnCalculateMAC(unsigned char, std::vector<unsigned char>) override { return {}; }
    int result = -1;
};

struct Run {
    bool ok = false;
    double ms = 0;
    double peakGrowthMiB = 0;
};

template <typename Body>
Run measure(Body&& body) {
    Run run;
    resetPeak();
    const long before = benchutil::procStatusKiB("VmRSS");
    const auto t0 = benchutil::Clock::now();
    run.ok = body();
    run.ms = std::chrono::duration<double, std::milli>(benchutil::Clock::now() - t0).count();
    run.peakGrowthMiB = mib(benchutil::procStatusKiB("VmHWM") - before);
    return run;
}

Run sdkUpdate(const std::string& path, const Bytes& image, bool handOver) {
    IDevice* device = CoreAPI::getDevice(ORB, TSR_USB, path);
    if (device == nullptr) return {};
    IDeviceConfiguration* config = device->getConfiguration();
    Run run;
    if (config != nullptr) {
        Bytes own = handOver ? image : Bytes();  // the application's own image
        run = measure([&] {
            Callback callback;
            const int status = handOver ? config->updateFirmware(0x0001, std::move(own), &callback)
                                        : config->updateFirmware(0x0001, image, &callback);
            return status == 0 && callback.result == 0;
        });
    }
    CoreAPI::releaseDevice(device);
    return run;
}

// The next message of this kind and identifier (command or core), skipping others.
bool awaitMessage(rawlink::Link& link, sim::orb::Kind kind, std::uint16_t id,
                  std::uint32_t code = 0) {
    for (;;) {
        auto bytes = link.receive(20000);
        if (!bytes) return false;
        auto m = sim::orb::parseMessage(*bytes);
        if (!m || m->kind != kind || m->id != id) continue;
        if (kind == sim::orb::Kind::Response) {
            const Bytes* status = m->outer.param(2);
            return status != nullptr && *status == Bytes{0, 0, 0, 0};
        }
        const Bytes* c = m->outer.param(2);
        if (c != nullptr && c->size() == 4 &&
            (static_cast<std::uint32_t>((*c)[0]) << 24 | (*c)[1] << 16 | (*c)[2] << 8 | (*c)[3]) ==
                code) {
            return true;
        }
    }
}

Run rawUpdate(const std::string& path, const Bytes& image) {
    rawlink::HidLink link(path);
    if (!link.ok()) return {};
    return measure([&] {
        const Bytes digest = sim::orb::OrbReader::sha256(image);
        static std::uint8_t number = 0;
        const Bytes data = sim::orb::buildCommand(
            0xD801, ++number,
            {{0x81, {0x03}}, {0x85, {0x00, 0x01}}, {0x86, digest}, {0x87, image}});
        if (!link.send(data) || !awaitMessage(link, sim::orb::Kind::Response, 0xD801) ||
            !awaitMessage(link, sim::orb::Kind::Notification, 0x0907, 0x08010904)) {
            return false;
        }
        const Bytes activate = sim::orb::buildCommand(
            0xD901, ++number,
            {{0x81, {0x03}}, {0x82, {0x00}}, {0x85, {0x00, 0x01}}, {0x86, digest}});
        return link.send(activate) && awaitMessage(link, sim::orb::Kind::Response, 0xD901) &&
               awaitMessage(link, sim::orb::Kind::Notification, 0x0905, 0x08010A03);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: firmware_bench PATH_TO_TESSERA_SIM [IMAGE_BYTES] [ROUNDS]\n");
        return 2;
    }
    // Large blocks always come from (and go back to) the system, so resident memory follows what
    // is alive; glibc's moving threshold would otherwise keep freed images resident and hide
    // the next run's growth in its baseline.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024);
    const std::string simExe = argv[1];
    const std::size_t imageBytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4u << 20;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

    char folder[] = "/tmp/firmware-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const std::string socket = std::string(folder) + "/hid.sock";
    setenv("TESSERA_SIM_HID", socket.c_str(), 1);
    Simulator simulator;
    if (!simulator.start(simExe, socket, 1) || simulator.orbUsb.empty()) {
        std::fprintf(stderr, "firmware_bench: cannot start %s\n", simExe.c_str());
        return 1;
    }
    const std::string path = simulator.orbUsb[0];

    Bytes image(imageBytes);
    std::iota(image.begin(), image.end(), static_cast<unsigned char>(3));
    // Warm-up: libraries, result pools and connections set up once, outside the figures.
    const Bytes small(64 << 10, 0x42);
    if (!sdkUpdate(path, small, true).ok || !rawUpdate(path, small).ok) {
        std::fprintf(stderr, "firmware_bench: the warm-up update failed\n");
        return 1;
    }

    std::vector<double> sdkMs, rawMs, sdkGrowth, rawGrowth, copyGrowth;
    for (int i = 0; i < rounds; ++i) {
        const Run sdk = sdkUpdate(path, image, true);
        const Run raw = rawUpdate(path, image);
        const Run copied = sdkUpdate(path, image, false);
        copyGrowth.push_back(copied.peakGrowthMiB);
        if (!sdk.ok || !raw.ok || !copied.ok) {
            std::fprintf(stderr, "firmware_bench: an update failed (sdk %d, raw %d)\n", sdk.ok,
                         raw.ok);
            return 1;
        }
        sdkMs.push_back(sdk.ms);
        rawMs.push_back(raw.ms);
        sdkGrowth.push_back(sdk.peakGrowthMiB);
        rawGrowth.push_back(raw.peakGrowthMiB);
    }
    const double imageMiB = static_cast<double>(imageBytes) / (1 << 20);
    report("firmware.image_mib", imageMiB, "MiB");
    report("firmware.sdk_ms", median(sdkMs), "ms");
    report("firmware.raw_ms", median(rawMs), "ms");
    report("firmware.time_ratio", median(sdkMs) / median(rawMs), "x");
    report("firmware.sdk_peak_growth_mib", median(sdkGrowth), "MiB");
    report("firmware.sdk_peak_growth_x_image", median(sdkGrowth) / imageMiB, "x");
    report("firmware.raw_peak_growth_mib", median(rawGrowth), "MiB");
    report("firmware.sdk_copy_peak_growth_mib", median(copyGrowth), "MiB");
    report("firmware.sdk_copy_peak_growth_x_image", median(copyGrowth) / imageMiB, "x");
    return 0;
}
