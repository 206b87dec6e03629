#include "TlsConnection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>

#include "ErrorCodes.h"
#include "TlsSettings.h"
#include "tls/NoSignalBio.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long an open waits for a TLS 1.3 peer's verdict on the client certificate it asked for.
constexpr std::chrono::milliseconds kVerdictWait{1000};

// The reason for the newest OpenSSL failure on this thread (the queue is cleared).
std::string sslReason(const char* fallback) {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return reason != nullptr ? reason : fallback;
}

// Whether a failed call failed because the peer closed the connection.
bool closedByPeer(int error) {
    const unsigned long code = ERR_peek_last_error();
    return (error == SSL_ERROR_SYSCALL && code == 0) ||
           (error == SSL_ERROR_SSL && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
}

int markCertificateRequested(SSL*, void* flag) {
    *static_cast<bool*>(flag) = true;
    return 1;  // go on with the certificate configured, if any
}

bool isClosing(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

}  // namespace

TlsConnection::TlsConnection(std::string configuration, bool acceptNameMismatch)
    : TlsConnection(std::move(configuration), "tls://", true, acceptNameMismatch) {}

TlsConnection::TlsConnection(std::string configuration, const char* scheme, bool secure,
                             bool acceptNameMismatch)
    : SocketConnection(std::move(configuration), scheme),
      secure(secure),
      acceptNameMismatch(acceptNameMismatch),
      closingFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TlsConnection::~TlsConnection() {
    Close();
    if (closingFd >= 0) ::close(closingFd);
}

void TlsConnection::interruptOpen() {
    const uint64_t one = 1;
    if (closingFd >= 0) (void)!::write(closingFd, &one, sizeof one);
}

bool TlsConnection::closing() const {
    return isClosing(closingFd);
}

bool TlsConnection::waitFor(short events, Clock::time_point deadline) {
    const int fd = linkFd;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p[2] = {{fd, events, 0}, {closingFd, POLLIN, 0}};
        const int n = ::poll(p, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (p[1].revents & POLLIN)) return false;
        if (n > 0) return true;
    }
}

bool TlsConnection::startLink(int fd, Clock::time_point deadline) {
    if (closingFd < 0) {
        tlslink::lastError() = "no wake-up descriptor";
        return false;
    }
    linkFd = fd;
    if (secure ? handshake(deadline) : true) {
        {
            std::lock_guard<std::mutex> g(sslLock);
            up = true;
        }
        if (afterHandshake(deadline)) {
            if (startReading()) return true;
            tlslink::lastError() = "no reading thread";
        }
    }
    std::lock_guard<std::mutex> g(sslLock);
    SSL_free(ssl);
    ssl = nullptr;
    up = false;
    linkFd = -1;
    return false;
}

