/*
 * Runs a loopback front that accepts connections, completes a TLS handshake (or skips it in plain
 * mode) and relays bytes to a backend port on loopback. In WebSocket mode it also unwraps the
 * host's binary messages into ORB packets and wraps the backend's packets back into messages. The
 * constructor builds the SSL context and listening socket, then starts an acceptor thread, which
 * gives each accepted connection its own thread running serve. All threads share one State, and
 * every blocking poll also watches its eventfd, so the destructor can wake every thread with one
 * write and then join them all.
 */
#include "sim/tls/TlsFront.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wslay/wslay.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sim/orb/Packets.h"
#include "tls/NoSignalBio.h"

namespace sim::tls {

namespace {

// Sentinel for resetAfter meaning no byte budget: flush never subtracts from it, so connections
// are never reset.
constexpr std::size_t kNoReset = std::numeric_limits<std::size_t>::max();

// Parses the PEM certificate and key from memory and installs both; the local references are freed
// either way, and a parse or install failure throws.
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

// Takes the most recent queued OpenSSL error and clears the queue so the next connection starts
// clean; gives "closed" when nothing was queued, as when the peer hung up or the wait ended
// without an error.
std::string reason() {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    const char* r = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return r != nullptr ? r : "closed";
}

}  // namespace

// Shared by the owner, the acceptor and every relay thread; fields other than the atomics,
// lastFailure and relays are set in the constructor before the acceptor starts.
struct TlsFront::State {
    std::uint16_t backendPort = 0;
    std::uint16_t port = 0;
    int listener = -1;
    int wake = -1;  // eventfd: readable once the front stops
    SSL_CTX* ctx = nullptr;
    bool stall = false;
    bool plain = false;
    bool webSocket = false;
    // Atomic because resetAfter() can set it while relay threads read and decrement it in flush;
    // one budget is shared by all connections.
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

    // Zero-timeout check; the counter the destructor writes is never read back here, so the
    // eventfd stays readable once stopped.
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
        // Retries on EINTR; returns true only when fd is ready and wake is not, so a timeout (n ==
        // 0) or a stop both give false.
        for (;;) {
            pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
            const int n = ::poll(p, 2, timeoutMs);
            if (n < 0 && errno == EINTR) continue;
            return n > 0 && !(p[1].revents & POLLIN);
        }
    }

