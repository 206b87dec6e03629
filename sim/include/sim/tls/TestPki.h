#pragma once
// Certificates for tests of the secured links, made at run time and kept in memory only: a test
// CA, a second CA that nobody trusts, and server and client certificates signed by either. Keys
// are EC P-256 (quick to make).
#include <cstdint>
#include <string>
#include <vector>

namespace sim::tls {

// A certificate and its private key, both PEM (the key unencrypted).
struct Identity {
    std::string certificate;
    std::string key;
};

struct CertificateRequest {
    std::string commonName = "reader";
    std::vector<std::string> dnsNames;     // subjectAltName DNS entries
    std::vector<std::string> ipAddresses;  // subjectAltName IP entries
    bool server = true;                    // server or client authentication
    bool expired = false;                  // valid from two days ago until yesterday
    bool unknownIssuer = false;            // signed by the CA nobody trusts
};

class TestPki {
  public:
    TestPki();  // makes both CAs
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    // The trusted test CA's certificate (PEM).
    const std::string& caCertificate() const { return ca_.certificate; }
    const std::string& unknownCaCertificate() const { return otherCa_.certificate; }

    Identity issue(const CertificateRequest& request) const;
    // A server certificate for localhost and 127.0.0.1 (and ::1), valid now, from the test CA.
    Identity localServer() const;

    // A client identity in the encodings a client certificate is loaded from.
    static std::vector<std::uint8_t> toPkcs12(const Identity& id, const std::string& password);
    // The certificate's DER followed by the key's PKCS#8 DER (encrypted when a password is given).
    static std::vector<std::uint8_t> toDer(const Identity& id, const std::string& password);
    // Certificate and key in one PEM text, the key encrypted when a password is given.
    static std::string toPem(const Identity& id, const std::string& password);

  private:
    Identity ca_;
    Identity otherCa_;
};

}  // namespace sim::tls
