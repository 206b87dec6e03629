#pragma once
// The simulated message-schema readers the exchange and delivery benchmarks run against: one on
// each link (USB through the hidapi stand-in, TCP, a pseudo-terminal), each answering the echo
// command at once, with their addresses and the liborbdev connection types that reach them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "orbx.h"
#include "sim/Bench.h"
#include "sim/orb/OrbLinks.h"
#include "sim/orb/Wire.h"

namespace orbrig {

using sim::Bytes;

constexpr std::uint16_t kEcho = 0x1F01;  // answered at once with one 8-byte parameter

enum LinkKind { kUsb = 0, kTcp = 1, kSerial = 2 };

inline const char* linkName(int k) {
    return k == kUsb ? "usb" : k == kTcp ? "tcp" : "serial";
}

inline std::string hexOf(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    s.reserve(2 * b.size());
    for (unsigned char c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

// Registration of an end-to-end run, timed by the wall clock in milliseconds: once per link, or
// on the stream links (TCP, serial) only.
inline void onEveryLink(benchmark::internal::Benchmark* b) {
    b->Arg(kUsb)->Arg(kTcp)->Arg(kSerial)->UseRealTime()->Unit(benchmark::kMillisecond);
}
inline void onStreamLinks(benchmark::internal::Benchmark* b) {
    b->Arg(kTcp)->Arg(kSerial)->UseRealTime()->Unit(benchmark::kMillisecond);
}

inline bool isOpen(void* h) {
    return h != nullptr && h != reinterpret_cast<void*>(-1);
}

// Waits until the simulated reader sees the host (a stream link accepts asynchronously).
inline void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

struct Rig {
    sim::Bench bench;
    std::shared_ptr<sim::orb::HidOrbReader> usb = std::make_shared<sim::orb::HidOrbReader>();
    std::shared_ptr<sim::orb::TcpOrbReader> tcp = std::make_shared<sim::orb::TcpOrbReader>();
    std::shared_ptr<sim::orb::SerialOrbReader> serial =
        std::make_shared<sim::orb::SerialOrbReader>();
    std::string usbPath, tcpAddress, ptyPath;
    std::uint16_t tcpPort = 0;

    Rig() {
        bench.exportHidSocket();
        usbPath = bench.attachHid(usb);
        auto& t = bench.serveTcp(tcp);
        tcpAddress = t.address();
        tcpPort = t.port();
        ptyPath = bench.servePty(serial).slavePath();
        for (sim::orb::OrbReader* r : {&usb->reader(), &tcp->reader(), &serial->reader()}) {
            r->onCommand(kEcho, [](const sim::orb::Message&) {
                sim::orb::Reply reply;
                reply.params[0x81] = Bytes(8, 0x5A);
                return std::optional<sim::orb::Reply>(reply);
            });
        }
    }
    sim::orb::OrbReader& reader(int k) {
        return k == kUsb ? usb->reader() : k == kTcp ? tcp->reader() : serial->reader();
    }
    sim::HostLog& hostLog(int k) {
        return k == kUsb ? usb->hostLog() : k == kTcp ? tcp->hostLog() : serial->hostLog();
    }
    // The address of the reader on link k, as liborbdev and CoreAPI take it.
    std::string address(int k) const {
        return k == kUsb   ? usbPath
               : k == kTcp ? tcpAddress
                           : "PORT=" + ptyPath + ",BAUDRATE=115200";
    }
    static DEVICE_CONNECTION_TYPE_Tag orbxType(int k) {
        return k == kUsb ? USB : k == kTcp ? TCP : SERIAL;
    }
    void* open(int k) const { return ORBX_OpenDevice(orbxType(k), address(k).c_str()); }
};

}  // namespace orbrig
