// liborbdev's TCP and serial connections, packaging and message classes against the simulated
// message-schema reader: each side was written on its own from the wire description, so any
// disagreement shows up here.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "AsterCommand.h"
#include "AsterFileMessage.h"
#include "AsterNotification.h"
#include "AsterResponse.h"
#include "CommPort.h"
#include "SerialCommunicationPackage.h"
#include "SocketConnection.h"
#include "VelnorCommunicationPackage.h"
#include "sim/Bench.h"
#include "sim/orb/OrbLinks.h"
#include "stdafx.h"

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

namespace {

// The product's receive and send path: connection -> packaging -> whole messages.
class ProductHost {
  public:
    // Takes ownership of both objects and wires them together: bytes from the connection go into
    // the packaging's ParseReport, and each whole message the packaging reports is queued for
    // next(). Both lambdas capture this, so the destructor must clear them before the members go
    // away.
    ProductHost(std::unique_ptr<SerialComm> connection,
                std::unique_ptr<IVLCommunicationPackage> packaging)
        : connection_(std::move(connection)), packaging_(std::move(packaging)) {
        packaging_->onPayloadReceived = [this](std::vector<unsigned char> message) {
            {
                std::lock_guard<std::mutex> g(lock_);
                messages_.push_back(std::move(message));
            }
            arrived_.notify_all();
        };
        connection_->onData = [this](unsigned char* data, unsigned int length) {
            // Each chunk is copied into a vector before it reaches the packaging, which joins
            // chunks into whole messages and hands them to onPayloadReceived.
            packaging_->ParseReport(Bytes(data, data + length));
        };
    }
    ~ProductHost() {
        // The connection is closed first and then both callbacks are cleared, all before any
        // member is destroyed, because both lambdas point back into this object.
        connection_->Close();
        connection_->onData = nullptr;
        packaging_->onPayloadReceived = nullptr;
    }
    // Returns Open()'s result unchanged; SetUp treats 0 as success.
    int open() { return connection_->Open(); }
    void send(const Bytes& message) {
        // The packaging wraps the message and passes each piece it produces to the connection's
        // Send, in order.
        packaging_->SendPayload(
            message, [this](unsigned char* p, unsigned int n) { connection_->Send(p, n); },
            nullptr);
    }
    // Returns queued messages in arrival order, each one once, or nullopt if none arrives within
    // the timeout. The predicate form also covers a message that was queued before the wait began.
    std::optional<Bytes> next(std::chrono::milliseconds timeout = 2s) {
        std::unique_lock<std::mutex> g(lock_);
        if (!arrived_.wait_for(g, timeout, [&] { return !messages_.empty(); })) return std::nullopt;
        Bytes m = std::move(messages_.front());
        messages_.pop_front();
        return m;
    }
    // The next message that parses as a response; notifications met on the way are kept.
    std::optional<AsterResponse> exchange(const Bytes& command) {
        send(command);
        // The loop ends only when next() times out, so the call can block for up to 2 s after the
        // last message.
        for (auto m = next(); m; m = next()) {
            try {
                // The first message that AsterResponse::Parse accepts is the result. Any message
                // it throws on is kept in skipped, in order, for notification().
                return AsterResponse::Parse(*m);
            } catch (const std::exception&) {
                skipped.push_back(*m);
            }
        }
        return std::nullopt;
    }
    std::optional<AsterNotification> notification() {
        Bytes m;
        // Messages set aside by exchange() are returned first, oldest first. A new message is
        // waited for only when none are left.
        if (!skipped.empty()) {
            m = skipped.front();
            skipped.pop_front();
        } else if (auto n = next()) {
            m = *n;
        } else {
            return std::nullopt;
        }
        try {
            // A message that does not parse as a notification is still consumed, and the caller
            // gets nullopt.
            return AsterNotification::Parse(m);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // Left public so a test can see what exchange() passed over.
    std::deque<Bytes> skipped;

  private:
    std::unique_ptr<SerialComm> connection_;
    std::unique_ptr<IVLCommunicationPackage> packaging_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<Bytes> messages_;
};

enum class Link { Tcp, Serial };

// Runs each test over TCP with VelnorCommunicationPackage and over a pseudo-terminal with
// SerialCommunicationPackage. These are the product's own connection and packaging classes.
class ProductAgainstSimulatedReader : public ::testing::TestWithParam<Link> {
  protected:
    void SetUp() override {
        if (GetParam() == Link::Tcp) {
            auto r = std::make_shared<sim::orb::TcpOrbReader>();
            // reader and log point into r. device holds r, which keeps both pointers valid for the
            // fixture's lifetime.
            reader = &r->reader();
            log = &r->hostLog();
            device = r;
            std::string address = bench.serveTcp(r).address();
            host = std::make_unique<ProductHost>(std::make_unique<SocketConnection>(address),
                                                 std::make_unique<VelnorCommunicationPackage>(64));
        } else {
            auto r = std::make_shared<sim::orb::SerialOrbReader>();
            reader = &r->reader();
            log = &r->hostLog();
            device = r;
            // Set only on the serial link and null on TCP. Only ProductOnSerialLine uses it.
            serial = r;
            // The product opens the pseudo-terminal's slave side as if it were its serial port.
            std::string port = bench.servePty(r).slavePath();
            host = std::make_unique<ProductHost>(
                std::make_unique<CommPort>("PORT=" + port + ",BAUDRATE=115200"),
                std::make_unique<SerialCommunicationPackage>(0x200000));
        }
        ASSERT_EQ(host->open(), 0);
        // The bench accepts on its own thread: wait, or what the reader sends first is lost.
        ASSERT_TRUE(device->waitConnected(2s));
        // Set only after the link is up and the host is connected.
        reader->setStepDelay(5ms);
    }
    // Destroys the host, closing its connection and clearing its callbacks, while bench and the
    // reader are still alive.
    void TearDown() override { host.reset(); }

    sim::Bench bench;
    std::shared_ptr<sim::StreamDevice> device;
    std::shared_ptr<sim::orb::SerialOrbReader> serial;
    sim::orb::OrbReader* reader = nullptr;
    sim::HostLog* log = nullptr;
    std::unique_ptr<ProductHost> host;
};

std::string text(const Bytes& b) {
    // Copies the bytes one for one, so masked track data can be compared with the Card's strings.
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST_P(ProductAgainstSimulatedReader, CardTransactionAsTheTransactionHelpersSeeIt) {
    AsterCommand start(0x1001);
    start.SetCommandParameter(0x81, std::string("1E"));
    start.SetCommandParameter(0x82, std::string("030100"));
    // The notifications the reader sends while this exchange waits land in skipped and are read in
    // order by the loop below.
    auto r = host->exchange(start.ToBytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetStatus(), 0u);
    EXPECT_EQ(r->ID, 0x1001);

    const unsigned int expected[] = {0x10010200, 0x10080201, 0x10080202};
    std::vector<unsigned char> arqc;
    for (unsigned int code : expected) {
        auto n = host->notification();
        ASSERT_TRUE(n);
        EXPECT_EQ(n->NotificationID, 0x0101);
        EXPECT_EQ(n->GetNotificationNode(), code);
        // The last expected notification carries 0x84, which is compared later with what the
        // reader returns on request.
        if (code == 0x10080202) arqc = n->GetNotificationParameter(0x84);
    }
    EXPECT_FALSE(arqc.empty());

    // Card data read the way the card-data helper reads it: 81, then A4.A4.A0(i).81/84.
    auto card = host->exchange(AsterCommand(0x1010, std::string("01")).ToBytes());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->GetStatus(), 0u);
    EXPECT_EQ(card->GetResponseParameter(0x81), (Bytes{0x00, 0x10, 0x01}));
    sim::orb::Card expectedCard;
    const std::string tracks[] = {expectedCard.track1, expectedCard.track2};
    for (int i = 0; i < 2; ++i) {
        // Builds paths such as "A4.A4.A0(0)" for i = 0. GetResponseParameter resolves the nested
        // element from this string.
        std::string base = "A4.A4.A0(" + std::to_string(i) + ")";
        Bytes descriptor = card->GetResponseParameter((base + ".81").c_str());
        ASSERT_GT(descriptor.size(), 3u) << i;
        // Track numbers start at 1, so the first descriptor byte is i + 1.
        EXPECT_EQ(descriptor[0], i + 1);
        EXPECT_EQ(text(card->GetResponseParameter((base + ".84").c_str())), tracks[i]);
    }

    // The fixed message the adapter sends on "ARQC ready" is understood.
    auto fetched = host->exchange(H2BV("AAFF81040101101084051010810102"));
    ASSERT_TRUE(fetched);
    // The value fetched on request must equal the one that came with the notification.
    EXPECT_EQ(fetched->GetResponseParameter(0x84), arqc);

    AsterCommand authorise(0x1004);
    authorise.SetCommandParameter(0x81, std::string("00"));
    authorise.SetCommandParameter(0x84, std::string("8A023030"));
    auto done = host->exchange(authorise.ToBytes());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->GetStatus(), 0u);
    const unsigned int end[] = {0x10080301, 0x10080302, 0x10020200, 0x10040000};
    for (unsigned int code : end) {
        auto n = host->notification();
        ASSERT_TRUE(n);
        EXPECT_EQ(n->GetNotificationNode(), code);
    }

    // Status in the container form reads the same.
    reader->setContainerStatus(true);
    // After setContainerStatus(true) the status travels in the container form, and GetStatus must
    // still read kUnknownCommand.
    auto unknown = host->exchange(AsterCommand(0x1F0F).ToBytes());
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->GetStatus(), sim::orb::status::kUnknownCommand);
}

TEST_P(ProductAgainstSimulatedReader, LongMessagesBothWays) {
    Bytes contents(3000);
    // Each byte is its index modulo 256, so a missing, repeated or reordered chunk changes the
    // comparison.
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<unsigned char>(i);
    reader->sendFile(0x1805, 0x01000000, contents);
    auto m = host->next();
    ASSERT_TRUE(m);
    AsterFileMessage file = AsterFileMessage::ParseFileMessage(*m);
    EXPECT_EQ(file.FileID, 0x01000000u);
    EXPECT_EQ(file.FileData, contents);

    AsterCommand big(0x1F20);
    // The parameter is all 0xC0, the SLIP delimiter byte, so on the serial line every payload byte
    // must be escaped and restored.
    big.SetCommandParameter(0x81, Bytes(2000, 0xC0));
    Bytes bytes = big.ToBytes();
    auto r = host->exchange(bytes);
    ASSERT_TRUE(r);
    auto messages = log->of(sim::HostLog::Kind::Message);
    ASSERT_FALSE(messages.empty());
    // The reader logs each whole message it receives from the host. The last entry must match the
    // sent bytes exactly.
    EXPECT_EQ(messages.back(), bytes);
}

// Buffer sizes are announced on serial lines only.
class ProductOnSerialLine : public ProductAgainstSimulatedReader {};

TEST_P(ProductOnSerialLine, FollowsTheReadersBufferSize) {
    // The announcement is sent only after the reader's first contact, which is why one exchange
    // precedes the long command.
    serial->announceOnFirstContact(256);
    ASSERT_TRUE(host->exchange(AsterCommand(0x1F0F).ToBytes()));
    // The announcement reached the host: a long command now goes out in 256-byte frames, which
    // the reader joins again.
    AsterCommand big(0x1F21);
    big.SetCommandParameter(0x81, Bytes(1000, 0xDB));
    Bytes bytes = big.ToBytes();
    // Records the log position, so only chunks written during the next exchange are counted.
    std::size_t before = log->count(sim::HostLog::Kind::StreamBytes);
    ASSERT_TRUE(host->exchange(bytes));
    EXPECT_EQ(log->of(sim::HostLog::Kind::Message).back(), bytes);
    // More than one frame went out (each frame is 5 header bytes + at most 256 payload bytes).
    std::size_t frames = 0;
    auto chunks = log->of(sim::HostLog::Kind::StreamBytes);
    for (std::size_t i = before; i < chunks.size(); ++i)
        for (unsigned char b : chunks[i]) frames += b == 0xC0;
    EXPECT_GE(frames / 2, 4u);
}

INSTANTIATE_TEST_SUITE_P(Links, ProductAgainstSimulatedReader,
                         ::testing::Values(Link::Tcp, Link::Serial),
                         [](const ::testing::TestParamInfo<Link>& i) {
                             // Gives test names such as Links/ProductAgainstSimulatedReader.X/Tcp.
                             return i.param == Link::Tcp ? std::string("Tcp")
                                                         : std::string("Serial");
                         });
// Only the serial link is instantiated for this suite.
INSTANTIATE_TEST_SUITE_P(Serial, ProductOnSerialLine, ::testing::Values(Link::Serial));
