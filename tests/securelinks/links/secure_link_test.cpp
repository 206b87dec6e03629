// Readers behind TLS through the C interface: exchanges, bursts and large files over the secured
// link, and every way a peer can fail the handshake or the link.
#include <gtest/gtest.h>

#include <algorithm>

#include "secure_support.h"

namespace securetest {
namespace {

class SecureLink : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(ORBX_SetTrustedCertificates(pki().caCertificate().c_str()), 0) << lastError();
        ORBX_SetIgnoreNameMismatch(false);
    }
    void TearDown() override { ORBX_SetIgnoreNameMismatch(false); }
};

constexpr std::uint16_t kCore = 0x1001;
constexpr std::uint32_t kCountCode = 0x01020304;

TEST_F(SecureLink, ExchangesBurstsAndLargeFilesBothWays) {
    SecuredReader secured(serving(pki().localServer()));
    void* h = secured.open(TLS12);
    ASSERT_TRUE(validHandle(h)) << lastError();
    EXPECT_EQ(lastError(), "");
    EXPECT_EQ(secured.front.handshakes(), 1);

    for (unsigned tag = 1; tag <= 3; ++tag) {
        const Answer a = exchange(h, kEcho, tag, 3000);
        EXPECT_TRUE(isAnswer(a.hex, kEcho, tag)) << a.hex;
    }
    const Answer big = exchange(h, kBig, 9, 3000);
    EXPECT_TRUE(isAnswer(big.hex, kBig, 9));

    // 10,000 notifications in a burst arrive complete and in order.
    constexpr int kBurst = 10000;
    const size_t before = Recorder::get().data(h).size();
    for (int i = 0; i < kBurst; ++i) {
        secured.reader.orb().notify(
            kCore, kCountCode,
            {{0x81, {static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)}}});
    }
    ASSERT_TRUE(Recorder::get().waitData(h, before + kBurst, 60s));
    const std::vector<std::string> seen = Recorder::get().data(h);
    ASSERT_EQ(seen.size(), before + kBurst);
    for (int i = 0; i < kBurst; ++i) {
        const std::string& n = seen[before + i];
        ASSERT_TRUE(ORBX_IsNotification(n.c_str(), kCountCode, 0)) << i;
        char expected[8];
        std::snprintf(expected, sizeof expected, "%04X", i);
        ASSERT_EQ(text(ORBX_GetNotificationParameter(n.c_str(), "81")), expected) << i;
    }

    // 1 MiB from the reader: one file message, contents intact.
    Bytes contents(1 << 20);
    for (size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
    const size_t beforeFile = Recorder::get().data(h).size();
    secured.reader.orb().sendFile(0xD821, 0x01000000, contents);
    ASSERT_TRUE(Recorder::get().waitData(h, beforeFile + 1, 60s));
    const std::string file = Recorder::get().data(h).back();
    EXPECT_NE(file.find(hexOf(contents)), std::string::npos);
    EXPECT_EQ(file.size(), 2 * sim::orb::buildFile(0xD821, 0x01000000, contents).size());

    // 1 MiB to the reader: the reader reassembles exactly this message.
    std::reverse(contents.begin(), contents.end());
    const Bytes outgoing = sim::orb::buildFile(0xD821, 0x02000000, contents);
    EXPECT_EQ(ORBX_SendMessage(h, hexOf(outgoing).c_str()), 0);
    EXPECT_TRUE(secured.reader.linked.hostLog().waitUntil(
        [&](const std::vector<sim::HostLog::Entry>& entries) {
            for (const auto& e : entries)
                if (e.kind == sim::HostLog::Kind::Message && e.data == outgoing) return true;
            return false;
        },
        60s));

    closeDevice(h);
    EXPECT_EQ(Recorder::get().statuses(h), std::vector<int>{1});
}

TEST_F(SecureLink, NamesAndAddressFormsOpen) {
    SecuredReader secured(serving(pki().localServer()));
    const std::string port = std::to_string(secured.front.port());
    for (const std::string& path : {"tls://localhost:" + port, "TLS://127.0.0.1:" + port + "/x",
                                    "tcp://127.0.0.1:" + port, "tls://127.0.0.1:" + port + ";y"}) {
        void* h = ORBX_OpenDevice(TLS12, path.c_str());
        ASSERT_TRUE(validHandle(h)) << path << ": " << lastError();
        const Answer a = exchange(h, kEcho, 5, 3000);
        EXPECT_TRUE(isAnswer(a.hex, kEcho, 5)) << path;
        ORBX_CloseDevice(h);
    }
    // A TCP device does not take the TLS scheme.
    EXPECT_FALSE(validHandle(ORBX_OpenDevice(TCP, ("tls://127.0.0.1:" + port).c_str())));
    // The rejected kind stays rejected.
    EXPECT_FALSE(validHandle(ORBX_OpenDevice(TLS12_TRUST, ("tls://127.0.0.1:" + port).c_str())));
}

struct Refusal {
    const char* name;
    CertificateSpec spec;
    const char* host;
    bool ignoreNameMismatch;
    const char* error;  // "" when the open succeeds
};

CertificateSpec spec(std::vector<std::string> names, std::vector<std::string> ips,
                     bool expired = false, bool unknown = false) {
    CertificateSpec s;
    s.dnsNames = std::move(names);
    s.ipAddresses = std::move(ips);
    s.expired = expired;
    s.unknownIssuer = unknown;
    return s;
}

