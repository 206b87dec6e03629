#pragma once
// Connection to a reader over TLS (1.2 or later) on TCP.
//
// Connection strings: the TCP forms with "tls://" in place of "tcp://" (a "tcp://" text is taken
// too), for example tls://127.0.0.1:8889, tls://[::1]:8889, tls://localhost (port 8888).
//
// Opening connects and completes the handshake within CONNECT_TIMEOUT_MS together. The peer's
// chain is verified against the trust anchors in force (TlsSettings) and its certificate must
// name the host as given (a name, sent as SNI too, or an IP address) unless the link accepts a
// name mismatch (WS_TRUST links only; no process-wide switch widens another link). When the peer
// asked for a client certificate under TLS 1.3 its verdict comes after the handshake: opening waits
// for it (a little while), so that a refused certificate fails the open rather than the first
// exchange. Writes, loss reports and Close behave as for plain TCP: a write not taken by its
// deadline fails, Close ends a handshake or a write in progress at once, a lost link is reported
// once with -1. Why the last open on this thread failed is in tlslink::lastError().
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "OwnedThread.h"
#include "SocketConnection.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class TlsConnection : public SocketConnection {
  public:
    // acceptNameMismatch: a certificate for another name is accepted (its chain still has to be
    // valid).
    TlsConnection(std::string configuration, bool acceptNameMismatch);
    ~TlsConnection() override;

    using SerialComm::Send;
    int Send(unsigned char* data, unsigned int length, Deadline deadline) override;

    // The handshake's outcome on an open link: "TLSv1.3" and so on; "" when closed.
    std::string protocolVersion();

  protected:
    // A link over `scheme` (besides "tcp://"); secure: with TLS, otherwise the bytes go as they
    // are (a WebSocket on plain TCP runs on the same machinery).
    TlsConnection(std::string configuration, const char* scheme, bool secure,
                  bool acceptNameMismatch);

    bool startLink(int fd, std::chrono::steady_clock::time_point deadline) override;
    void stopLink() override;
    void interruptOpen() override;

    // A protocol that runs on the link before data flows (the WebSocket upgrade): called after
    // the TLS handshake, before the reading thread starts. False fails the open (with
    // tlslink::lastError() set).
    virtual bool afterHandshake(std::chrono::steady_clock::time_point) { return true; }
    // What the reading thread read, in order. By default handed on as it came (AddToBuffer).
    // False ends the link: it is reported lost.
    virtual bool onPlaintext(unsigned char* data, size_t length);

    // One read or write of plaintext on the link, without waiting.
    enum class Io { Done, WantRead, WantWrite, Closed };
    Io readSome(unsigned char* data, size_t capacity, size_t& got);
    Io writeSome(const unsigned char* data, size_t length, size_t& wrote);
    // Writes all bytes by the deadline; false on failure, time-out or close.
    bool writeAll(const unsigned char* data, size_t length, Deadline deadline);
    // Waits until the link is ready for `events` or closes; false on deadline or close.
    bool waitFor(short events, std::chrono::steady_clock::time_point deadline);
    bool closing() const;

    std::mutex writing;  // one write at a time; Close waits for it before freeing the link

  private:
    // Runs the TLS handshake on the connected descriptor; false with tlslink::lastError() set.
    bool handshake(std::chrono::steady_clock::time_point deadline);
    bool startReading();
    void readLoop();

    const bool secure;
    const bool acceptNameMismatch;
    int closingFd = -1;  // eventfd, readable once Close began: ends every wait
    std::mutex sslLock;  // one OpenSSL call on the link at a time
    SSL* ssl = nullptr;  // guarded by sslLock
    bool up = false;     // guarded by sslLock: the link carries data
    std::atomic<int> linkFd{-1};
    std::shared_ptr<SSL_CTX> context;
    OwnedThread reading;
};
