/*
 * Keeps the process-wide TLS client settings (trust anchors, client certificate, key and chain)
 * behind one mutex, and builds one shared OpenSSL client context from them when it is first asked
 * for. The loaders first parse PEM, DER or PKCS#12 input into a separate Loaded value, and the key
 * is checked against the certificate. Only then are the results moved into the settings and the
 * cached context dropped, so a failure leaves everything unchanged. A link holding an older
 * context keeps it alive through its shared_ptr after a change. A new-session callback marks the
 * HandshakeSignals attached to an opening link.
 */
#include "TlsSettings.h"

#include <errno.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "ErrorCodes.h"

namespace tlslink {
namespace {

// Deleters so that unique_ptr releases OpenSSL objects through their own free functions, each
// dropping one reference.
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using Certificates = std::vector<X509Ptr>;

// Every field is read and written only under `lock`; `context` is a cache derived from the others.
struct Settings {
    std::mutex lock;
    bool customAnchors = false;
    Certificates anchors;
    X509Ptr certificate;
    KeyPtr key;
    Certificates chain;
    std::shared_ptr<SSL_CTX> context;  // built from the above on first use; reset on a change
};

// Returns the one instance, which is heap-allocated and never deleted.
Settings& settings() {
    static Settings* s = new Settings;  // lives for the process: links may open during exit
    return *s;
}

// The text of the newest OpenSSL error of this thread (and clears the queue).
std::string sslErrorText(const char* fallback) {
    // Takes the newest code, then clears the queue so that a later call does not report a stale
    // error; the fallback covers an empty queue and a code with no reason text.
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return fallback;
    const char* reason = ERR_reason_error_string(code);
    return reason != nullptr ? reason : fallback;
}

// Every certificate in a PEM text, in order.
Certificates readPemCertificates(const char* text, size_t size) {
    Certificates out;
    BioPtr bio(BIO_new_mem_buf(text, static_cast<int>(size)));
    if (!bio) return out;
    while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) out.emplace_back(x);
    ERR_clear_error();  // the end of the text reads as an error
    return out;
}

// Adds a reference so that the returned owner and the original holder each free the certificate
// once.
X509Ptr copyOf(X509* x) {
    X509_up_ref(x);
    return X509Ptr(x);
}

// Sessions are not resumed; a ticket only tells an opening link that the peer accepted it.
int onNewSession(SSL* ssl, SSL_SESSION*) {
    // The application data is null unless a link is opening, and then nothing is recorded.
    if (auto* signals = static_cast<HandshakeSignals*>(SSL_get_app_data(ssl)))
        signals->ticketSeen = true;
    // Returning 0 tells OpenSSL the session was not kept, so OpenSSL frees it itself.
    return 0;  // not kept
}

// Called with s.lock held. A throw leaves the cache empty, so the next clientContext call tries
// again.
std::shared_ptr<SSL_CTX> buildContext(Settings& s) {
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) throw std::runtime_error("no TLS context");
    SSL_CTX* c = ctx.get();
    if (SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) != 1)
        throw std::runtime_error("no TLS 1.2");
    // With no verify callback, a chain that fails verification aborts the handshake.
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION);
    // Partial writes let SSL_write return after some records, and a moving buffer lets a write
    // retried after WantWrite pass another address for the same pending bytes.
    SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(c, onNewSession);
    if (s.customAnchors) {
        // customAnchors is only set with a non-empty list, so the store always holds at least one
        // anchor; X509_STORE_add_cert takes its own reference, so Settings keeps its copies.
        X509_STORE* store = X509_STORE_new();
        if (store == nullptr) throw std::runtime_error("no certificate store");
        for (const X509Ptr& a : s.anchors) X509_STORE_add_cert(store, a.get());
        SSL_CTX_set_cert_store(c, store);  // the context owns it
    } else if (SSL_CTX_set_default_verify_paths(c) != 1) {
        // Cleared so that this failure does not become the text of a later sslErrorText.
        ERR_clear_error();  // no system store: nothing verifies until anchors are given
    }
    if (s.certificate && s.key) {
        if (SSL_CTX_use_certificate(c, s.certificate.get()) != 1 ||
            SSL_CTX_use_PrivateKey(c, s.key.get()) != 1)
            throw std::runtime_error("client certificate not usable");
        // add1 takes a reference per chain certificate, leaving Settings' copies owned.
        for (const X509Ptr& x : s.chain) SSL_CTX_add1_chain_cert(c, x.get());
    }
    return ctx;
}