TEST_F(SecureLink, CertificateRefusalsSayWhy) {
    const Refusal cases[] = {
        {"unknown CA", spec({"localhost"}, {"127.0.0.1"}, false, true), "127.0.0.1", false,
         "certificate verify failed: unable to get local issuer certificate"},
        {"expired", spec({"localhost"}, {"127.0.0.1"}, true), "127.0.0.1", false,
         "certificate verify failed: certificate has expired"},
        {"other name, by name", spec({"elsewhere"}, {}), "localhost", false,
         "certificate verify failed: hostname mismatch"},
        {"other address", spec({"localhost"}, {"127.0.0.2"}), "127.0.0.1", false,
         "certificate verify failed: IP address mismatch"},
        {"other name, mismatch accepted", spec({"elsewhere"}, {}), "localhost", true, ""},
        {"expired, mismatch accepted", spec({"elsewhere"}, {}, true), "localhost", true,
         "certificate verify failed: certificate has expired"},
        {"unknown CA, mismatch accepted", spec({"elsewhere"}, {}, false, true), "localhost", true,
         "certificate verify failed: unable to get local issuer certificate"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        ORBX_SetIgnoreNameMismatch(c.ignoreNameMismatch);
        SecuredReader secured(serving(pki().issue(c.spec)));
        void* h = secured.open(TLS12, c.host);
        EXPECT_EQ(lastError(), c.error);
        if (*c.error == '\0') {
            ASSERT_TRUE(validHandle(h));
            EXPECT_TRUE(isAnswer(exchange(h, kEcho, 1, 3000).hex, kEcho, 1));
            closeDevice(h);
        } else {
            EXPECT_FALSE(validHandle(h));
            EXPECT_EQ(secured.front.handshakes(), 0);
        }
    }
}

TEST_F(SecureLink, SystemStoreDoesNotTrustTheTestCa) {
    ASSERT_EQ(ORBX_SetTrustedCertificates(nullptr), 0);
    SecuredReader secured(serving(pki().localServer()));
    EXPECT_FALSE(validHandle(secured.open(TLS12)));
    EXPECT_EQ(lastError(), "certificate verify failed: unable to get local issuer certificate");
}

TEST_F(SecureLink, TrustedCertificatesNeedACertificate) {
    for (const char* bad :
         {"", "garbage", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}) {
        EXPECT_EQ(ORBX_SetTrustedCertificates(bad), 6) << bad;
        EXPECT_EQ(lastError(), "no certificate in the PEM text");
    }
    // Nothing changed: the test CA is still trusted.
    SecuredReader secured(serving(pki().localServer()));
    void* h = secured.open(TLS12);
    EXPECT_TRUE(validHandle(h)) << lastError();
    if (validHandle(h)) closeDevice(h);
}

TEST_F(SecureLink, ClientCertificateDemandedButNoneLoaded) {
    for (bool tls12Only : {false, true}) {
        SCOPED_TRACE(tls12Only ? "TLS 1.2" : "TLS 1.3");
        FrontOptions o = serving(pki().localServer());
        o.demandClientCertificate = true;
        o.clientCa = pki().caCertificate();
        o.tls12Only = tls12Only;
        SecuredReader secured(o);
        EXPECT_FALSE(validHandle(secured.open(TLS12)));
        EXPECT_NE(lastError(), "");
        EXPECT_EQ(lastError().find("timed out"), std::string::npos) << lastError();
    }
}

TEST_F(SecureLink, PeersThatAreNoTlsServers) {
    {
        SCOPED_TRACE("plain TCP peer answering the hello");
        RawPeer peer("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        EXPECT_FALSE(validHandle(ORBX_OpenDevice(TLS12, peer.address().c_str())));
        EXPECT_EQ(lastError(), "wrong version number");
    }
    {
        SCOPED_TRACE("peer closing on the hello");
        RawPeer peer("");
        EXPECT_FALSE(validHandle(ORBX_OpenDevice(TLS12, peer.address().c_str())));
        EXPECT_EQ(lastError(), "the peer closed the connection during the TLS handshake");
    }
    {
        SCOPED_TRACE("peer stalling in the handshake");
        RawPeer peer("", false);  // connections wait in the queue, nothing answers
        EXPECT_FALSE(validHandle(ORBX_OpenDevice(TLS12, peer.address().c_str())));
        EXPECT_EQ(lastError(), "TLS handshake timed out");
    }
    {
        SCOPED_TRACE("nobody listening");
        std::string address;
        {
            RawPeer gone("", false);
            address = gone.address();
        }
        EXPECT_FALSE(validHandle(ORBX_OpenDevice(TLS12, address.c_str())));
        EXPECT_EQ(lastError(), "could not connect to the host");
    }
}

TEST_F(SecureLink, PeerResettingMidMessageIsReportedOnce) {
    SecuredReader secured(serving(pki().localServer()));
    void* h = secured.open(TLS12);
    ASSERT_TRUE(validHandle(h)) << lastError();
    EXPECT_TRUE(isAnswer(exchange(h, kEcho, 1, 3000).hex, kEcho, 1));
    secured.front.resetAfter(1000);
    secured.reader.orb().sendFile(0xD821, 0x01000000, Bytes(200000, 0x5A));
    ASSERT_TRUE(Recorder::get().waitStatus(h, 1, 10s));
    EXPECT_EQ(Recorder::get().statuses(h), std::vector<int>{-1});
    // The loss is final: sends fail, exchanges end at once, and only the close is reported.
    EXPECT_EQ(ORBX_SendMessage(h, hexOf(sim::orb::buildCommand(kEcho, 1, {})).c_str()), 255);
    EXPECT_EQ(exchange(h, kEcho, 2, 3000).hex, "");
    closeDevice(h);
    EXPECT_EQ(Recorder::get().statuses(h), (std::vector<int>{-1, 1}));
    for (const std::string& d : Recorder::get().data(h))
        EXPECT_LT(d.size(), 2u * 200000) << "a cut file was delivered";
}

}  // namespace
}  // namespace securetest
