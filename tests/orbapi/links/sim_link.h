#pragma once
// One simulated message-schema reader on one link (USB through the hidapi stand-in, TCP on
// loopback, a serial line on a pseudo-terminal) and the text that opens it, for the tests of the
// device half of the C interface.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "orbx.h"
#include "sim/Bench.h"
#include "sim/orb/OrbLinks.h"

namespace orbtest {

using namespace std::chrono_literals;
using sim::Bytes;
using sim::orb::OrbReader;
using sim::orb::Reply;

inline std::string hex(const Bytes& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (auto c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}
inline std::string hexOfText(const std::string& t) {
    return hex(Bytes(t.begin(), t.end()));
}
inline std::string text(const char* p) {
    return p == nullptr ? std::string("<null>") : std::string(p);
}

enum class LinkKind { Usb, Tcp, Serial };

inline std::string linkName(LinkKind k) {
    switch (k) {
        case LinkKind::Usb:
            return "Usb";
        case LinkKind::Tcp:
            return "Tcp";
        default:
            return "Serial";
    }
}

// One simulated reader on one link, and the connection text to open it with.
class SimLink {
  public:
    explicit SimLink(LinkKind kind) : kind(kind) {
        switch (kind) {
            case LinkKind::Usb:
                bench.exportHidSocket();
                hid = std::make_shared<sim::orb::HidOrbReader>();
                path = bench.attachHid(hid);
                type = USB;
                break;
            case LinkKind::Tcp:
                tcp = std::make_shared<sim::orb::TcpOrbReader>();
                path = bench.serveTcp(tcp).address();
                type = TCP;
                break;
            case LinkKind::Serial:
                serial = std::make_shared<sim::orb::SerialOrbReader>();
                path = "PORT=" + bench.servePty(serial).slavePath() + ",BAUDRATE=115200";
                type = SERIAL;
                break;
        }
    }
    OrbReader& reader() { return hid ? hid->reader() : tcp ? tcp->reader() : serial->reader(); }
    sim::FaultInjector& faults() {
        return hid ? hid->faults() : tcp ? tcp->faults() : serial->faults();
    }
    // Pulls the cable (USB) or drops the line (TCP, serial).
    void unplug() {
        if (hid) {
            hid->unplug();
        } else if (tcp) {
            tcp->hangUp();
        } else {
            serial->hangUp();
        }
    }
    // Waits until the reader sees the host: what it sends before that is lost, as on a real link.
    bool waitHost() {
        if (hid) return hid->waitOpened(5000ms);
        return tcp ? tcp->waitConnected(5000ms) : serial->waitConnected(5000ms);
    }
    std::vector<sim::orb::Message> commands(std::uint16_t id) {
        std::vector<sim::orb::Message> out;
        for (auto& m : reader().received()) {
            if (m.kind == sim::orb::Kind::Command && m.id == id) out.push_back(m);
        }
        return out;
    }

    LinkKind kind;
    sim::Bench bench;
    std::shared_ptr<sim::orb::HidOrbReader> hid;
    std::shared_ptr<sim::orb::TcpOrbReader> tcp;
    std::shared_ptr<sim::orb::SerialOrbReader> serial;
    ORBX_DEVICE_CONNECTION_TYPE type = USB;
    std::string path;
};

}  // namespace orbtest
