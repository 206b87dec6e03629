#pragma once
// One simulated message-schema reader plugged into a bench on the link a test chooses (USB
// through the hidapi stand-in, TCP on loopback, a serial line on a pseudo-terminal), with the
// connection text that opens it and what is common to the three links.
//
//   sim::Bench bench;
//   sim::orb::LinkedOrbReader reader(bench, sim::orb::Link::Serial);
//   open reader.address() ... reader.waitHost(); reader.reader().notify(...); reader.unplug();
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/Bench.h"
#include "sim/orb/OrbLinks.h"

namespace sim::orb {

enum class Link { Usb, Tcp, Serial };

// "Usb", "Tcp" or "Serial" (test names are made of it).
const char* linkName(Link link);

class LinkedOrbReader {
  public:
    // Plugs a new reader into the bench; for USB the bench's HID socket is exported to this
    // process first, so that the hidapi stand-in finds it.
    LinkedOrbReader(Bench& bench, Link link);

    Link link() const { return link_; }
    // What opens the reader: the HID path, "127.0.0.1:<port>", or "PORT=<pty>,BAUDRATE=115200".
    const std::string& address() const { return address_; }
    OrbReader& reader();
    FaultInjector& faults();
    HostLog& hostLog();
    // Pulls the cable (USB) or drops the line (TCP, serial).
    void unplug();
    // Waits until the reader sees the host: what it sends before that is lost, as on a real link.
    bool waitHost(Millis timeout = std::chrono::seconds(5)) const;
    // The commands with this identifier that the reader received, in order.
    std::vector<Message> commands(std::uint16_t id);

    // The reader of each link (null on the others), for what only one link has.
    const std::shared_ptr<HidOrbReader>& usb() const { return usb_; }
    const std::shared_ptr<TcpOrbReader>& tcp() const { return tcp_; }
    const std::shared_ptr<SerialOrbReader>& serial() const { return serial_; }

  private:
    Link link_;
    std::shared_ptr<HidOrbReader> usb_;
    std::shared_ptr<TcpOrbReader> tcp_;
    std::shared_ptr<SerialOrbReader> serial_;
    std::string address_;
};

}  // namespace sim::orb
