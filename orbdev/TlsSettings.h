#pragma once
// Process-wide settings of the secured links (TLS, secure WebSocket): the trust anchors and the
// client certificate offered to peers that ask for one. Whether a host-name mismatch is accepted
// is no setting: the link type decides it (see TlsConnection). A connection takes the settings in
// force when it opens; changing them later does not touch links already open.
//
// The peer's certificate chain is always verified; nothing here turns that off.
#include <cstddef>
#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

namespace tlslink {

// What a handshake in progress learns through the context's callbacks; a connection sets it as
// the link's application data while it opens.
struct HandshakeSignals {
    bool ticketSeen = false;  // the peer sent a session ticket (TLS 1.3: it took our Finished)
};

// The client context for a connection opening now: TLS 1.2 or later, peer verification on, the
// trust anchors and the client certificate in force. Throws std::runtime_error when OpenSSL
// cannot build it.
std::shared_ptr<SSL_CTX> clientContext();

// Loads the client certificate with its private key (and any chain certificates that come with
// it). format: "PEM", "DER" (the certificate followed by its PKCS#8 key, encrypted with the
// password when one is given) or "PKCS12" ("P12", "PFX"), in any case. 0 when loaded; otherwise
// ERROR_INVALID_PARAMETERS with `error` saying why, and the settings are unchanged.
int loadClientCertificate(const char* format, const unsigned char* data, int size,
                          const char* password, int passwordLength, std::string& error);

// Replaces the trust anchors of later connections by the CA certificates in a PEM text; a null
// text goes back to the system's store. 0 when done; otherwise ERROR_INVALID_PARAMETERS with
// `error` saying why (a text with no certificate), and the settings are unchanged.
int setTrustedCertificates(const char* pemText, std::string& error);

// The reason for the last failure of this thread's call into the secured-link settings or of
// its last failed open of a secured link; "" after a success.
std::string& lastError();

}  // namespace tlslink
