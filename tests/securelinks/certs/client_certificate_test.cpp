// Client certificates: loading them in each format (and refusing what is not one), and offering
// them to readers that demand one.
#include <gtest/gtest.h>

#include "secure_support.h"

namespace securetest {
namespace {

// The data is copied into a buffer that can be handed on as a writable pointer. An empty vector
// passes nullptr with count 0, which the "zero count" case relies on.
int load(const char* format, const std::vector<std::uint8_t>& data, const std::string& password) {
    std::vector<std::uint8_t> copy = data;
    return loadClientCertificate(format, copy.empty() ? nullptr : copy.data(),
                                 static_cast<int>(copy.size()), password.c_str(),
                                 static_cast<int>(password.size()));
}

std::vector<std::uint8_t> bytesOfText(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// With unknownIssuer set, the certificate is issued outside the test CA, and the reader must
// refuse it.
Identity clientIdentity(bool unknownIssuer = false) {
    CertificateRequest s;
    s.commonName = "terminal-7";
    s.server = false;
    s.unknownIssuer = unknownIssuer;
    return pki().issue(s);
}

class ClientCertificate : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test starts with the test CA as the trusted set; a non-zero result fails the test
        // with the reason from lastError.
        ASSERT_EQ(ORBX_SetTrustedCertificates(pki().caCertificate().c_str()), 0) << lastError();
    }

    // A reader that demands a client certificate from the test CA; whether it let us in.
    static bool admitted(bool tls12Only = false, const LinkKind& kind = kTls12) {
        // The reader requires a client certificate signed by the test CA and can be limited to TLS
        // 1.2. If the link opens, the echo must be answered within 3000 ms. A failed open returns
        // false without an extra failure, so the caller reads lastError.
        FrontOptions o = serving(pki().localServer(), kind);
        o.demandClientCertificate = true;
        o.clientCa = pki().caCertificate();
        o.tls12Only = tls12Only;
        SecuredReader secured(o);
        void* h = secured.open(kind);
        if (!validHandle(h)) return false;
        const bool answered = isAnswer(exchange(h, kEcho, 3, 3000).hex, kEcho, 3);
        closeDevice(h);
        EXPECT_TRUE(answered);
        return answered;
    }
};

TEST_F(ClientCertificate, EachFormatLoadsAndIsOffered) {
    const Identity id = clientIdentity();
    struct Case {
        const char* format;
        std::vector<std::uint8_t> data;
        std::string password;
    };
    // Format names are matched without regard to case, and P12 and PFX are accepted as names for
    // PKCS#12. Each format is tried with and without a password.
    const Case cases[] = {
        {"PEM", bytesOfText(TestPki::toPem(id, "")), ""},
        {"pem", bytesOfText(TestPki::toPem(id, "s3cret")), "s3cret"},
        {"DER", TestPki::toDer(id, ""), ""},
        {"DER", TestPki::toDer(id, "s3cret"), "s3cret"},
        {"PKCS12", TestPki::toPkcs12(id, "s3cret"), "s3cret"},
        {"P12", TestPki::toPkcs12(id, ""), ""},
        {"PFX", TestPki::toPkcs12(id, "pfx"), "pfx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.password.empty() ? "" : " with password"));
        ASSERT_EQ(load(c.format, c.data, c.password), 0) << lastError();
        EXPECT_EQ(lastError(), "");
        EXPECT_TRUE(admitted());
    }
    // These use the last certificate loaded in the loop, over TLS 1.2 only and over the WSS link
    // kinds.
    EXPECT_TRUE(admitted(true));
    EXPECT_TRUE(admitted(false, kWss));
    EXPECT_TRUE(admitted(true, kWssTrust));
}

TEST_F(ClientCertificate, RefusalsLeaveTheLoadedCertificate) {
    const Identity good = clientIdentity();
    ASSERT_EQ(load("PEM", bytesOfText(TestPki::toPem(good, "")), ""), 0) << lastError();

    const Identity other = clientIdentity();
    Identity mismatched{good.certificate, other.key};
    struct Case {
        const char* name;
        const char* format;
        std::vector<std::uint8_t> data;
        std::string password;
        const char* error;  // the start of the reason
    };
    const Case cases[] = {
        {"unknown format", "JKS", bytesOfText(TestPki::toPem(good, "")), "",
         "unknown certificate format \"JKS\""},
        {"zero count", "PEM", {}, "", "no certificate data"},
        {"garbage PEM", "PEM", bytesOfText("not a certificate at all"), "",
         "no certificate in the PEM text"},
        {"garbage DER", "DER", {0x30, 0x03, 0x02, 0x01}, "", "no DER certificate"},
        {"garbage PKCS12", "PKCS12", {1, 2, 3, 4, 5}, "pw", "not a PKCS#12 file"},
        {"PEM, wrong password", "PEM", bytesOfText(TestPki::toPem(good, "right")), "wrong",
         "private key not readable"},
        {"PEM, certificate only", "PEM", bytesOfText(good.certificate), "",
         "private key not readable"},
        {"DER, wrong password", "DER", TestPki::toDer(good, "right"), "wrong",
         "private key not readable"},
        {"PKCS12, wrong password", "PKCS12", TestPki::toPkcs12(good, "right"), "wrong",
         "wrong password for the PKCS#12 file"},
        {"key of another certificate", "PEM", bytesOfText(TestPki::toPem(mismatched, "")), "",
         "the private key does not belong to the certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every refusal returns 6. rfind at position 0 only matches at the start, so the check
        // passes only when lastError begins with the expected reason.
        EXPECT_EQ(load(c.format, c.data, c.password), 6);
        EXPECT_EQ(lastError().rfind(c.error, 0), 0u) << lastError();
    }
    // A call with every argument null must also fail rather than load anything.
    EXPECT_NE(loadClientCertificate(nullptr, nullptr, 0, nullptr, 0), 0);
    // The good certificate is still the one offered.
    EXPECT_TRUE(admitted());
}

TEST_F(ClientCertificate, CertificateFromAnotherCaIsRefusedByTheReader) {
    for (bool tls12Only : {false, true}) {
        SCOPED_TRACE(tls12Only ? "TLS 1.2" : "TLS 1.3");
        // The certificate is reloaded on each pass, so both TLS modes are tried with a certificate
        // from outside the CA.
        ASSERT_EQ(load("PEM", bytesOfText(TestPki::toPem(clientIdentity(true), "")), ""), 0)
            << lastError();
        EXPECT_FALSE(admitted(tls12Only));
        EXPECT_NE(lastError(), "");
        // The refusal must come with a reason, and that reason must not be a time-out, on both the
        // plain and the WSS link.
        EXPECT_EQ(lastError().find("timed out"), std::string::npos) << lastError();
        EXPECT_FALSE(admitted(tls12Only, kWss));
        EXPECT_NE(lastError(), "");
        EXPECT_EQ(lastError().find("timed out"), std::string::npos) << lastError();
    }
}

}  // namespace
}  // namespace securetest
