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

// A link opened to a front that completes the handshake and then never reads: writes fill the
// socket buffers and wait.
class StalledPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_EQ(tlslink::setTrustedCertificates(securetest::pki().caCertificate().c_str(), error),
                  0)
            << error;
        sim::tls::FrontOptions o;
        o.identity = securetest::pki().localServer();
        o.stallAfterHandshake = true;
        front = std::make_unique<sim::tls::TlsFront>(1, o);  // never relays: no reader behind it
        link = std::make_unique<TlsConnection>(front->address(), false);
        ASSERT_EQ(link->Open(), 0) << tlslink::lastError();
    }
    void TearDown() override {
        if (link) link->Close();
    }
    // Sends `block` up to `times` times, each by `deadline` from its start; the first failure.
    int sendRepeatedly(std::size_t blockSize, int times, std::chrono::milliseconds deadline) {
        std::vector<unsigned char> block(blockSize, 0x42);
        int rc = ERROR_NO_ERR;
        for (int i = 0; i < times && rc == ERROR_NO_ERR; ++i)
            rc = link->Send(block.data(), static_cast<unsigned>(block.size()),
                            std::chrono::steady_clock::now() + deadline);
        return rc;
    }

    std::unique_ptr<sim::tls::TlsFront> front;
    std::unique_ptr<TlsConnection> link;
};

TEST_F(StalledPeer, CloseEndsAWriteThatWaitsOnThePeer) {
    std::promise<int> written;
    std::thread writer([&] {
        // Far more than the socket buffers take, with a deadline far away: only the close ends it.
        written.set_value(sendRepeatedly(1 << 20, 256, 1h));
    });
    // Close once the writer is blocked: the peer's window is full when the write waits.
    std::future<int> result = written.get_future();
    if (result.wait_for(200ms) != std::future_status::timeout) {
        writer.join();
        FAIL() << "the stuck peer took everything";
    }
    link->Close();
    writer.join();
    EXPECT_EQ(result.get(), ERROR_UNKNOWN);
}

TEST_F(StalledPeer, WriteByItsDeadlineFailsOnAStuckPeer) {
    EXPECT_EQ(sendRepeatedly(1 << 20, 256, 300ms), ERROR_UNKNOWN);
}

// Writing to a peer that went away fails the write; it must not raise SIGPIPE, which would end
// the application.
TEST_F(StalledPeer, AWriteToAPeerThatWentAwayFailsWithoutASignal) {
    front.reset();  // the peer closes its end
    EXPECT_EQ(sendRepeatedly(1 << 16, 1000, 10s), ERROR_UNKNOWN);
}

}  // namespace