bool TlsConnection::handshake(Clock::time_point deadline) {
    const int fd = linkFd;
    std::string& error = tlslink::lastError();
    try {
        context = tlslink::clientContext();
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    SSL* link = SSL_new(context.get());
    if (link == nullptr) {
        error = sslReason("no TLS link");
        return false;
    }
    bool certificateRequested = false;
    tlslink::HandshakeSignals signals;
    SSL_set_app_data(link, &signals);
    SSL_set_cert_cb(link, markCertificateRequested, &certificateRequested);
    BIO* bio = sdktls::noSignalSocketBio(fd);
    if (bio == nullptr) {
        SSL_free(link);
        error = "no socket BIO";
        return false;
    }
    SSL_set_bio(link, bio, bio);  // the link owns it
    SSL_set_connect_state(link);
    // The peer must be the host named in the connection string: SNI for a name, and the name
    // or address checked against the certificate.
    unsigned char numeric[16];
    const bool isIp = inet_pton(AF_INET, hostName.c_str(), numeric) == 1 ||
                      inet_pton(AF_INET6, hostName.c_str(), numeric) == 1;
    if (!isIp) SSL_set_tlsext_host_name(link, hostName.c_str());
    // The rule is the link type's alone (WS_TRUST accepts another name, the others never do): a
    // process-wide switch would let one WS_TRUST reader lift the check for every other link.
    if (!acceptNameMismatch) {
        X509_VERIFY_PARAM* param = SSL_get0_param(link);
        const int set = isIp ? X509_VERIFY_PARAM_set1_ip_asc(param, hostName.c_str())
                             : X509_VERIFY_PARAM_set1_host(param, hostName.c_str(), 0);
        if (set != 1) {
            SSL_free(link);
            error = "host name not usable for the certificate check: " + hostName;
            return false;
        }
    }

    auto fail = [&](std::string why) {
        const long verify = SSL_get_verify_result(link);
        if (verify != X509_V_OK && verify != X509_V_ERR_UNSPECIFIED)
            why =
                std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
        ERR_clear_error();
        SSL_free(link);
        error = why;
        return false;
    };
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_connect(link);
        if (rc == 1) break;
        const int e = SSL_get_error(link, rc);
        short events = 0;
        if (e == SSL_ERROR_WANT_READ) events = POLLIN;
        if (e == SSL_ERROR_WANT_WRITE) events = POLLOUT;
        if (events == 0) {
            if (closedByPeer(e))
                return fail("the peer closed the connection during the TLS handshake");
            return fail(sslReason("TLS handshake failed"));
        }
        if (!waitFor(events, deadline))
            return fail(isClosing(closingFd) ? "closed during the TLS handshake"
                                             : "TLS handshake timed out");
    }

    // TLS 1.3: a peer that asked for a client certificate judges it after the handshake; its
    // session tickets (or its first data) say it accepted, an alert that it did not.
    if (certificateRequested && SSL_version(link) >= TLS1_3_VERSION) {
        const Clock::time_point verdictBy = std::min(deadline, Clock::now() + kVerdictWait);
        while (!signals.ticketSeen) {
            unsigned char peek;
            ERR_clear_error();
            const int rc = SSL_peek(link, &peek, 1);
            if (rc > 0) break;
            const int e = SSL_get_error(link, rc);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                if (closedByPeer(e))
                    return fail("the peer closed the connection after the TLS handshake");
                return fail(sslReason("the peer refused the client certificate"));
            }
            if (signals.ticketSeen) break;
            if (!waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, verdictBy)) {
                if (isClosing(closingFd)) return fail("closed during the TLS handshake");
                break;  // no verdict in time: taken as accepted
            }
        }
    }
    SSL_set_app_data(link, nullptr);
    SSL_set_cert_cb(link, nullptr, nullptr);
    error.clear();
    std::lock_guard<std::mutex> g(sslLock);
    ssl = link;
    return true;
}

