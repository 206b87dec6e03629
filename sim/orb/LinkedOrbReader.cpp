/*
 * Wraps one reader simulation reached over USB, TCP or a serial pseudo-terminal, chosen once at
 * construction; only the member for that link is set, and the accessors, unplug and waitHost
 * dispatch to it by checking USB first, then TCP, then serial. address_ holds what the host opens
 * for that link.
 */
#include "sim/orb/LinkedOrbReader.h"

namespace sim::orb {

// Any value other than Usb or Tcp, including one outside the enumeration, is named Serial.
const char* linkName(Link link) {
    switch (link) {
        case Link::Usb:
            return "Usb";
        case Link::Tcp:
            return "Tcp";
        default:
            return "Serial";
    }
}

// For USB the bench's HID socket is exported before the device is attached; the serial address
// takes the same form as RawPeer's path for a terminal.
LinkedOrbReader::LinkedOrbReader(Bench& bench, Link link) : link_(link) {
    switch (link) {
        case Link::Usb:
            bench.exportHidSocket();
            usb_ = std::make_shared<HidOrbReader>();
            address_ = bench.attachHid(usb_);
            break;
        case Link::Tcp:
            tcp_ = std::make_shared<TcpOrbReader>();
            address_ = bench.serveTcp(tcp_).address();
            break;
        case Link::Serial:
            serial_ = std::make_shared<SerialOrbReader>();
            address_ = "PORT=" + bench.servePty(serial_).slavePath() + ",BAUDRATE=115200";
            break;
    }
}

OrbReader& LinkedOrbReader::reader() {
    // Falls through to serial_ when neither of the other pointers is set, which holds only for the
    // Serial link.
    return usb_ ? usb_->reader() : tcp_ ? tcp_->reader() : serial_->reader();
}

FaultInjector& LinkedOrbReader::faults() {
    return usb_ ? usb_->faults() : tcp_ ? tcp_->faults() : serial_->faults();
}

HostLog& LinkedOrbReader::hostLog() {
    return usb_ ? usb_->hostLog() : tcp_ ? tcp_->hostLog() : serial_->hostLog();
}

void LinkedOrbReader::unplug() {
    if (usb_)
        usb_->unplug();
    else if (tcp_)
        tcp_->hangUp();
    else
        serial_->hangUp();
}

bool LinkedOrbReader::waitHost(Millis timeout) const {
    if (usb_) return usb_->waitOpened(timeout);
    return tcp_ ? tcp_->waitConnected(timeout) : serial_->waitConnected(timeout);
}

// received() returns a copy, so moving its commands out leaves the reader's own log intact; every
// matching command since construction is included.
std::vector<Message> LinkedOrbReader::commands(std::uint16_t id) {
    std::vector<Message> out;
    for (Message& m : reader().received()) {
        if (m.kind == Kind::Command && m.id == id) out.push_back(std::move(m));
    }
    return out;
}

}  // namespace sim::orb
