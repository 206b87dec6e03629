#pragma once
// One simulated message-schema reader on one link (USB through the hidapi stand-in, TCP on
// loopback, a serial line on a pseudo-terminal) and the text that opens it, for the tests of the
// device half of the C interface.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "HexText.h"
#include "orbx.h"
#include "sim/Bench.h"
#include "sim/orb/LinkedOrbReader.h"

namespace orbtest {

using namespace std::chrono_literals;
using sim::Bytes;
using sim::orb::OrbReader;
using sim::orb::Reply;
using testsupport::hexOf;
using testsupport::hexOfText;

inline std::string text(const char* p) {
    return p == nullptr ? std::string("<null>") : std::string(p);
}

using LinkKind = sim::orb::Link;
using sim::orb::linkName;

// One simulated reader on one link, and the connection text to open it with.
class SimLink {
  public:
    explicit SimLink(LinkKind kind)
        : kind(kind),
          linked(bench, kind),
          type(kind == LinkKind::Usb   ? USB
               : kind == LinkKind::Tcp ? TCP
                                       : SERIAL),
          path(linked.address()) {}
    OrbReader& reader() { return linked.reader(); }
    sim::FaultInjector& faults() { return linked.faults(); }
    // Pulls the cable (USB) or drops the line (TCP, serial).
    void unplug() { linked.unplug(); }
    // Waits until the reader sees the host: what it sends before that is lost, as on a real link.
    bool waitHost() { return linked.waitHost(); }
    std::vector<sim::orb::Message> commands(std::uint16_t id) { return linked.commands(id); }

    LinkKind kind;
    sim::Bench bench;
    sim::orb::LinkedOrbReader linked;
    ORBX_DEVICE_CONNECTION_TYPE type;
    std::string path;
};

}  // namespace orbtest
