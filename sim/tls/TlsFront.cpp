#include "sim/tls/TlsFront.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sim::tls {

namespace {

constexpr std::size_t kNoReset = std::numeric_limits<std::size_t>::max();

void useIdentity(SSL_CTX* ctx, const Identity& id) {
    BIO* c = BIO_new_mem_buf(id.certificate.data(), static_cast<int>(id.certificate.size()));
    X509* x = PEM_read_bio_X509(c, nullptr, nullptr, nullptr);
    BIO_free(c);
    BIO* k = BIO_new_mem_buf(id.key.data(), static_cast<int>(id.key.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(k, nullptr, nullptr, nullptr);
    BIO_free(k);
    const bool ok = x != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx, x) == 1 &&
                    SSL_CTX_use_PrivateKey(ctx, key) == 1;
    X509_free(x);
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error("TLS front: identity not usable");
}

std::string reason() {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    const char* r = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return r != nullptr ? r : "closed";
}

}  // namespace

struct TlsFront::State {
    std::uint16_t backendPort = 0;
    std::uint16_t port = 0;
    int listener = -1;
    int wake = -1;  // eventfd: readable once the front stops
    SSL_CTX* ctx = nullptr;
    bool stall = false;
    std::atomic<std::size_t> resetAfter{kNoReset};
    std::atomic<int> handshakes{0};
    mutable std::mutex lock;
    std::string lastFailure;
    std::thread acceptor;
    std::list<std::thread> relays;  // guarded by lock

    ~State() {
        if (listener >= 0) ::close(listener);
        if (wake >= 0) ::close(wake);
        SSL_CTX_free(ctx);
    }

    bool stopping() const {
        pollfd p{wake, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    void fail(const std::string& why) {
        std::lock_guard<std::mutex> g(lock);
        lastFailure = why;
    }

    // Waits for fd to be ready for events; false when the front stops or on error.
    bool wait(int fd, short events, int timeoutMs = -1) const {
        for (;;) {
            pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
            const int n = ::poll(p, 2, timeoutMs);
            if (n < 0 && errno == EINTR) continue;
            return n > 0 && !(p[1].revents & POLLIN);
        }
    }

    void acceptLoop() {
        while (wait(listener, POLLIN)) {
            const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0) continue;
            const int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard<std::mutex> g(lock);
            relays.emplace_back([this, c] { serve(c); });
        }
    }

    int connectBackend() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(backendPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return fd;
    }

    void serve(int client) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, client);
        SSL_set_accept_state(ssl);
        int backend = -1;
        bool ok = true;
        for (;;) {
            ERR_clear_error();
            const int rc = SSL_accept(ssl);
            if (rc == 1) break;
            const int e = SSL_get_error(ssl, rc);
            if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) ||
                !wait(client, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, 10000)) {
                fail(reason());
                ok = false;
                break;
            }
        }
        if (ok && stall) {
            ++handshakes;
            wait(wake, POLLIN);  // until the front stops
            ok = false;
        }
        if (ok) {
            ++handshakes;
            backend = connectBackend();
            if (backend >= 0) relay(ssl, client, backend);
        }
        if (backend >= 0) ::close(backend);
        SSL_free(ssl);
        ::close(client);
    }

    // Moves bytes both ways until either side closes or the front stops.
    void relay(SSL* ssl, int client, int backend) {
        std::vector<unsigned char> toBackend, toClient;
        unsigned char buffer[16384];
        for (;;) {
            // Decrypted bytes from the host (everything the TLS layer holds).
            for (;;) {
                ERR_clear_error();
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n > 0) {
                    toBackend.insert(toBackend.end(), buffer, buffer + n);
                    continue;
                }
                const int e = SSL_get_error(ssl, n);
                if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return;
                break;
            }
            while (!toBackend.empty()) {
                const ssize_t n = ::send(backend, toBackend.data(), toBackend.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                toBackend.erase(toBackend.begin(), toBackend.begin() + n);
            }
            while (!toClient.empty()) {
                const std::size_t budget = resetAfter.load();
                const std::size_t chunk = std::min(toClient.size(), budget);
                if (chunk == 0) {
                    // The host has had its share: reset the connection.
                    const linger hard{1, 0};
                    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                    return;
                }
                ERR_clear_error();
                const int n = SSL_write(ssl, toClient.data(), static_cast<int>(chunk));
                if (n <= 0) {
                    const int e = SSL_get_error(ssl, n);
                    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return;
                    break;
                }
                toClient.erase(toClient.begin(), toClient.begin() + n);
                if (budget != kNoReset) resetAfter -= static_cast<std::size_t>(n);
            }
            pollfd p[3] = {
                {client, POLLIN, 0},
                {backend, static_cast<short>(toBackend.empty() ? POLLIN : POLLIN | POLLOUT), 0},
                {wake, POLLIN, 0}};
            if (!toClient.empty()) p[0].events |= POLLOUT;
            const int n = ::poll(p, 3, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || (p[2].revents & POLLIN)) return;
            if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = ::recv(backend, buffer, sizeof buffer, 0);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
                if (got > 0) toClient.insert(toClient.end(), buffer, buffer + got);
            }
        }
    }
};

TlsFront::TlsFront(std::uint16_t backendPort, FrontOptions options)
    : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.backendPort = backendPort;
    s.stall = options.stallAfterHandshake;
    s.ctx = SSL_CTX_new(TLS_server_method());
    if (s.ctx == nullptr) throw std::runtime_error("TLS front: no context");
    SSL_CTX_set_min_proto_version(s.ctx, TLS1_2_VERSION);
    if (options.tls12Only) SSL_CTX_set_max_proto_version(s.ctx, TLS1_2_VERSION);
    useIdentity(s.ctx, options.identity);
    if (options.demandClientCertificate) {
        X509_STORE* store = SSL_CTX_get_cert_store(s.ctx);
        BIO* b =
            BIO_new_mem_buf(options.clientCa.data(), static_cast<int>(options.clientCa.size()));
        while (X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, x);
            X509_free(x);
        }
        BIO_free(b);
        ERR_clear_error();
        SSL_CTX_set_verify(s.ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    s.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s.wake < 0 || s.listener < 0) throw std::runtime_error("TLS front: no socket");
    const int one = 1;
    ::setsockopt(s.listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s.listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(s.listener, 8) != 0 ||
        ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("TLS front: cannot listen");
    s.port = ntohs(a.sin_port);
    s.acceptor = std::thread([&s] { s.acceptLoop(); });
}

TlsFront::~TlsFront() {
    State& s = *state_;
    const std::uint64_t one = 1;
    (void)!::write(s.wake, &one, sizeof one);
    if (s.acceptor.joinable()) s.acceptor.join();
    std::list<std::thread> relays;
    {
        std::lock_guard<std::mutex> g(s.lock);
        relays.swap(s.relays);
    }
    for (std::thread& t : relays) t.join();
}

std::uint16_t TlsFront::port() const {
    return state_->port;
}

std::string TlsFront::address(const std::string& scheme, const std::string& host) const {
    return scheme + "://" + host + ":" + std::to_string(state_->port);
}

void TlsFront::resetAfter(std::size_t bytes) {
    state_->resetAfter = bytes;
}

int TlsFront::handshakes() const {
    return state_->handshakes;
}

std::string TlsFront::lastFailure() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->lastFailure;
}

}  // namespace sim::tls
