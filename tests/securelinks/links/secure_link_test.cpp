// Readers behind TLS and WebSocket fronts through the C interface: exchanges, bursts and large
// files over every secured link kind, and every way a peer can fail the handshake or the link.
#include <gtest/gtest.h>

#include <algorithm>

#include "secure_support.h"

namespace securetest {
namespace {

// Every test starts out trusting the CA of the shared pki() with the name-mismatch switch off.
// TearDown turns the switch off again, so a case that turns it on cannot carry into the next test.
// The next SetUp also restores the trust that SystemStoreDoesNotTrustTheTestCa replaces with
// nullptr.
class SecureLink : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(ORBX_SetTrustedCertificates(pki().caCertificate().c_str()), 0) << lastError();
        ORBX_SetIgnoreNameMismatch(false);
    }
    void TearDown() override { ORBX_SetIgnoreNameMismatch(false); }
};

// kCountCode is the code the burst notifications are sent with, and the code ORBX_IsNotification
// checks each delivered one against.
constexpr std::uint16_t kCore = 0x1001;
constexpr std::uint32_t kCountCode = 0x01020304;

// kAllKinds adds the plain ws kind, whose front serving() marks plain. The certificate and trust
// tests loop over kSecureKinds only.
const LinkKind* const kAllKinds[] = {&kTls12, &kWss, &kWssTrust, &kWsPlain};
const LinkKind* const kSecureKinds[] = {&kTls12, &kWss, &kWssTrust};

