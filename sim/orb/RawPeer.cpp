/*
 * Provides a test peer on either a loopback TCP listener or a pseudo-terminal, and stores in path
 * the connection string the other side should open. wire turns a message into bytes framed for the
 * chosen transport, and write pushes those bytes out. In TCP mode, write uses fd, which is only
 * set once connect has accepted a client.
 */
#include "sim/orb/RawPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sim/orb/Packets.h"

namespace sim::orb {

RawPeer::RawPeer(bool tcp) : tcp(tcp) {
    if (tcp) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(listener, 4);
        socklen_t len = sizeof sa;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
        path = "tcp://127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    } else {
        fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::grantpt(fd);
        ::unlockpt(fd);
        // The pseudo-terminal's follower name plus a fixed baud rate forms the serial connection
        // string a client opens.
        path = std::string("PORT=") + ::ptsname(fd) + ",BAUDRATE=115200";
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

RawPeer::~RawPeer() {
    if (fd >= 0) ::close(fd);
    if (listener >= 0) ::close(listener);
}

// A pseudo-terminal already has fd, so this returns true at once. In TCP mode it waits up to
// timeoutMs for one pending client and returns false on timeout or accept failure.
bool RawPeer::connect(int timeoutMs) {
    if (!tcp) return true;
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return false;
    fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return fd >= 0;
}

Bytes RawPeer::wire(const Bytes& message) const {
    // Serial output is one frame around the whole message. TCP output cuts the message into
    // packets, pads each one and concatenates them.
    if (!tcp) return slipFrame(0x02, message);
    Bytes out;
    for (const Bytes& p : cutIntoPackets(message)) {
        const Bytes full = padded(p);
        out.insert(out.end(), full.begin(), full.end());
    }
    return out;
}

bool RawPeer::write(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (stop) return false;
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            written += static_cast<size_t>(n);
            continue;
        }
        // EAGAIN or EINTR on the non-blocking fd waits up to 50 ms for writability and then
        // retries. stop is checked on every pass, so a stalled write can be abandoned.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
    return true;
}

}  // namespace sim::orb
