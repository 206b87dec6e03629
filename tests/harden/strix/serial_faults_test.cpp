// Faults of readers on serial lines (pseudo-terminals) in each line format, through the
// handle-based C API: hang-ups in the middle of a line and right after the last complete one,
// noise between lines, damaged and endless lines, and answers that come too late.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "ErrorCodes.h"
#include "SerialSwipeReader.h"
#include "SwipeLine.h"
#include "strix_faults.h"

namespace strixfaults {
namespace {

using sim::swipe::LineCodec;
using sim::swipe::LineFormat;
using sim::swipe::SerialSwipeReader;

constexpr const char* kSerial = "SERIAL0000000001";

bool carriesCards(LineFormat f) {
    return f == LineFormat::Legacy || f == LineFormat::Slip;
}

// Waits until the host has read everything put on the line so far (the terminal's input queue
// is empty), so that a hang-up that follows cannot take unread bytes with it: the terminal
// discards what its reader has not read when the line hangs up.
void waitLineRead(const std::string& port) {
    int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(10ms);
    int queued = 1;
    for (int i = 0; i < 2000 && queued > 0; ++i) {
        if (::ioctl(fd, FIONREAD, &queued) != 0) queued = 0;
        if (queued > 0) std::this_thread::sleep_for(1ms);
    }
    ::close(fd);
    EXPECT_EQ(queued, 0) << "the host did not read the line";
}

// Settings changed by a test are restored at its end.
class SerialFaults : public StrixFaults, public ::testing::WithParamInterface<LineFormat> {
  protected:
    void TearDown() override { SetCommandTimeout(10000); }
    std::unique_ptr<SerialSwipeReader> reader(LineFormat f) {
        return std::make_unique<SerialSwipeReader>(sim::swipe::swipeModel(0x0019), kSerial, f);
    }
    static std::string name(LineFormat f) { return sim::swipe::lineFormatName(f); }
};

// The formats with lines (NONE has none: whatever arrives is an answer, and it carries no card
// data or notifications).
class FramedSerialFaults : public SerialFaults {};

// Exactly one disconnect report.
void expectOneDisconnect(const Recorder& rec) {
    ASSERT_TRUE(rec.waitFor("state", 1)) << "no disconnect reported";
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(rec.of("state"), std::vector<std::string>{"0"});
}

// A new reader on a new line opens on a new handle and answers.
void reopenWorks(LineFormat f) {
    SerialSwipeReader fresh(sim::swipe::swipeModel(0x0019), kSerial, f);
    Session s(fresh.connectionString());
    ASSERT_NE(s.h, 0u);
    EXPECT_EQ(std::string(SendCommandEx(s.h, "0003")), hexOfText(kSerial));
    if (carriesCards(f)) {
        fresh.swipe(sim::swipe::isoMastercardCard());
        EXPECT_TRUE(s.rec.waitFor("card", 1));
    }
}

// A notification as one chunk: 2-byte chunk length, offset, message ID, total, data.
Bytes notificationChunk(uint16_t id, const Bytes& data) {
    Bytes c;
    for (uint16_t v : {static_cast<uint16_t>(data.size()), uint16_t{0}, id,
                       static_cast<uint16_t>(data.size())}) {
        c.push_back(static_cast<uint8_t>(v >> 8));
        c.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    c.insert(c.end(), data.begin(), data.end());
    return c;
}

// One unit of unsolicited data in the format (a card line, or a notification where the
// format has no card data), and how its delivery shows.
struct Unsolicited {
    Bytes line;
    std::string channel;
};
Unsolicited unsolicited(LineFormat f, int n) {
    LineCodec codec(f);
    if (carriesCards(f)) {
        auto card = n % 2 ? sim::swipe::isoVisaCard() : sim::swipe::isoMastercardCard();
        Bytes report = sim::swipe::buildCardReport(card, sim::swipe::swipeModel(0x0001),
                                                   sim::swipe::SecureFields{}, 0x01);
        return {codec.frameCardData(report, card.track1 + card.track2 + card.track3), "card"};
    }
    Bytes data(40, static_cast<uint8_t>(0x10 + n));
    return {codec.frameNotification(notificationChunk(static_cast<uint16_t>(0x0500 + n), data)),
            "notif"};
}

TEST_P(SerialFaults, AnswerRightBeforeAHangUpStillReachesTheCommand) {
    const LineFormat f = GetParam();
    auto r = reader(f);
    Session s(r->connectionString());
    ASSERT_NE(s.h, 0u);
    r->setAnswering(false);
    const size_t before = r->core().commands().size();
    std::string answer = "unset";
    std::thread command([&] { answer = SendCommandEx(s.h, "0003"); });
    for (int i = 0; i < 500 && r->core().commands().size() == before; ++i)
        std::this_thread::sleep_for(2ms);
    r->writeRaw(LineCodec(f).frameAnswer(r->core().answer()));
    waitLineRead(r->portPath());
    r->unplug();
    command.join();
    EXPECT_EQ(answer, hexOfText(kSerial)) << name(f);
    expectOneDisconnect(s.rec);
    s.close();
    r.reset();
    reopenWorks(f);
}

TEST_P(FramedSerialFaults, LastLineBeforeAHangUpIsDeliveredBeforeTheDisconnect) {
    const LineFormat f = GetParam();
    auto r = reader(f);
    Session s(r->connectionString());
    ASSERT_NE(s.h, 0u);
    Unsolicited u = unsolicited(f, 1);
    r->writeRaw(u.line);
    waitLineRead(r->portPath());
    r->unplug();
    expectOneDisconnect(s.rec);
    EXPECT_EQ(s.rec.count(u.channel), 1u) << name(f);
    EXPECT_EQ(s.rec.dataBeforeState(), std::vector<size_t>{1}) << "reported after the disconnect";
    s.close();
    r.reset();
    reopenWorks(f);
}

TEST_P(FramedSerialFaults, HangUpInTheMiddleOfALine) {
    const LineFormat f = GetParam();
    auto r = reader(f);
    Session s(r->connectionString());
    ASSERT_NE(s.h, 0u);
    // Half an answer while a command waits, then half a card line or notification.
    r->setAnswering(false);
    const size_t before = r->core().commands().size();
    std::string answer = "unset";
    int code = -1;  // read by the thread that sent the command: the code is its own
    std::thread command([&] {
        answer = SendCommandEx(s.h, "0003");
        code = GetResultCodeEx(s.h);
    });
    for (int i = 0; i < 500 && r->core().commands().size() == before; ++i)
        std::this_thread::sleep_for(2ms);
    Bytes half = LineCodec(f).frameAnswer(r->core().answer());
    half.resize(half.size() / 2);
    r->writeRaw(half);
    waitLineRead(r->portPath());
    r->unplug();
    // The command ends with the line, long before its 10 s timeout.
    auto t0 = std::chrono::steady_clock::now();
    command.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(answer, "");
    EXPECT_NE(code, 0);
    expectOneDisconnect(s.rec);
    s.close();
    r.reset();

    // Half of unsolicited data: nothing delivered.
    auto r2 = reader(f);
    Session s2(r2->connectionString());
    ASSERT_NE(s2.h, 0u);
    Unsolicited u = unsolicited(f, 2);
    u.line.resize(u.line.size() / 2);
    r2->writeRaw(u.line);
    waitLineRead(r2->portPath());
    r2->unplug();
    expectOneDisconnect(s2.rec);
    EXPECT_EQ(s2.rec.count("card") + s2.rec.count("notif"), 0u) << name(f);
    s2.close();
    r2.reset();
    reopenWorks(f);
}

TEST_P(SerialFaults, NoiseBetweenLines) {
    const LineFormat f = GetParam();
    // Bytes that are no line of the format, or lines it does not know.
    std::vector<Bytes> noise;
    switch (f) {
        case LineFormat::None:
            noise = {{0x13, 0x37, 0x00, 0xFF}};  // nobody waits for an answer: dropped
            break;
        case LineFormat::Legacy:
            noise = {{'\n', '\n'}, {'z', 'z', '!', '\r'}, {'\r', '\r'}};
            break;
        case LineFormat::Brevo:
            noise = {{0x55, 0x01, 0x02, 0x0D}, {0x0D, 0x0D}, {0x07, 0x0D}};
            break;
        case LineFormat::Slip:
            noise = {{0x11, 0x22, 0x33}, {0xC0, 0xC0}, {0xC0, 0x09, 0x00, 0x01, 0xAA, 0xC0}};
            break;
    }
    auto r = reader(f);
    Session s(r->connectionString());
    ASSERT_NE(s.h, 0u);
    size_t expected = 0;
    std::string channel = "card";
    for (int i = 0; i < 2; ++i) {
        for (const Bytes& n : noise) r->writeRaw(n);
        if (f != LineFormat::None) {
            Unsolicited u = unsolicited(f, i);
            r->writeRaw(u.line);
            channel = u.channel;
            ++expected;
        }
    }
    for (const Bytes& n : noise) r->writeRaw(n);
    waitLineRead(r->portPath());
    if (expected > 0) {
        EXPECT_TRUE(s.rec.waitFor(channel, expected));
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(s.rec.count(channel), expected) << name(f);
    // Commands after the noise get their own answers.
    EXPECT_EQ(std::string(SendCommandEx(s.h, "0003")), hexOfText(kSerial)) << name(f);
    EXPECT_EQ(std::string(SendCommandEx(s.h, "0005")), hexOfText("123")) << name(f);
    EXPECT_EQ(s.rec.count("state"), 0u);
}

TEST_P(SerialFaults, LateAnswerIsNotTakenForTheNextCommand) {
    const LineFormat f = GetParam();
    auto r = reader(f);
    Session s(r->connectionString());
    ASSERT_NE(s.h, 0u);
    LineCodec codec(f);
    r->setAnswering(false);
    SetCommandTimeout(300);
    // The serial number query times out; its answer comes while the next command waits, right
    // before that command's own answer.
    EXPECT_STREQ(SendCommandEx(s.h, "0003"), "");
    EXPECT_EQ(GetResultCodeEx(s.h), ERROR_DEVICE_TIMEOUT);
    Bytes serialAnswer{0x00, 16};
    serialAnswer.insert(serialAnswer.end(), kSerial, kSerial + 16);
    const Bytes late = codec.frameAnswer(serialAnswer);
    SetCommandTimeout(5000);
    const size_t before = r->core().commands().size();
    std::string answer;
    std::thread command([&] { answer = SendCommandEx(s.h, "0005"); });
    for (int i = 0; i < 500 && r->core().commands().size() == before; ++i)
        std::this_thread::sleep_for(2ms);
    r->writeRaw(late);
    waitLineRead(r->portPath());
    r->writeRaw(codec.frameAnswer(r->core().answer()));
    command.join();
    EXPECT_EQ(answer, hexOfText("123")) << name(f);
    // A late answer that comes between two commands is dropped; the next command works.
    SetCommandTimeout(300);
    EXPECT_STREQ(SendCommandEx(s.h, "0003"), "");
    r->writeRaw(late);
    waitLineRead(r->portPath());
    r->setAnswering(true);
    SetCommandTimeout(5000);
    EXPECT_EQ(std::string(SendCommandEx(s.h, "0005")), hexOfText("123")) << name(f);
    // An answer that never comes costs the command that waited for it only.
    r->setAnswering(false);
    SetCommandTimeout(300);
    EXPECT_STREQ(SendCommandEx(s.h, "0003"), "");
    r->setAnswering(true);
    SetCommandTimeout(5000);
    EXPECT_EQ(std::string(SendCommandEx(s.h, "0005")), hexOfText("123")) << name(f);
    EXPECT_EQ(std::string(SendCommandEx(s.h, "0003")), hexOfText(kSerial)) << name(f);
}

INSTANTIATE_TEST_SUITE_P(Formats, SerialFaults,
                         ::testing::Values(LineFormat::None, LineFormat::Legacy, LineFormat::Brevo,
                                           LineFormat::Slip),
                         [](const auto& info) { return sim::swipe::lineFormatName(info.param); });
INSTANTIATE_TEST_SUITE_P(Formats, FramedSerialFaults,
                         ::testing::Values(LineFormat::Legacy, LineFormat::Brevo, LineFormat::Slip),
                         [](const auto& info) { return sim::swipe::lineFormatName(info.param); });

// Damaged lines: each is dropped and the good line after it arrives.
TEST_F(StrixFaults, DamagedSerialLinesAreDroppedAndTheNextOneArrives) {
    using sim::swipe::slipFrame;
    using sim::swipe::slipMessage;
    Bytes plainNotification = notificationChunk(0x0501, Bytes(30, 0x44));
    Bytes badLength =
        slipMessage(2, static_cast<uint16_t>(plainNotification.size() + 5), plainNotification);
    // A run-length pair at the very end without its count byte.
    Bytes badRle = slipMessage(3, 12, {0x00, 0x0A, 0x00, 0x00, 0x05, 0x01, 0x00, 0x0A, 0x44, 0x44});
    Bytes badEscape = slipFrame(
        slipMessage(2, static_cast<uint16_t>(plainNotification.size()), plainNotification));
    badEscape.insert(badEscape.begin() + 5, {0xDB, 0x41});  // an escape of nothing known
    // A line end lost: a card line that runs on for 100 kB, then ends.
    Bytes endless{'%', 'B'};
    endless.insert(endless.end(), 100000, '4');
    endless.push_back('\r');
    // A SLIP frame far longer than any message.
    Bytes endlessFrame{0xC0, 0x02};
    endlessFrame.insert(endlessFrame.end(), 200000, 0x55);
    endlessFrame.push_back(0xC0);
    struct Case {
        const char* what;
        LineFormat format;
        Bytes damaged;
    };
    const std::vector<Case> cases = {
        {"SLIP length field wrong", LineFormat::Slip, slipFrame(badLength)},
        {"SLIP run-length coding broken", LineFormat::Slip, slipFrame(badRle)},
        {"SLIP escape of an unknown byte", LineFormat::Slip, badEscape},
        {"SLIP frame longer than any message", LineFormat::Slip, endlessFrame},
        {"LEGACY line longer than any line", LineFormat::Legacy, endless},
        {"BREVO line of an unknown kind", LineFormat::Brevo, {0x09, 0x01, 0x02, 0x0D}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerialSwipeReader r(sim::swipe::swipeModel(0x0019), kSerial, c.format);
        Session s(r.connectionString());
        ASSERT_NE(s.h, 0u);
        r.writeRaw(c.damaged);
        Unsolicited good = unsolicited(c.format, 3);
        r.writeRaw(good.line);
        ASSERT_TRUE(s.rec.waitFor(good.channel, 1));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(s.rec.count("card") + s.rec.count("notif"), 1u) << "the damaged line counted";
        EXPECT_EQ(std::string(SendCommandEx(s.h, "0003")), hexOfText(kSerial));
    }
}

TEST_F(StrixFaults, LegacyResponseCutInsideAByteTimesOut) {
    SerialSwipeReader r(sim::swipe::swipeModel(0x0019), kSerial, LineFormat::Legacy);
    Session s(r.connectionString());
    ASSERT_NE(s.h, 0u);
    r.setAnswering(false);
    SetCommandTimeout(300);
    const size_t before = r.core().commands().size();
    std::string answer = "unset";
    int code = -1;
    std::thread command([&] {
        answer = SendCommandEx(s.h, "0003");
        code = GetResultCodeEx(s.h);
    });
    for (int i = 0; i < 500 && r.core().commands().size() == before; ++i)
        std::this_thread::sleep_for(2ms);
    r.writeRaw({'0', '0', '0', '2', '1', '2', '3', '\r'});  // seven hex digits
    command.join();
    EXPECT_EQ(answer, "");
    EXPECT_EQ(code, ERROR_DEVICE_TIMEOUT);
    r.setAnswering(true);
    SetCommandTimeout(10000);
    EXPECT_EQ(std::string(SendCommandEx(s.h, "0003")), hexOfText(kSerial));
}

}  // namespace
}  // namespace strixfaults
