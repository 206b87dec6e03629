#pragma once
// Connection to a reader over TLS (1.2 or later) on TCP.
//
// Connection strings: the TCP forms with "tls://" in place of "tcp://" (a "tcp://" text is taken
// too), for example tls://127.0.0.1:8889, tls://[::1]:8889, tls://localhost (port 8888).
//
// Opening connects and completes the handshake within CONNECT_TIMEOUT_MS together. The peer's
// chain is verified against the trust anchors in force (TlsSettings) and its certificate must
// name the host as given (a name, sent as SNI too, or an IP address) unless name mismatches are
// accepted (the WS_TRUST links, or TlsSettings' switch). When the peer asked for a client
// certificate under TLS 1.3 its verdict comes after the handshake: opening waits for it (a little
// while), so that a refused certificate fails the open rather than the first exchange. Writes,
// loss reports and Close behave as for plain TCP: a write not taken by its deadline fails, Close
// ends a handshake or a write in progress at once, a lost link is reported once with -1. Why the
// last open on this thread failed is in tlslink::lastError().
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
    bool startLink(int fd, std::chrono::steady_clock::time_point deadline) override;
    void stopLink() override;
    void interruptOpen() override;

    // Runs the handshake on the connected descriptor; false with tlslink::lastError() set.
    bool handshake(int fd, std::chrono::steady_clock::time_point deadline);
    // Waits until fd is ready for `events` or the link closes; false on deadline or close.
    bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline);
    // Starts the thread that reads the decrypted stream into AddToBuffer.
    bool startReading();

  private:
    void readLoop();

    const bool acceptNameMismatch;
    int closingFd = -1;  // eventfd, readable once Close began: ends every wait
    std::mutex sslLock;  // one OpenSSL call on the link at a time
    std::mutex writing;  // one write at a time; Close waits for it before freeing the link
    SSL* ssl = nullptr;  // guarded by sslLock
    int linkFd = -1;
    std::shared_ptr<SSL_CTX> context;
    OwnedThread reading;
};