    void acceptLoop() {
        // The listener is non-blocking, so a failed or spurious accept just loops back to wait.
        while (wait(listener, POLLIN)) {
            const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0) continue;
            const int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard<std::mutex> g(lock);
            // Added under the lock because the destructor swaps the list out under the same lock.
            relays.emplace_back([this, c] { serve(c); });
        }
    }

    // Blocking connect to the backend on loopback, switched to non-blocking afterwards for the
    // relay loop; -1 on any failure, after which serve closes the client without relaying.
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
        SSL* ssl = nullptr;
        bool ok = true;
        if (!plain) {
            ssl = SSL_new(ctx);
            BIO* bio = sdktls::noSignalSocketBio(client);
            SSL_set_bio(ssl, bio, bio);
            SSL_set_accept_state(ssl);
            for (;;) {
                // Clears the error queue so SSL_get_error and reason() reflect only this
                // SSL_accept call.
                ERR_clear_error();
                const int rc = SSL_accept(ssl);
                if (rc == 1) break;
                const int e = SSL_get_error(ssl, rc);
                // The handshake fails on any non-retry error, on 10000 ms without the socket
                // becoming ready, or on a stop.
                if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) ||
                    !wait(client, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, 10000)) {
                    fail(reason());
                    ok = false;
                    break;
                }
            }
        }
        // Plain connections count as handshakes too once accepted.
        if (ok) ++handshakes;
        // Stall mode holds the connection open without connecting a backend until the front stops.
        if (ok && stall) wait(wake, POLLIN);  // until the front stops
        int backend = ok && !stall ? connectBackend() : -1;
        if (backend >= 0) {
            Host host{ssl, client};
            relay(host, backend);
            ::close(backend);
        }
        // In plain mode ssl is null, which SSL_free accepts.
        SSL_free(ssl);
        ::close(client);
    }

    // The host's side of a connection, with or without TLS.
    struct Host {
        SSL* ssl;
        int fd;
        // Bytes read or written; 0: not now; -1: the connection is over.
        long read(unsigned char* b, std::size_t n) {
            if (ssl == nullptr) {
                const ssize_t got = ::recv(fd, b, n, MSG_DONTWAIT);
                if (got > 0) return got;
                return got < 0 && (errno == EAGAIN || errno == EINTR) ? 0 : -1;
            }
            ERR_clear_error();
            const int got = SSL_read(ssl, b, static_cast<int>(n));
            if (got > 0) return got;
            const int e = SSL_get_error(ssl, got);
            // WANT_WRITE during a read also means retry later, as TLS may need to send before it
            // can read.
            return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
        }
        long write(const unsigned char* b, std::size_t n) {
            if (ssl == nullptr) {
                const ssize_t put = ::send(fd, b, n, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (put >= 0) return put;
                return errno == EAGAIN || errno == EINTR ? 0 : -1;
            }
            ERR_clear_error();
            const int put = SSL_write(ssl, b, static_cast<int>(n));
            if (put > 0) return put;
            const int e = SSL_get_error(ssl, put);
            return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
        }
    };

    // WebSocket framing between the host's stream and whole messages (server side).
    struct WebSocket {
        // Created only once the upgrade request is answered.
        wslay_event_context_ptr ctx = nullptr;
        std::string request;  // the upgrade request until it is complete
        bool upgraded = false;
        // The slice of host bytes the recv callback hands to wslay during one fromHost call.
        const unsigned char* feed = nullptr;
        std::size_t feedLeft = 0;
        // Reset on each call because the vector belongs to the relay loop.
        std::vector<unsigned char>* out = nullptr;  // wire bytes for the host
        std::vector<Bytes> messages;                // whole messages from the host

        ~WebSocket() {
            if (ctx != nullptr) wslay_event_context_free(ctx);
        }
        static ssize_t recv(wslay_event_context_ptr c, uint8_t* b, size_t n, int, void* u) {
            auto* self = static_cast<WebSocket*>(u);
            const std::size_t take = std::min(n, self->feedLeft);
            // WOULDBLOCK tells wslay_event_recv the input is used up, ending that call without an
            // error.
            if (take == 0) {
                wslay_event_set_error(c, WSLAY_ERR_WOULDBLOCK);
                return -1;
            }
            std::memcpy(b, self->feed, take);
            self->feed += take;
            self->feedLeft -= take;
            return static_cast<ssize_t>(take);
        }
        static ssize_t send(wslay_event_context_ptr, const uint8_t* d, size_t n, int, void* u) {
            auto* self = static_cast<WebSocket*>(u);
            // Appends every byte, so wslay never sees a partial send.
            self->out->insert(self->out->end(), d, d + n);
            return static_cast<ssize_t>(n);
        }
        static void message(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* a,
                            void* u) {
            // Only binary messages are kept; text messages are ignored.
            if (a->opcode == WSLAY_BINARY_FRAME)
                static_cast<WebSocket*>(u)->messages.emplace_back(a->msg, a->msg + a->msg_length);
        }

        // Host bytes in; false when the host broke the protocol or closed.
        bool fromHost(const unsigned char* data, std::size_t n,
                      std::vector<unsigned char>& toHost) {
            out = &toHost;
            if (!upgraded) {
                request.append(reinterpret_cast<const char*>(data), n);
                const std::size_t end = request.find("\r\n\r\n");
                // Keeps buffering until the blank line, but gives up once 16384 bytes arrive
                // without one.
                if (end == std::string::npos) return request.size() < 16384;
                const std::string key = header(request.substr(0, end), "sec-websocket-key");
                if (key.empty()) return false;
                const std::string answer =
                    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                    acceptFor(key) + "\r\n\r\n";
                toHost.insert(toHost.end(), answer.begin(), answer.end());
                upgraded = true;
                static const wslay_event_callbacks callbacks = {recv,    send,    nullptr, nullptr,
                                                                nullptr, nullptr, message};
                if (wslay_event_context_server_init(&ctx, &callbacks, this) != 0) return false;
                // Caps one incoming message at 64u << 20 = 67,108,864 bytes.
                wslay_event_config_set_max_recv_msg_length(ctx, 64u << 20);
                // Bytes after the header may already hold frames, so they go through the upgraded
                // path; an empty rest makes recv report WOULDBLOCK at once.
                const std::string rest = request.substr(end + 4);
                request.clear();
                return fromHost(reinterpret_cast<const unsigned char*>(rest.data()), rest.size(),
                                toHost);
            }
            feed = data;
            feedLeft = n;
            // Reading is disabled once a close frame arrives, so a close yields false as well as a
            // framing error.
            const bool ok = wslay_event_recv(ctx) == 0 && wslay_event_get_read_enabled(ctx);
            // Serializes anything wslay queued, such as pong or close replies, into toHost.
            wslay_event_send(ctx);
            return ok;
        }
        void toHostMessage(const Bytes& m, std::vector<unsigned char>& toHost) {
            out = &toHost;
            const wslay_event_msg msg = {WSLAY_BINARY_FRAME, m.data(), m.size()};
            // Queues one binary frame and serializes it straight into toHost.
            wslay_event_queue_msg(ctx, &msg);
            wslay_event_send(ctx);
        }
        // Skips the request line, then scans each header line for a case-insensitive name match
        // and strips leading spaces: "Sec-WebSocket-Key:  abc" gives "abc". Empty when absent.
        static std::string header(const std::string& head, const char* name) {
            std::size_t at = head.find("\r\n");
            while (at != std::string::npos && at + 2 < head.size()) {
                const std::size_t end = head.find("\r\n", at + 2);
                const std::string line = head.substr(
                    at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
                const std::size_t colon = line.find(':');
                if (colon != std::string::npos &&
                    strcasecmp(line.substr(0, colon).c_str(), name) == 0) {
                    std::size_t b = colon + 1;
                    while (b < line.size() && line[b] == ' ') ++b;
                    return line.substr(b);
                }
                at = end;
            }
            return "";
        }
        static std::string acceptFor(const std::string& key) {
            const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
            unsigned char digest[SHA_DIGEST_LENGTH];
            SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
            unsigned char out[64];
            // The 20-byte SHA-1 digest base64-encodes to 28 characters, well inside the 64-byte
            // buffer.
            const int n = EVP_EncodeBlock(out, digest, sizeof digest);
            return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
        }
    };

    // Moves bytes both ways until either side closes or the front stops.
    void relay(Host& host, int backend) {
        std::vector<unsigned char> toBackend, toClient;
        std::unique_ptr<WebSocket> ws = webSocket ? std::make_unique<WebSocket>() : nullptr;
        Bytes fromReader;  // the reader's packets, each padded to the packet size
        orb::PacketAssembler assembler;
        unsigned char buffer[16384];
        for (;;) {
            // What the host sent (everything the TLS layer holds).
            for (;;) {
                // Drains the host until it has nothing now, since TLS can hold decrypted bytes
                // that poll on the socket would not report.
                const long n = host.read(buffer, sizeof buffer);
                if (n < 0) return;
                if (n == 0) break;
                if (!ws) {
                    toBackend.insert(toBackend.end(), buffer, buffer + n);
                    continue;
                }
                if (!ws->fromHost(buffer, static_cast<std::size_t>(n), toClient)) {
                    // Sends any close reply wslay produced before ending the connection.
                    flush(host, toClient);
                    return;
                }
                for (const Bytes& m : ws->messages)
                    for (const Bytes& packet : orb::cutIntoPackets(m))
                        toBackend.insert(toBackend.end(), packet.begin(), packet.end());
                ws->messages.clear();
            }
            while (!toBackend.empty()) {
                // Partial sends leave the rest queued; the poll below then asks for POLLOUT on the
                // backend.
                const ssize_t n = ::send(backend, toBackend.data(), toBackend.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                toBackend.erase(toBackend.begin(), toBackend.begin() + n);
            }
            // A false flush means the host is gone or its byte budget ran out.
            if (!flush(host, toClient)) return;
            pollfd p[3] = {
                {host.fd, POLLIN, 0},
                {backend, static_cast<short>(toBackend.empty() ? POLLIN : POLLIN | POLLOUT), 0},
                {wake, POLLIN, 0}};
            // Asks for host writability only while bytes wait for it.
            if (!toClient.empty()) p[0].events |= POLLOUT;
            const int n = ::poll(p, 3, -1);
            if (n < 0 && errno == EINTR) continue;
            // A stop or a poll error ends the relay; serve then closes both sockets.
            if (n < 0 || (p[2].revents & POLLIN)) return;
            // POLLHUP and POLLERR are included so the recv below reports the closure.
            if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = ::recv(backend, buffer, sizeof buffer, 0);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
                if (got > 0 && !ws) toClient.insert(toClient.end(), buffer, buffer + got);
                // In WebSocket mode, backend bytes arriving before the upgrade are discarded.
                if (got > 0 && ws && ws->upgraded) {
                    fromReader.insert(fromReader.end(), buffer, buffer + got);
                    std::size_t at = 0;
                    // Only whole packets go to the assembler: with two and a half packets
                    // buffered, two are fed, at ends after the second, and the half stays for the
                    // next read.
                    for (; fromReader.size() - at >= orb::kPacketSize; at += orb::kPacketSize) {
                        const Bytes packet(
                            fromReader.begin() + static_cast<long>(at),
                            fromReader.begin() + static_cast<long>(at + orb::kPacketSize));
                        // The assembler yields a message only once its last packet arrives.
                        if (auto m = assembler.feed(packet)) ws->toHostMessage(*m, toClient);
                    }
                    fromReader.erase(fromReader.begin(),
                                     fromReader.begin() + static_cast<long>(at));
                }
            }
        }
    }

    // Writes what the host is owed as far as it takes it now; false when the connection is over
    // (or was reset after its share of bytes).
    bool flush(Host& host, std::vector<unsigned char>& toClient) {
        while (!toClient.empty()) {
            const std::size_t budget = resetAfter.load();
            // With a budget of 100 and 250 bytes owed, at most 100 are written; the budget then
            // reaches 0 and the next pass resets the connection.
            const std::size_t chunk = std::min(toClient.size(), budget);
            if (chunk == 0) {
                // The host has had its share: reset the connection.
                const linger hard{1, 0};
                ::setsockopt(host.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                return false;
            }
            const long n = host.write(toClient.data(), chunk);
            if (n < 0) return false;
            // Nothing taken now; the rest stays owed and the relay polls for POLLOUT.
            if (n == 0) break;
            toClient.erase(toClient.begin(), toClient.begin() + n);
            // Atomic subtraction, since other connections draw on the same budget.
            if (budget != kNoReset) resetAfter -= static_cast<std::size_t>(n);
        }
        return true;
    }
};

TlsFront::TlsFront(std::uint16_t backendPort, FrontOptions options)
    : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.backendPort = backendPort;
    s.stall = options.stallAfterHandshake;
    s.plain = options.plain;
    s.webSocket = options.webSocket;
    s.ctx = SSL_CTX_new(TLS_server_method());
    if (s.ctx == nullptr) throw std::runtime_error("TLS front: no context");
    // TLS 1.2 is the lowest version accepted; tls12Only also makes it the highest.
    SSL_CTX_set_min_proto_version(s.ctx, TLS1_2_VERSION);
    if (options.tls12Only) SSL_CTX_set_max_proto_version(s.ctx, TLS1_2_VERSION);
    // Plain mode still creates the context but never uses it.
    if (!options.plain) useIdentity(s.ctx, options.identity);
    if (options.demandClientCertificate) {
        X509_STORE* store = SSL_CTX_get_cert_store(s.ctx);
        BIO* b =
            BIO_new_mem_buf(options.clientCa.data(), static_cast<int>(options.clientCa.size()));
        int added = 0;
        // Reads every PEM certificate in the buffer; the error left by reaching its end is cleared
        // below.
        while (X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) {
            added += X509_STORE_add_cert(store, x) == 1;
            X509_free(x);
        }
        BIO_free(b);
        ERR_clear_error();
        // Demanding a certificate with no CA to check it against would refuse every host.
        if (added == 0)
            throw std::runtime_error("TLS front: no CA certificate to check client certificates");
        SSL_CTX_set_verify(s.ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    // Both descriptors are non-blocking and close-on-exec.
    s.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s.wake < 0 || s.listener < 0) throw std::runtime_error("TLS front: no socket");
    const int one = 1;
    ::setsockopt(s.listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port 0 from the zeroed address lets the kernel choose one, which getsockname reads back.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s.listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(s.listener, 8) != 0 ||
        ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("TLS front: cannot listen");
    s.port = ntohs(a.sin_port);
    // Captures the State by reference; state_ keeps it alive until the destructor has joined every
    // thread.
    s.acceptor = std::thread([&s] { s.acceptLoop(); });
}

// Writing 1 leaves the eventfd readable for good, which ends every wait and poll; the acceptor is
// joined first so no relay is added after the list is swapped out.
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

// Passing kNoReset turns resets off again.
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
