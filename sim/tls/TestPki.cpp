/*
 * Generates throwaway P-256 certificate authorities and leaf certificates in memory with OpenSSL
 * and hands them out as PEM certificate-and-key pairs. A pair can then be repackaged as PKCS#12,
 * DER or PEM. Construction creates two self-signed CAs: ca_ signs ordinary requests, and otherCa_
 * signs requests marked unknownIssuer. Each issue call parses the chosen CA back from its PEM,
 * creates a fresh key and builds the leaf through the same makeCertificate used for the CAs. Each
 * checked OpenSSL failure becomes a std::runtime_error prefixed "test PKI: ".
 */
#include "sim/tls/TestPki.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace sim::tls {
namespace {

// Lets unique_ptr release OpenSSL objects with their own free functions.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

// Copies a memory BIO's contents by the length BIO_get_mem_data returns, not up to a terminator.
std::string drain(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(n));
}

// Written unencrypted: no cipher and no passphrase are passed.
std::string keyPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key PEM");
    return drain(bio.get());
}

std::string certPem(X509* x) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), x) == 1, "certificate PEM");
    return drain(bio.get());
}

// Throws when the text holds no private key that can be parsed. The memory BIO only reads from
// pem, which outlives it.
KeyPtr readKey(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "read key");
    return key;
}

