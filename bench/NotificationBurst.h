#pragma once
// The prebuilt notification burst of the delivery benchmarks and the line it is played on: a
// TCP server of our own on loopback, or our own pseudo-terminal, written as fast as the link
// takes it, so that the SDK's delivery and not the simulator's per-message cost sets the pace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/orb/Packets.h"
#include "sim/orb/Wire.h"

namespace burst {

using sim::Bytes;

constexpr std::uint32_t kCode = 0x01020304;

// BENCH_BURST notifications (100,000 when unset).
inline long size() {
    const char* n = std::getenv("BENCH_BURST");
    return n != nullptr ? std::max(1L, std::atol(n)) : 100000;
}

// The sequence number as the notification's last parameter (four bytes, high byte first).
inline Bytes seqParam(long i) {
    return Bytes{static_cast<unsigned char>(i >> 24), static_cast<unsigned char>(i >> 16),
                 static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
}

// n notifications numbered 0..n-1, as the link carries them: padded 64-byte packets on TCP,
// SLIP frames on a serial line.
inline Bytes stream(bool tcp, long n) {
    Bytes out;
    for (long i = 0; i < n; ++i) {
        Bytes m = sim::orb::buildNotification(0x1001, static_cast<std::uint8_t>(i), kCode,
                                              {{0x81, seqParam(i)}});
        if (tcp) {
            for (const Bytes& p : sim::orb::cutIntoPackets(m)) {
                Bytes padded = sim::orb::padded(p);
                out.insert(out.end(), padded.begin(), padded.end());
            }
        } else {
            Bytes f = sim::orb::slipFrame(0x02, m);
            out.insert(out.end(), f.begin(), f.end());
        }
    }
    return out;
}

// The reader's end of the line: a loopback listener (TCP) or a raw pseudo-terminal (serial).
class Line {
  public:
    explicit Line(bool tcp) : tcp_(tcp) {
        if (tcp) {
            listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            if (listener_ < 0 ||
                ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                ::listen(listener_, 1) != 0 ||
                ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
                return;
            address_ = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        } else {
            char name[256] = {};
            if (::openpty(&line_, &slave_, name, nullptr, nullptr) != 0) return;
            termios t{};
            ::tcgetattr(slave_, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(slave_, TCSANOW, &t);
            address_ = std::string("PORT=") + name + ",BAUDRATE=115200";
        }
    }
    ~Line() {
        for (int fd : {line_, slave_, listener_})
            if (fd >= 0) ::close(fd);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // The address the SDK opens; empty when the line could not be made.
    const std::string& address() const { return address_; }
    // Once the SDK has opened the address: takes its connection (TCP). True when the line is
    // ready to be written.
    bool connect() {
        if (tcp_ && line_ < 0 && listener_ >= 0)
            line_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return line_ >= 0;
    }
    // Writes all of `bytes`, as fast as the link takes them (until the SDK's end goes away).
    void write(const Bytes& bytes) const {
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t w = ::write(line_, bytes.data() + off, bytes.size() - off);
            if (w <= 0 && errno != EINTR) break;
            if (w > 0) off += static_cast<size_t>(w);
        }
    }

  private:
    const bool tcp_;
    int listener_ = -1, line_ = -1, slave_ = -1;
    std::string address_;
};

}  // namespace burst