// OpenSSL's password callback. It copies without a terminator because the length is returned: an
// 8-byte password and size 1024 return 8. A password longer than the buffer returns -1, which
// fails the read.
int passwordCallback(char* buffer, int size, int, void* user) {
    const std::string* password = static_cast<const std::string*>(user);
    if (password == nullptr || static_cast<int>(password->size()) > size) return -1;
    password->copy(buffer, password->size());
    return static_cast<int>(password->size());
}

// Staging for a load, moved into Settings only after every check passes.
struct Loaded {
    X509Ptr certificate;
    KeyPtr key;
    Certificates chain;
};

bool loadPem(const unsigned char* data, int size, const std::string& password, Loaded& out,
             std::string& error) {
    // The same bytes are read twice: here for the certificates, then from the start again for the
    // key.
    Certificates certs = readPemCertificates(reinterpret_cast<const char*>(data), size);
    if (certs.empty()) {
        error = "no certificate in the PEM text";
        return false;
    }
    BioPtr bio(BIO_new_mem_buf(data, size));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, passwordCallback,
                                                  const_cast<std::string*>(&password))
                        : nullptr;
    if (key == nullptr) {
        error = "private key not readable (missing, or wrong password): " + sslErrorText("no key");
        return false;
    }
    out.key.reset(key);
    // The first certificate is the client's and the rest form its chain: for a text with A, B and
    // C, A is the certificate and B, C are the chain.
    out.certificate = std::move(certs.front());
    for (size_t i = 1; i < certs.size(); ++i) out.chain.push_back(std::move(certs[i]));
    return true;
}

bool loadDer(const unsigned char* data, int size, const std::string& password, Loaded& out,
             std::string& error) {
    const unsigned char* p = data;
    // d2i_X509 advances p past the certificate, which is where the key must begin.
    X509* x = d2i_X509(nullptr, &p, size);
    if (x == nullptr) {
        error = "no DER certificate: " + sslErrorText("unreadable");
        return false;
    }
    out.certificate.reset(x);
    // The bytes left after the certificate: 1200 bytes holding an 800-byte certificate leave 400
    // for the key. With none left, key stays null and the load fails.
    const long rest = size - (p - data);
    EVP_PKEY* key = nullptr;
    if (rest > 0) {
        if (password.empty()) {
            // Without a password any unencrypted DER key form is read; with one, only an encrypted
            // PKCS#8 key.
            key = d2i_AutoPrivateKey(nullptr, &p, rest);
        } else {
            BioPtr bio(BIO_new_mem_buf(p, static_cast<int>(rest)));
            if (bio)
                key = d2i_PKCS8PrivateKey_bio(bio.get(), nullptr, passwordCallback,
                                              const_cast<std::string*>(&password));
        }
    }
    if (key == nullptr) {
        error =
            "private key not readable after the DER certificate (missing, or wrong "
            "password): " +
            sslErrorText("no key");
        return false;
    }
    out.key.reset(key);
    return true;
}

bool loadPkcs12(const unsigned char* data, int size, const std::string& password, Loaded& out,
                std::string& error) {
    const unsigned char* p = data;
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, size);
    if (p12 == nullptr) {
        error = "not a PKCS#12 file: " + sslErrorText("unreadable");
        return false;
    }
    std::unique_ptr<PKCS12, void (*)(PKCS12*)> holder(p12, PKCS12_free);
    // The MAC is checked first so that a wrong password is reported apart from a damaged file.
    if (PKCS12_verify_mac(p12, password.c_str(), static_cast<int>(password.size())) != 1) {
        ERR_clear_error();
        error = "wrong password for the PKCS#12 file";
        return false;
    }
    EVP_PKEY* key = nullptr;
    X509* x = nullptr;
    STACK_OF(X509)* ca = nullptr;
    if (PKCS12_parse(p12, password.c_str(), &key, &x, &ca) != 1) {
        error = "PKCS#12 file not readable: " + sslErrorText("unreadable");
        return false;
    }
    // Kept before the check so that partial results are freed with `out` whatever happens.
    out.key.reset(key);
    out.certificate.reset(x);
    for (int i = 0; ca != nullptr && i < sk_X509_num(ca); ++i)
        out.chain.push_back(copyOf(sk_X509_value(ca, i)));
    // Frees the stack and its references; the copies made above hold their own.
    sk_X509_pop_free(ca, X509_free);
    if (!out.key || !out.certificate) {
        error = "the PKCS#12 file holds no certificate with its key";
        return false;
    }
    return true;
}

}  // namespace

