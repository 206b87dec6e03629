#pragma once
// A TLS (and WebSocket) front for a simulated reader served over plain TCP: listens on
// 127.0.0.1 (ephemeral port), completes the TLS handshake with each host that connects (with the
// certificate it was given, optionally demanding a client certificate), then relays the
// decrypted bytes to the reader's TCP port and the reader's bytes back, encrypted; as a
// WebSocket server it answers the upgrade and turns messages into the reader's packets and
// back. One relay thread per host
// connection; all threads are owned by the front and joined by its destructor.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/tls/TestPki.h"

namespace sim::tls {

struct FrontOptions {
    Identity identity;                     // the front's certificate and key
    bool demandClientCertificate = false;  // the host must present one chaining to clientCa
    std::string clientCa;                  // PEM
    bool tls12Only = false;                // hold the front to TLS 1.2
    bool stallAfterHandshake = false;      // reads nothing after the handshake (a stuck peer)
    bool plain = false;                    // no TLS (for ws://); the identity is not used
    // A WebSocket server: each binary message from the host is one message for the reader
    // (sent on as packets), each message of the reader goes to the host as one binary message.
    bool webSocket = false;
};

class TlsFront {
  public:
    TlsFront(std::uint16_t backendPort, FrontOptions options);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    std::uint16_t port() const;
    // scheme://host:port
    std::string address(const std::string& scheme = "tls",
                        const std::string& host = "127.0.0.1") const;
    // The connection (the one open now, or the next) is reset (TCP RST) once this many more
    // decrypted bytes went to the host.
    void resetAfter(std::size_t bytes);
    // Handshakes completed, and the reason the last failed one failed.
    int handshakes() const;
    std::string lastFailure() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace sim::tls
