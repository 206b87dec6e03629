// The TLS connection object: a close from another thread ends a handshake or a write that waits
// on a stuck peer, and the reading thread reports a lost link once.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "ErrorCodes.h"
#include "TlsConnection.h"
#include "TlsSettings.h"
#include "secure_support_raw.h"
#include "sim/tls/TlsFront.h"

namespace {

using namespace std::chrono_literals;

TEST(TlsConnection, CloseEndsAHandshakeThatWaitsOnThePeer) {
    securetest::RawPeer peer("", false);  // never answers the hello
    TlsConnection link(peer.address(), false);
    std::promise<std::string> why;
    std::thread opener([&] {
        const int rc = link.Open();
        why.set_value(rc == 0 ? "opened" : tlslink::lastError());
    });
    // The opener is in the handshake once the peer's queue holds its connection; closing at any
    // point before that ends the open the same way (the close is remembered).
    link.Close();
    opener.join();
    EXPECT_EQ(why.get_future().get(), "closed during the TLS handshake");
    EXPECT_FALSE(link.IsOpen());
}

TEST(TlsConnection, CloseEndsAWriteThatWaitsOnThePeer) {
    sim::tls::TestPki& pki = securetest::pki();
    std::string error;
    ASSERT_EQ(tlslink::setTrustedCertificates(pki.caCertificate().c_str(), error), 0);
    sim::tls::FrontOptions o;
    o.identity = pki.localServer();
    o.stallAfterHandshake = true;
    sim::tls::TlsFront front(1, o);  // never relays: no reader behind it
    TlsConnection link(front.address(), false);
    ASSERT_EQ(link.Open(), 0) << tlslink::lastError();
    std::vector<unsigned char> block(1 << 20, 0x42);
    std::promise<int> written;
    std::thread writer([&] {
        // Far more than the socket buffers take, with a deadline far away: only the close ends it.
        int rc = ERROR_NO_ERR;
        for (int i = 0; i < 256 && rc == ERROR_NO_ERR; ++i)
            rc = link.Send(block.data(), static_cast<unsigned>(block.size()),
                           std::chrono::steady_clock::now() + 1h);
        written.set_value(rc);
    });
    // Close once the writer is blocked: the peer's window is full when the write waits.
    std::future<int> result = written.get_future();
    ASSERT_EQ(result.wait_for(200ms), std::future_status::timeout)
        << "the stuck peer took everything";
    link.Close();
    writer.join();
    EXPECT_EQ(result.get(), ERROR_UNKNOWN);
}

TEST(TlsConnection, WriteByItsDeadlineFailsOnAStuckPeer) {
    sim::tls::TestPki& pki = securetest::pki();
    std::string error;
    ASSERT_EQ(tlslink::setTrustedCertificates(pki.caCertificate().c_str(), error), 0);
    sim::tls::FrontOptions o;
    o.identity = pki.localServer();
    o.stallAfterHandshake = true;
    sim::tls::TlsFront front(1, o);
    TlsConnection link(front.address(), false);
    ASSERT_EQ(link.Open(), 0) << tlslink::lastError();
    std::vector<unsigned char> block(1 << 20, 0x42);
    int rc = ERROR_NO_ERR;
    for (int i = 0; i < 256 && rc == ERROR_NO_ERR; ++i)
        rc = link.Send(block.data(), static_cast<unsigned>(block.size()),
                       std::chrono::steady_clock::now() + 300ms);
    EXPECT_EQ(rc, ERROR_UNKNOWN);
    link.Close();
}

}  // namespace

namespace {

// Writing to a peer that went away fails the write; it must not raise SIGPIPE, which would end
// the application.
TEST(TlsConnection, AWriteToAPeerThatWentAwayFailsWithoutASignal) {
    sim::tls::TestPki& pki = securetest::pki();
    std::string error;
    ASSERT_EQ(tlslink::setTrustedCertificates(pki.caCertificate().c_str(), error), 0);
    sim::tls::FrontOptions o;
    o.identity = pki.localServer();
    o.stallAfterHandshake = true;
    auto front = std::make_unique<sim::tls::TlsFront>(1, o);
    TlsConnection link(front->address(), false);
    ASSERT_EQ(link.Open(), 0) << tlslink::lastError();
    front.reset();  // the peer closes its end
    std::vector<unsigned char> block(1 << 16, 0x42);
    int rc = ERROR_NO_ERR;
    for (int i = 0; i < 1000 && rc == ERROR_NO_ERR; ++i)
        rc = link.Send(block.data(), static_cast<unsigned>(block.size()),
                       std::chrono::steady_clock::now() + 10s);
    EXPECT_EQ(rc, ERROR_UNKNOWN);
    link.Close();
}

}  // namespace