std::string& lastError() {
    // thread_local, so each thread sees only its own reason.
    thread_local std::string text;
    return text;
}

std::shared_ptr<SSL_CTX> clientContext() {
    Settings& s = settings();
    std::lock_guard<std::mutex> g(s.lock);
    // The returned shared_ptr keeps this context alive even after a settings change resets the
    // cache.
    if (!s.context) s.context = buildContext(s);
    return s.context;
}

int loadClientCertificate(const char* format, const unsigned char* data, int size,
                          const char* password, int passwordLength, std::string& error) {
    error.clear();
    if (format == nullptr || data == nullptr || size <= 0) {
        error = "no certificate data";
        return ERROR_INVALID_PARAMETERS;
    }
    // A negative length, or a positive length with a null password, is rejected; null with length
    // 0 means an empty password.
    if (passwordLength < 0 || (password == nullptr && passwordLength > 0)) {
        error = "invalid password length";
        return ERROR_INVALID_PARAMETERS;
    }
    // Built with an explicit length, so the password needs no terminator and may hold zero bytes.
    const std::string pass(password != nullptr ? password : "",
                           password != nullptr ? static_cast<size_t>(passwordLength) : 0);
    Loaded loaded;
    bool ok = false;
    if (strcasecmp(format, "PEM") == 0) {
        ok = loadPem(data, size, pass, loaded, error);
    } else if (strcasecmp(format, "DER") == 0) {
        ok = loadDer(data, size, pass, loaded, error);
    } else if (strcasecmp(format, "PKCS12") == 0 || strcasecmp(format, "P12") == 0 ||
               strcasecmp(format, "PFX") == 0) {
        ok = loadPkcs12(data, size, pass, loaded, error);
    } else {
        error = std::string("unknown certificate format \"") + format +
                "\" (PEM, DER, PKCS12, P12 or PFX)";
        return ERROR_INVALID_PARAMETERS;
    }
    if (!ok) return ERROR_INVALID_PARAMETERS;
    // The pair must match before any setting changes.
    if (X509_check_private_key(loaded.certificate.get(), loaded.key.get()) != 1) {
        ERR_clear_error();
        error = "the private key does not belong to the certificate";
        return ERROR_INVALID_PARAMETERS;
    }
    Settings& s = settings();
    std::lock_guard<std::mutex> g(s.lock);
    s.certificate = std::move(loaded.certificate);
    s.key = std::move(loaded.key);
    s.chain = std::move(loaded.chain);
    // Dropping the cache makes the next clientContext rebuild; open links keep the context they
    // took.
    s.context.reset();
    return ERROR_NO_ERR;
}

int setTrustedCertificates(const char* pemText, std::string& error) {
    error.clear();
    Certificates anchors;
    if (pemText != nullptr) {
        // The text must be NUL-terminated; its length is taken from the terminator.
        anchors = readPemCertificates(pemText, std::char_traits<char>::length(pemText));
        if (anchors.empty()) {
            error = "no certificate in the PEM text";
            return ERROR_INVALID_PARAMETERS;
        }
    }
    Settings& s = settings();
    std::lock_guard<std::mutex> g(s.lock);
    // A null text leaves customAnchors false with no anchors, so the next context uses the default
    // verify paths.
    s.customAnchors = pemText != nullptr;
    s.anchors = std::move(anchors);
    s.context.reset();
    return ERROR_NO_ERR;
}

}  // namespace tlslink