TEST_F(SecureLink, ExchangesBurstsAndLargeFilesBothWays) {
    for (const LinkKind* kind : kAllKinds) {
        SCOPED_TRACE(kind->name);
        SecuredReader secured(serving(pki().localServer(), *kind));
        void* h = secured.open(*kind);
        ASSERT_TRUE(validHandle(h)) << lastError();
        EXPECT_EQ(lastError(), "");
        // One open makes exactly one handshake with the front; a second connection or a retry
        // would count 2.
        EXPECT_EQ(secured.front.handshakes(), 1);

        for (unsigned tag = 1; tag <= 3; ++tag) {
            // Tags 1 to 3 here plus tag 9 below make four answers, which is why the data callback
            // is awaited for 4 entries.
            const Answer a = exchange(h, kEcho, tag, 3000);
            EXPECT_TRUE(isAnswer(a.hex, kEcho, tag)) << a.hex;
        }
        const Answer big = exchange(h, kBig, 9, 3000);
        EXPECT_TRUE(isAnswer(big.hex, kBig, 9));

        // Every answer reaches the data callback too (after the exchange ended).
        ASSERT_TRUE(Recorder::get().waitData(h, 4, 10s));
        // waitData only shows that 4 arrived; the size check also rejects a fifth, duplicated
        // delivery.
        ASSERT_EQ(Recorder::get().data(h).size(), 4u);

        // 10,000 notifications in a burst arrive complete and in order.
        constexpr int kBurst = 10000;
        // The burst's deliveries start at index 4 of the recorded data, after the four answers.
        const size_t before = 4;
        for (int i = 0; i < kBurst; ++i) {
            // Parameter 0x81 carries i as two bytes, high byte first; kBurst is below 65536, so no
            // value is cut. For example, i = 4660 is sent as 0x12 0x34 and read back below as
            // "1234".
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
            // Four hex digits and the terminator fit in 8 chars.
            char expected[8];
            std::snprintf(expected, sizeof expected, "%04X", i);
            ASSERT_EQ(text(ORBX_GetNotificationParameter(n.c_str(), "81")), expected) << i;
        }

        // 1 MiB from the reader: one file message, contents intact.
        Bytes contents(1 << 20);
        // Each byte is i*131 plus one more for every 512 bytes, truncated to a byte. For example,
        // i=1 gives 131 and i=512 gives 67073, so 1. The pattern shifts every 512 bytes, so a
        // misplaced or repeated chunk changes the hex.
        for (size_t i = 0; i < contents.size(); ++i)
            contents[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
        const size_t beforeFile = Recorder::get().data(h).size();
        secured.reader.orb().sendFile(0xD821, 0x01000000, contents);
        ASSERT_TRUE(Recorder::get().waitData(h, beforeFile + 1, 60s));
        const std::string file = Recorder::get().data(h).back();
        EXPECT_NE(file.find(hexOf(contents)), std::string::npos);
        // Deliveries are hex text, two characters per byte, so a size of exactly twice the built
        // file message means the whole message came as one delivery.
        EXPECT_EQ(file.size(), 2 * sim::orb::buildFile(0xD821, 0x01000000, contents).size());

        // 1 MiB to the reader: the reader reassembles exactly this message.
        std::reverse(contents.begin(), contents.end());
        const Bytes outgoing = sim::orb::buildFile(0xD821, 0x02000000, contents);
        EXPECT_EQ(ORBX_SendMessage(h, hexOf(outgoing).c_str()), 0);
        // This waits until the reader's host log holds a Message entry equal byte for byte to the
        // whole 1 MiB message.
        EXPECT_TRUE(secured.reader.linked.hostLog().waitUntil(
            [&](const std::vector<sim::HostLog::Entry>& entries) {
                for (const auto& e : entries)
                    if (e.kind == sim::HostLog::Kind::Message && e.data == outgoing) return true;
                return false;
            },
            60s));

        closeDevice(h);
        // A deliberate close is reported once, as 1; a lost link reports -1 first, as
        // PeerResettingMidMessageIsReportedOnce shows.
        EXPECT_EQ(Recorder::get().statuses(h), std::vector<int>{1});
    }
}

TEST_F(SecureLink, NamesAndAddressFormsOpen) {
    SecuredReader tls(serving(pki().localServer(), kTls12));
    SecuredReader wss(serving(pki().localServer(), kWss));
    const std::string tlsPort = std::to_string(tls.front.port());
    const std::string wssPort = std::to_string(wss.front.port());
    const struct {
        ORBX_DEVICE_CONNECTION_TYPE type;
        std::string path;
    } cases[] = {
        {TLS12, "tls://localhost:" + tlsPort},
        {TLS12, "TLS://127.0.0.1:" + tlsPort + "/x"},
        {TLS12, "tcp://127.0.0.1:" + tlsPort},
        {TLS12, "tls://127.0.0.1:" + tlsPort + ";y"},
        {WS, "wss://localhost:" + wssPort},
        {WS, "WSS://127.0.0.1:" + wssPort + "/"},
        {WS_TRUST, "wss://localhost:" + wssPort + "/a/b?c=d"},
    };
    for (const auto& c : cases) {
        // Each open uses the address text as given, not SecuredReader::address.
        void* h = ORBX_OpenDevice(c.type, c.path.c_str());
        ASSERT_TRUE(validHandle(h)) << c.path << ": " << lastError();
        const Answer a = exchange(h, kEcho, 5, 3000);
        EXPECT_TRUE(isAnswer(a.hex, kEcho, 5)) << c.path;
        ORBX_CloseDevice(h);
    }
    // A TCP device does not take the TLS scheme, nor a WebSocket device a TCP text.
    EXPECT_FALSE(validHandle(ORBX_OpenDevice(TCP, ("tls://127.0.0.1:" + tlsPort).c_str())));
    EXPECT_FALSE(validHandle(ORBX_OpenDevice(WS, ("tcp://127.0.0.1:" + wssPort).c_str())));
    EXPECT_EQ(lastError(), "not a WebSocket address (ws://host:port/path or wss://...)");
    // The rejected kind stays rejected.
    EXPECT_FALSE(validHandle(ORBX_OpenDevice(TLS12_TRUST, ("tls://127.0.0.1:" + tlsPort).c_str())));
}

// Each row gives two expected errors, because WS_TRUST (acceptsOtherNames) accepts a certificate
// for another name while TLS12 and WS refuse it.
struct Refusal {
    const char* name;
    CertificateRequest request;
    const char* host;
    bool switchOn;              // ORBX_SetIgnoreNameMismatch(true) first: it widens no link
    const char* error;          // TLS12 and WS, which check the name; "" when the open succeeds
    const char* trustingError;  // WS_TRUST, which accepts another name
};

// This builds the request pki().issue turns into a server identity; expired and unknown default to
// false. For example, certificate({"elsewhere"}, {}) is unexpired, has no unknown issuer, and
// names only elsewhere.
CertificateRequest certificate(std::vector<std::string> names, std::vector<std::string> ips,
                               bool expired = false, bool unknown = false) {
    CertificateRequest s;
    s.dnsNames = std::move(names);
    s.ipAddresses = std::move(ips);
    s.expired = expired;
    s.unknownIssuer = unknown;
    return s;
}

TEST_F(SecureLink, CertificateRefusalsSayWhy) {
    const char* const unknownCa =
        "certificate verify failed: unable to get local issuer certificate";
    const char* const expired = "certificate verify failed: certificate has expired";
    const char* const otherName = "certificate verify failed: hostname mismatch";
    const char* const otherAddress = "certificate verify failed: IP address mismatch";
    // Name faults fail only the checking kinds, while issuer and expiry faults fail every kind.
    // When expiry and name both fail, the checking kinds report the name and WS_TRUST reports the
    // expiry. An unknown CA is reported ahead of everything else.
    const Refusal cases[] = {
        {"unknown CA", certificate({"localhost"}, {"127.0.0.1"}, false, true), "127.0.0.1", false,
         unknownCa, unknownCa},
        {"expired", certificate({"localhost"}, {"127.0.0.1"}, true), "127.0.0.1", false, expired,
         expired},
        {"other name, by name", certificate({"elsewhere"}, {}), "localhost", false, otherName, ""},
        {"other address", certificate({"localhost"}, {"127.0.0.2"}), "127.0.0.1", false,
         otherAddress, ""},
        {"other name, switch on", certificate({"elsewhere"}, {}), "localhost", true, otherName, ""},
        {"other address, switch on", certificate({"localhost"}, {"127.0.0.2"}), "127.0.0.1", true,
         otherAddress, ""},
        {"expired, other name, switch on", certificate({"elsewhere"}, {}, true), "localhost", true,
         otherName, expired},
        {"unknown CA, other name, switch on", certificate({"elsewhere"}, {}, false, true),
         "localhost", true, unknownCa, unknownCa},
        {"unknown CA and other name", certificate({"elsewhere"}, {}, false, true), "localhost",
         false, unknownCa, unknownCa},
    };
    for (const LinkKind* kind : kSecureKinds) {
        for (const Refusal& c : cases) {
            SCOPED_TRACE(std::string(kind->name) + ": " + c.name);
            // Rows with the switch on expect the same errors as rows with it off, showing that the
            // switch does not loosen TLS12 or WS.
            ORBX_SetIgnoreNameMismatch(c.switchOn);
            // Each row gets a fresh front with its own issued certificate, so handshake counts
            // start at zero.
            SecuredReader secured(serving(pki().issue(c.request), *kind));
            void* h = secured.open(*kind, c.host);
            const std::string expected = kind->acceptsOtherNames ? c.trustingError : c.error;
            EXPECT_EQ(lastError(), expected);
            if (expected.empty()) {
                ASSERT_TRUE(validHandle(h));
                EXPECT_TRUE(isAnswer(exchange(h, kEcho, 1, 3000).hex, kEcho, 1));
                closeDevice(h);
            } else {
                EXPECT_FALSE(validHandle(h));
                // A refused certificate leaves the front without a counted handshake.
                EXPECT_EQ(secured.front.handshakes(), 0);
            }
        }
    }
}

// The object model turns the switch on for a WS_TRUST reader and off for the others, in the order
// the application gets its devices: whatever it was last set to, a TLS12 or WS link opened next
// checks the name and a WS_TRUST link does not.
TEST_F(SecureLink, NameRuleFollowsTheLinkTypeNotTheLastSwitch) {
    // Both fronts present a certificate for "elsewhere" while the opens name localhost.
    SecuredReader wrongName(serving(pki().issue(certificate({"elsewhere"}, {})), kTls12));
    SecuredReader wrongNameWs(serving(pki().issue(certificate({"elsewhere"}, {})), kWss));
    for (const bool switchOn : {true, false}) {
        SCOPED_TRACE(switchOn ? "switch on" : "switch off");
        ORBX_SetIgnoreNameMismatch(switchOn);
        // The WS_TRUST link opens first, then the checking kinds are tried with the same switch
        // value. The trusting handle must still echo after their failures.
        void* trusting = wrongNameWs.open(kWssTrust, "localhost");
        ASSERT_TRUE(validHandle(trusting)) << lastError();
        EXPECT_FALSE(validHandle(wrongName.open(kTls12, "localhost")));
        EXPECT_EQ(lastError(), "certificate verify failed: hostname mismatch");
        EXPECT_FALSE(validHandle(wrongNameWs.open(kWss, "localhost")));
        EXPECT_EQ(lastError(), "certificate verify failed: hostname mismatch");
        EXPECT_TRUE(isAnswer(exchange(trusting, kEcho, 2, 3000).hex, kEcho, 2));
        closeDevice(trusting);
    }
    // The TLS front has counted no handshake over both rounds.
    EXPECT_EQ(wrongName.front.handshakes(), 0);
}

TEST_F(SecureLink, SystemStoreDoesNotTrustTheTestCa) {
    // nullptr selects the system store, which does not hold the run's CA, so each secure kind
    // fails on the issuer.
    ASSERT_EQ(ORBX_SetTrustedCertificates(nullptr), 0);
    for (const LinkKind* kind : kSecureKinds) {
        SCOPED_TRACE(kind->name);
        SecuredReader secured(serving(pki().localServer(), *kind));
        EXPECT_FALSE(validHandle(secured.open(*kind)));
        EXPECT_EQ(lastError(), "certificate verify failed: unable to get local issuer certificate");
    }
}

TEST_F(SecureLink, TrustedCertificatesNeedACertificate) {
    // These are an empty text, a non-PEM text, and PEM armour that holds no certificate.
    for (const char* bad :
         {"", "garbage", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}) {
        // Each is rejected with 6 and the same error text.
        EXPECT_EQ(ORBX_SetTrustedCertificates(bad), 6) << bad;
        EXPECT_EQ(lastError(), "no certificate in the PEM text");
    }
    // Nothing changed: the test CA is still trusted.
    SecuredReader secured(serving(pki().localServer()));
    // The open still succeeds, so a rejected call leaves the trusted set as it was.
    void* h = secured.open(kTls12);
    EXPECT_TRUE(validHandle(h)) << lastError();
    // The handle is closed only when it is valid.
    if (validHandle(h)) closeDevice(h);
}

TEST_F(SecureLink, ClientCertificateDemandedButNoneLoaded) {
    for (const LinkKind* kind : kSecureKinds) {
        for (bool tls12Only : {false, true}) {
            // A row with tls12Only false is labelled TLS 1.3.
            SCOPED_TRACE(std::string(kind->name) + (tls12Only ? ", TLS 1.2" : ", TLS 1.3"));
            FrontOptions o = serving(pki().localServer(), *kind);
            o.demandClientCertificate = true;
            o.clientCa = pki().caCertificate();
            o.tls12Only = tls12Only;
            SecuredReader secured(o);
            EXPECT_FALSE(validHandle(secured.open(*kind)));
            // A missing client certificate must fail the open with a reported error rather than by
            // waiting out a timeout. Under TLS 1.3, the server's refusal can reach the client
            // after its own side of the handshake is done.
            EXPECT_NE(lastError(), "");
            EXPECT_EQ(lastError().find("timed out"), std::string::npos) << lastError();
        }
    }
}

TEST_F(SecureLink, PeersThatAreNoTlsServers) {
    const struct {
        const char* name;
        ORBX_DEVICE_CONNECTION_TYPE type;
        const char* scheme;
        const char* answer;  // "": close at the first bytes
        bool accept;         // false: never answer at all
        const char* error;
    } cases[] = {
        {"plain TCP peer answering the hello", TLS12, "tls",
         "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", true, "wrong version number"},
        {"plain TCP peer answering the hello (wss)", WS, "wss",
         "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", true, "wrong version number"},
        {"peer closing on the hello", TLS12, "tls", "", true,
         "the peer closed the connection during the TLS handshake"},
        {"peer stalling in the handshake", TLS12, "tls", "", false, "TLS handshake timed out"},
        {"peer stalling in the handshake (wss)", WS_TRUST, "wss", "", false,
         "TLS handshake timed out"},
        {"web server refusing the upgrade", WS, "ws",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", true,
         "WebSocket upgrade refused: HTTP/1.1 404 Not Found"},
        {"upgrade without the accept value", WS, "ws",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         true, "WebSocket upgrade: wrong Sec-WebSocket-Accept"},
        {"peer closing on the upgrade request", WS, "ws", "", true,
         "WebSocket upgrade: the peer closed the connection"},
        {"peer stalling in the upgrade", WS, "ws", "", false, "WebSocket upgrade: timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With accept false, the connection sits in the listen queue: connect succeeds but nothing
        // answers, which gives the timeout rows. With an empty answer, the peer closes as soon as
        // the first bytes arrive.
        RawPeer peer(c.answer, c.accept);
        // RawPeer::address adds no path to the scheme, host and port.
        EXPECT_FALSE(validHandle(ORBX_OpenDevice(c.type, peer.address(c.scheme).c_str())));
        EXPECT_EQ(lastError(), c.error);
    }
    {
        SCOPED_TRACE("nobody listening");
        std::string address;
        {
            // Leaving the scope destroys gone and closes its listener, so the saved address has
            // nobody behind it.
            RawPeer gone("", false);
            address = gone.address();
        }
        EXPECT_FALSE(validHandle(ORBX_OpenDevice(TLS12, address.c_str())));
        EXPECT_EQ(lastError(), "could not connect to the host");
    }
}

TEST_F(SecureLink, PeerResettingMidMessageIsReportedOnce) {
    for (const LinkKind* kind : kAllKinds) {
        SCOPED_TRACE(kind->name);
        SecuredReader secured(serving(pki().localServer(), *kind));
        void* h = secured.open(*kind);
        ASSERT_TRUE(validHandle(h)) << lastError();
        EXPECT_TRUE(isAnswer(exchange(h, kEcho, 1, 3000).hex, kEcho, 1));
        // This arms the front to reset the link, so the 200000-byte file sent next is cut off
        // before it is complete.
        secured.front.resetAfter(1000);
        secured.reader.orb().sendFile(0xD821, 0x01000000, Bytes(200000, 0x5A));
        ASSERT_TRUE(Recorder::get().waitStatus(h, 1, 10s));
        // The loss is reported once, as -1.
        EXPECT_EQ(Recorder::get().statuses(h), std::vector<int>{-1});
        // The loss is final: sends fail, exchanges end at once, and only the close is reported.
        EXPECT_EQ(ORBX_SendMessage(h, hexOf(sim::orb::buildCommand(kEcho, 1, {})).c_str()), 255);
        EXPECT_EQ(exchange(h, kEcho, 2, 3000).hex, "");
        closeDevice(h);
        // The close adds 1 after the -1 and nothing else.
        EXPECT_EQ(Recorder::get().statuses(h), (std::vector<int>{-1, 1}));
        // A whole file would be at least 400000 hex characters, so a shorter delivery means the
        // cut file was not handed over.
        for (const std::string& d : Recorder::get().data(h))
            EXPECT_LT(d.size(), 2u * 200000) << "a cut file was delivered";
    }
}

}  // namespace
}  // namespace securetest
