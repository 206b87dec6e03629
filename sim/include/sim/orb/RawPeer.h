#pragma once
// A hostile reader played by a test or probe on the host's own link: a loopback TCP peer or the
// far end of a pseudo-terminal. It sends what it is told (framed as the link carries messages)
// and reads nothing unless the caller does, so the host can be shown a peer that stops reading,
// floods, or sends frames that never end. Its descriptor is non-blocking; writes give up when
// told to stop.
#include <atomic>
#include <cstddef>
#include <string>

#include "sim/Types.h"

namespace sim::orb {

class RawPeer {
  public:
    explicit RawPeer(bool tcp);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // Takes the host's connection (TCP, waiting at most timeoutMs); true at once for a serial
    // line.
    bool connect(int timeoutMs = 3000);
    // A message as this link carries it from the reader: padded packets (TCP) or a SLIP frame.
    Bytes wire(const Bytes& message) const;
    // Writes all bytes, waiting for room as long as it takes; false when stopped or the host
    // went away.
    bool write(const Bytes& bytes);

    const bool tcp;
    // What the host opens: "tcp://127.0.0.1:<port>" or "PORT=<terminal>,BAUDRATE=115200".
    std::string path;
    int fd = -1;
    std::atomic<bool> stop{false};
    std::atomic<size_t> written{0};

  private:
    int listener = -1;
};

}  // namespace sim::orb
