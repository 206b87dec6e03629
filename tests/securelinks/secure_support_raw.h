#pragma once
// What every secured-link test shares: the run's test certificates and raw TCP peers that
// misbehave during the handshake.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "sim/tls/TestPki.h"

namespace securetest {

// The certificates of this run (made once: key generation is the slow part).
inline sim::tls::TestPki& pki() {
    static sim::tls::TestPki* p = new sim::tls::TestPki;
    return *p;
}

// A TCP peer on 127.0.0.1 that is no TLS server: it either never accepts (the handshake stalls
// in the kernel's queue), or answers what comes first with a fixed text, or (no text) closes the
// connection when something came. Its thread is joined by
// the destructor.
class RawPeer {
  public:
    explicit RawPeer(std::string answer = "", bool accept = true)
        : wake(::eventfd(0, EFD_CLOEXEC)),
          listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (wake < 0 || listener < 0 ||
            ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("raw peer: cannot listen");
        port = ntohs(a.sin_port);
        if (accept) thread = std::thread([this, answer] { serve(answer); });
    }
    ~RawPeer() {
        const std::uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
        if (thread.joinable()) thread.join();
        ::close(listener);
        ::close(wake);
    }
    std::string address(const std::string& scheme = "tls") const {
        return scheme + "://127.0.0.1:" + std::to_string(port);
    }

  private:
    bool readable(int fd) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        return ::poll(p, 2, -1) > 0 && !(p[1].revents & POLLIN);
    }
    void serve(const std::string& answer) {
        if (!readable(listener)) return;
        const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        char buffer[4096];
        if (readable(c) && ::recv(c, buffer, sizeof buffer, 0) > 0 && !answer.empty()) {
            (void)!::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            readable(c);  // until the host goes or the peer stops
        }
        ::close(c);  // with no answer: at once
    }

    int wake;
    int listener;
    std::uint16_t port = 0;
    std::thread thread;
};

}  // namespace securetest