bool TlsConnection::startReading() {
    try {
        reading.start([this] { readLoop(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

TlsConnection::Io TlsConnection::readSome(unsigned char* data, size_t capacity, size_t& got) {
    got = 0;
    std::lock_guard<std::mutex> g(sslLock);
    if (!up) return Io::Closed;
    if (ssl == nullptr) {
        const ssize_t n = ::recv(linkFd, data, capacity, MSG_DONTWAIT);
        if (n > 0) {
            got = static_cast<size_t>(n);
            return Io::Done;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? Io::WantRead
                                                                                    : Io::Closed;
    }
    ERR_clear_error();
    const int n = SSL_read(ssl, data, static_cast<int>(std::min<size_t>(capacity, INT_MAX)));
    if (n > 0) {
        got = static_cast<size_t>(n);
        return Io::Done;
    }
    const int e = SSL_get_error(ssl, n);
    if (e == SSL_ERROR_WANT_READ) return Io::WantRead;
    if (e == SSL_ERROR_WANT_WRITE) return Io::WantWrite;
    ERR_clear_error();
    return Io::Closed;  // closed by the peer (with or without close_notify), or broken
}

TlsConnection::Io TlsConnection::writeSome(const unsigned char* data, size_t length,
                                           size_t& wrote) {
    wrote = 0;
    std::lock_guard<std::mutex> g(sslLock);
    if (!up) return Io::Closed;
    if (ssl == nullptr) {
        const ssize_t n = ::send(linkFd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            wrote = static_cast<size_t>(n);
            return Io::Done;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Io::WantWrite
                                                                         : Io::Closed;
    }
    ERR_clear_error();
    const int n = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(length, 1u << 20)));
    if (n > 0) {
        wrote = static_cast<size_t>(n);
        return Io::Done;
    }
    const int e = SSL_get_error(ssl, n);
    if (e == SSL_ERROR_WANT_WRITE) return Io::WantWrite;
    if (e == SSL_ERROR_WANT_READ) return Io::WantRead;
    ERR_clear_error();
    return Io::Closed;
}

bool TlsConnection::writeAll(const unsigned char* data, size_t length, Deadline deadline) {
    size_t done = 0;
    while (done < length) {
        size_t wrote = 0;
        const Io r = writeSome(data + done, length - done, wrote);
        if (r == Io::Done) {
            done += wrote;
            continue;
        }
        if (r == Io::Closed) return false;
        // Wanting to read while writing (a post-handshake message in flight) resolves through
        // the reading thread; look again shortly rather than wait on its readiness.
        const Deadline until =
            r == Io::WantWrite ? deadline
                               : std::min(deadline, Clock::now() + std::chrono::milliseconds(1));
        if (!waitFor(r == Io::WantWrite ? POLLOUT : POLLIN, until) &&
            (closing() || Clock::now() >= deadline))
            return false;
    }
    return true;
}

bool TlsConnection::onPlaintext(unsigned char* data, size_t length) {
    AddToBuffer(data, static_cast<unsigned int>(length));
    return true;
}

void TlsConnection::readLoop() {
    OwnedThread::StopWake wake([this] { interruptOpen(); });
    unsigned char buffer[16384];
    short events = POLLIN;
    bool lost = false;
    while (!OwnedThread::stopRequested() && !lost) {
        // Everything decrypted so far goes on first: records may already sit in the link's
        // buffer (read along with the handshake) while the socket itself is empty.
        for (;;) {
            size_t got = 0;
            const Io r = readSome(buffer, sizeof buffer, got);
            if (r == Io::Done) {
                const bool goOn = onPlaintext(buffer, got);
                if (OwnedThread::stopRequested()) return;  // closed from the handler
                if (!goOn) {
                    lost = true;
                    break;
                }
                continue;
            }
            if (r == Io::Closed) lost = true;
            events = r == Io::WantWrite ? POLLOUT : POLLIN;
            break;
        }
        if (lost) break;
        pollfd p[2] = {{linkFd, events, 0}, {closingFd, POLLIN, 0}};
        const int n = ::poll(p, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) lost = true;
        if (OwnedThread::stopRequested() || (p[1].revents & POLLIN)) return;
        // A hang-up or error is read by readSome above and ends the loop there.
    }
    if (lost && !OwnedThread::stopRequested()) reportStatus(LINK_LOST);
}

void TlsConnection::stopLink() {
    interruptOpen();
    reading.stop();
    std::lock_guard<std::mutex> w(writing);  // a write in progress has seen the close and ended
    std::lock_guard<std::mutex> g(sslLock);
    if (ssl != nullptr) {
        SSL_free(ssl);  // no close_notify: the peer sees the connection close
        ssl = nullptr;
    }
    up = false;
    linkFd = -1;
}

int TlsConnection::Send(unsigned char* data, unsigned int length, Deadline deadline) {
    if (data == nullptr) return ERROR_UNKNOWN;
    std::lock_guard<std::mutex> one(writing);
    return writeAll(data, length, deadline) ? ERROR_NO_ERR : ERROR_UNKNOWN;
}

std::string TlsConnection::protocolVersion() {
    std::lock_guard<std::mutex> g(sslLock);
    return ssl != nullptr && up ? SSL_get_version(ssl) : "";
}