X509Ptr readCert(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Ptr x(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    check(x != nullptr, "read certificate");
    return x;
}

KeyPtr newKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// The context names both issuer and subject so that "hash" can be derived from x's public key and
// "keyid" from the issuer's key identifier. The public key must therefore be set before this is
// called.
void addExtension(X509* x, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key`; self-signed when issuer is null.
X509Ptr makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                        EVP_PKEY* issuerKey, bool ca, const CertificateRequest* leaf) {
    X509Ptr x(X509_new());
    check(x != nullptr, "certificate");
    // Version value 2 means X.509 v3, which is needed for the extensions.
    X509_set_version(x.get(), 2);
    // 16 random bytes with the top bit cleared, so the serial is a positive ASN.1 integer.
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get()));
    BN_free(bn);
    const long day = 24 * 3600;
    // An expired request gets a validity window that closed a day ago. Otherwise the certificate
    // is valid from an hour before now to 30 days ahead.
    if (leaf != nullptr && leaf->expired) {
        X509_gmtime_adj(X509_getm_notBefore(x.get()), -2 * day);
        X509_gmtime_adj(X509_getm_notAfter(x.get()), -day);
    } else {
        X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x.get()), 30 * day);
    }
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Bench"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // A self-signed certificate names itself as issuer.
    X509_set_issuer_name(x.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(x.get(), key);
    // For a self-signed CA the certificate itself acts as the signer for the key-identifier
    // extensions.
    X509* signer = issuer != nullptr ? issuer : x.get();
    addExtension(x.get(), signer, NID_subject_key_identifier, "hash");
    // CAs get no authority key identifier; leaves get one, taken from the issuing CA.
    if (ca) {
        addExtension(x.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(x.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(x.get(), signer, NID_authority_key_identifier, "keyid");
        addExtension(x.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(x.get(), signer, NID_key_usage, "critical,digitalSignature");
        // clientAuth only for a leaf request with server set to false; serverAuth otherwise.
        addExtension(x.get(), signer, NID_ext_key_usage,
                     leaf != nullptr && !leaf->server ? "clientAuth" : "serverAuth");
        std::string san;
        if (leaf != nullptr) {
            for (const auto& d : leaf->dnsNames) san += (san.empty() ? "" : ",") + ("DNS:" + d);
            for (const auto& i : leaf->ipAddresses) san += (san.empty() ? "" : ",") + ("IP:" + i);
        }
        if (!san.empty()) addExtension(x.get(), signer, NID_subject_alt_name, san);
    }
    // issuerKey is the certificate's own key for a self-signed CA.
    check(X509_sign(x.get(), issuerKey, EVP_sha256()) > 0, "signing");
    return x;
}

Identity makeCa(const std::string& name) {
    KeyPtr key = newKey();
    X509Ptr x = makeCertificate(key.get(), name, nullptr, key.get(), true, nullptr);
    return {certPem(x.get()), keyPem(key.get())};
}

}  // namespace

// otherCa_ signs only requests marked unknownIssuer.
TestPki::TestPki() : ca_(makeCa("Bench Test CA")), otherCa_(makeCa("Unknown CA")) {}
TestPki::~TestPki() = default;

Identity TestPki::issue(const CertificateRequest& request) const {
    // The CA is parsed back from its stored PEM on every call, and each leaf gets a new key.
    const Identity& by = request.unknownIssuer ? otherCa_ : ca_;
    X509Ptr issuer = readCert(by.certificate);
    KeyPtr issuerKey = readKey(by.key);
    KeyPtr key = newKey();
    X509Ptr x = makeCertificate(key.get(), request.commonName, issuer.get(), issuerKey.get(), false,
                                &request);
    return {certPem(x.get()), keyPem(key.get())};
}

Identity TestPki::localServer() const {
    // Fields not set here keep their CertificateRequest defaults.
    CertificateRequest request;
    request.commonName = "localhost";
    request.dnsNames = {"localhost"};
    request.ipAddresses = {"127.0.0.1", "::1"};
    return issue(request);
}

std::vector<std::uint8_t> TestPki::toPkcs12(const Identity& id, const std::string& password) {
    X509Ptr x = readCert(id.certificate);
    KeyPtr key = readKey(id.key);
    // Bundles the key and certificate under the friendly name "client" with no extra CA
    // certificates; the zeros leave algorithms and iteration counts to the library defaults.
    PKCS12* p12 =
        PKCS12_create(password.c_str(), "client", key.get(), x.get(), nullptr, 0, 0, 0, 0, 0);
    check(p12 != nullptr, "PKCS#12");
    unsigned char* out = nullptr;
    const int n = i2d_PKCS12(p12, &out);
    PKCS12_free(p12);
    check(n > 0, "PKCS#12 encoding");
    // i2d_PKCS12 allocated the buffer, so it is copied out before OPENSSL_free.
    std::vector<std::uint8_t> bytes(out, out + n);
    OPENSSL_free(out);
    return bytes;
}

// Returns the certificate DER immediately followed by the key's PKCS#8 DER with no separator, so a
// reader must split them by the first element's DER length. A non-empty password encrypts the key
// with AES-256-CBC.
std::vector<std::uint8_t> TestPki::toDer(const Identity& id, const std::string& password) {
    X509Ptr x = readCert(id.certificate);
    KeyPtr key = readKey(id.key);
    unsigned char* out = nullptr;
    int n = i2d_X509(x.get(), &out);
    check(n > 0, "certificate DER");
    std::vector<std::uint8_t> bytes(out, out + n);
    OPENSSL_free(out);
    BioPtr bio(BIO_new(BIO_s_mem()));
    const int ok =
        password.empty()
            ? i2d_PKCS8PrivateKey_bio(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)
            : i2d_PKCS8PrivateKey_bio(bio.get(), key.get(), EVP_aes_256_cbc(),
                                      const_cast<char*>(password.data()),
                                      static_cast<int>(password.size()), nullptr, nullptr);
    check(ok == 1, "key DER");
    const std::string keyDer = drain(bio.get());
    bytes.insert(bytes.end(), keyDer.begin(), keyDer.end());
    return bytes;
}

std::string TestPki::toPem(const Identity& id, const std::string& password) {
    // With no password the stored PEM text is returned unchanged, certificate first. Otherwise the
    // key is rewritten as encrypted PKCS#8 PEM and placed after the certificate.
    if (password.empty()) return id.certificate + id.key;
    KeyPtr key = readKey(id.key);
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(),
                                        const_cast<char*>(password.data()),
                                        static_cast<int>(password.size()), nullptr, nullptr) == 1,
          "encrypted key PEM");
    return id.certificate + drain(bio.get());
}

}  // namespace sim::tls
