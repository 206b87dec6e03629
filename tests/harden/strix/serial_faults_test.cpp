// Faults of readers on serial lines (pseudo-terminals) in each line format, through the
// handle-based C API: hang-ups in the middle of a line and right after the last complete one,
// noise between lines, damaged and endless lines, and answers that come too late.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <future>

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
    // The terminal moves written bytes into its input queue on a kernel worker, a moment after
    // the write (longer on a busy machine); a poll on the terminal finishes that move first, so
    // that an empty queue means the bytes were read, not that they have not arrived yet.
    int queued = 0;
    const bool read = testsupport::waitUntil([&] {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 0);
        if (::ioctl(fd, FIONREAD, &queued) != 0) queued = 0;
        return queued == 0;
    });
    ::close(fd);
    EXPECT_TRUE(read) << "the host did not read the line: " << queued << " bytes left";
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
    // A lost reader sends nothing that could mark the end of its reports: a second disconnect
    // report is given a short time to come.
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
    EXPECT_TRUE(r->core().waitForCommands(before + 1, 5s))
        << "the command did not reach the reader";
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
    EXPECT_TRUE(r->core().waitForCommands(before + 1, 5s))
        << "the command did not reach the reader";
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
    if (f != LineFormat::None) {
        // A last good line marks the end: anything the noise before it made would have been
        // handed on before it.
        r->writeRaw(unsolicited(f, 2).line);
        ++expected;
    }
    waitLineRead(r->portPath());
    if (expected > 0) {
        EXPECT_TRUE(s.rec.waitFor(channel, expected));
    }
    // Commands after the noise get their own answers.
    EXPECT_EQ(std::string(SendCommandEx(s.h, "0003")), hexOfText(kSerial)) << name(f);
    EXPECT_EQ(std::string(SendCommandEx(s.h, "0005")), hexOfText("123")) << name(f);
    // Callbacks start in the order of what the reader sent, and the close waits for those that
    // started: after it, a callback the noise wrongly made is in the record.
    s.close();
    EXPECT_EQ(s.rec.count(channel), expected) << name(f);
    EXPECT_EQ(s.rec.count("card") + s.rec.count("notif"), expected) << name(f);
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
    EXPECT_TRUE(r->core().waitForCommands(before + 1, 5s))
        << "the command did not reach the reader";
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
        // Headers that announce far more than comes before the line end.
        {"BREVO notification header of 65535 bytes", LineFormat::Brevo, {0x02, 0xFF, 0xFF, 0x0D}},
        {"BREVO response of 255 bytes with one", LineFormat::Brevo, {0x04, 0x00, 0xFF, 0x41, 0x0D}},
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
        EXPECT_EQ(std::string(SendCommandEx(s.h, "0003")), hexOfText(kSerial));
        // The good line came after the damaged one, and the close waits for every callback that
        // started: a callback the damaged line wrongly made is in the record by now.
        s.close();
        EXPECT_EQ(s.rec.count("card") + s.rec.count("notif"), 1u) << "the damaged line counted";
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
    EXPECT_TRUE(r.core().waitForCommands(before + 1, 5s)) << "the command did not reach the reader";
    r.writeRaw({'0', '0', '0', '2', '1', '2', '3', '\r'});  // seven hex digits
    command.join();
    EXPECT_EQ(answer, "");
    EXPECT_EQ(code, ERROR_DEVICE_TIMEOUT);
    r.setAnswering(true);
    SetCommandTimeout(10000);
    EXPECT_EQ(std::string(SendCommandEx(s.h, "0003")), hexOfText(kSerial));
}

// ---- long commands, and closing while commands run or wait ----

// An EMV configuration write of 65,000 data bytes in the extended form: 1250 chunks, sent over a
// serial line as 38 pieces of at most 2049 bytes, each paced by an answer of the reader.
std::string longConfigurationObjects() {
    return std::string(2 * (65000 - 4 - 16), '5');  // after the 4 setting bytes and the serial
}
std::string longConfigurationCommand() {
    return "0305:00000000" + std::string(32, '0') + longConfigurationObjects();
}

// Runs f on a thread of its own; the future is ready when f returned (it never blocks when
// destroyed, so that a hung call fails the test instead of hanging it).
template <class F>
std::future<decltype(std::declval<F>()())> inThread(F f) {
    auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
    auto result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    return result;
}

// Waits until the reader has taken at least n bytes from the line.
bool lineCarried(const SerialSwipeReader& r, size_t n) {
    return testsupport::waitUntil([&] { return r.received().size() >= n; }, 5s);
}

struct TimeoutRestored {
    ~TimeoutRestored() { SetCommandTimeout(10000); }
};

// A reader that stops answering in the middle of a long command: the command does not wait a
// time-out for each of its pieces, nor go on sending the pieces nobody takes.
TEST_F(StrixFaults, LongCommandToASilentSerialReaderEndsWithinOneTimeout) {
    TimeoutRestored restore;
    SerialSwipeReader r(sim::swipe::swipeModel(0x0019), kSerial, LineFormat::Slip);
    ASSERT_EQ(OpenDevice(r.connectionString().c_str()), 0);
    struct Closer {
        ~Closer() { CloseDevice(); }
    } closer;
    r.setAnswering(false);
    SetCommandTimeout(1500);
    const std::string objects = longConfigurationObjects();
    auto write = inThread([&objects] {
        return std::string(SetTerminalConfiguration(0, 0, 0, 0, "", objects.c_str(), ""));
    });
    ASSERT_EQ(write.wait_for(10s), std::future_status::ready) << "one time-out per piece";
    EXPECT_EQ(write.get(), "");
    EXPECT_EQ(GetResultCode(), ERROR_DEVICE_TIMEOUT);
    EXPECT_LT(r.received().size(), 2u * 2049) << "pieces sent after the reader fell silent";
    // The same command to a reader that answers goes out whole and intact (every piece after
    // the first used to lose its first byte).
    r.setAnswering(true);
    SetCommandTimeout(10000);
    r.core().clearCommands();
    EXPECT_STREQ(SetTerminalConfiguration(0, 0, 0, 0, "", objects.c_str(), ""), "");
    EXPECT_EQ(GetResultCode(), 0);
    Bytes expected(20, 0x00);  // the setting bytes and the serial number padded with zeros
    expected.insert(expected.end(), objects.size() / 2, 0x55);
    const auto commands = r.core().commands();
    const auto written = std::find_if(commands.begin(), commands.end(), [](const auto& c) {
        return c.extended && c.extCode == 0x0305;
    });
    ASSERT_NE(written, commands.end());
    EXPECT_EQ(written->data, expected);
    EXPECT_EQ(std::string(SendCommand("0003")), hexOfText(kSerial));
}

// Closing a reader ends its running command and the queued asynchronous ones at once, as a
// loss of the reader would: the command fails with ERROR_DEVICE_NOT_OPEN, queued commands make
// no callback, and the close does not wait for them one after another.
std::atomic<int> singleResponses{0};
TEST_F(StrixFaults, ClosingEndsRunningAndQueuedCommandsAtOnce) {
    TimeoutRestored restore;
    struct Case {
        const char* what;
        bool handle;       // the handle-based API, else the single-device API
        bool longCommand;  // a long configuration write runs when the close comes
        int queued;        // asynchronous commands queued behind it
    };
    const Case cases[] = {
        {"single device: queued SendData", false, false, 10},
        {"single device: long command and queued SendData", false, true, 10},
        {"handle: long extended command", true, true, 0},
        {"handle: long extended command and queued SendDataEx", true, true, 10},
    };
    OnDeviceResponse([](const char*) { ++singleResponses; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerialSwipeReader r(sim::swipe::swipeModel(0x0019), kSerial, LineFormat::Slip);
        r.setAnswering(false);
        SetCommandTimeout(20000);
        singleResponses = 0;
        std::unique_ptr<Session> s;
        if (c.handle) {
            s = std::make_unique<Session>(r.connectionString());
            ASSERT_NE(s->h, 0u);
        } else {
            ASSERT_EQ(OpenDevice(r.connectionString().c_str()), 0);
        }
        const unsigned long h = c.handle ? s->h : 0;
        std::future<std::string> running;
        if (c.longCommand) {
            running = inThread([h, handle = c.handle] {
                const std::string cmd = longConfigurationCommand();
                if (handle) return std::string(SendCommandEx(h, cmd.c_str()));
                std::vector<char> result(256);
                const long rc =
                    LYNXSendCommand(const_cast<char*>(cmd.c_str()), static_cast<long>(cmd.size()),
                                    result.data(), static_cast<long>(result.size()));
                return std::to_string(rc);
            });
            ASSERT_TRUE(lineCarried(r, 1000)) << "the long command did not start";
        }
        for (int i = 0; i < c.queued; ++i)
            EXPECT_EQ(c.handle ? SendDataEx(h, "000103") : SendData("000103"), 0);
        if (!c.longCommand) {
            ASSERT_TRUE(lineCarried(r, 1)) << "no SendData command started";
        }
        auto close = inThread([&s, handle = c.handle] {
            if (handle)
                s->close();
            else
                CloseDevice();
            return 0;
        });
        ASSERT_EQ(close.wait_for(5s), std::future_status::ready) << "the close waited for commands";
        if (c.longCommand) {
            ASSERT_EQ(running.wait_for(2s), std::future_status::ready);
            EXPECT_EQ(running.get(), c.handle ? "" : std::to_string(ERROR_DEVICE_NOT_OPEN));
        }
        if (s) s->rec.closed = true;
        // After a close nothing can mark that the dropped commands stay silent: an answer
        // reported wrongly is given a short time to come.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(singleResponses.load(), 0);
        if (s) {
            EXPECT_EQ(s->rec.afterClose.load(), 0);
            EXPECT_EQ(s->rec.count("response"), 0u);
        }
        // The reader opens again and answers.
        r.setAnswering(true);
        SetCommandTimeout(10000);
        Session again(r.connectionString());
        ASSERT_NE(again.h, 0u);
        EXPECT_EQ(std::string(SendCommandEx(again.h, "0003")), hexOfText(kSerial));
    }
    OnDeviceResponse(nullptr);
}

// A serial line whose far end takes nothing: a pseudo-terminal that nobody reads. fill() takes
// the room left on the line (the terminal's buffers, which every writer to it shares), so that
// the host's next write waits for room.
class DeafLine {
  public:
    DeafLine() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            port = ::ptsname(master);
    }
    ~DeafLine() {
        if (filler >= 0) ::close(filler);
        if (master >= 0) ::close(master);  // hangs up: a write still blocked then fails
    }
    std::string connectionString() const {
        return "SERIAL://PORT=" + port + ",BAUDRATE=115200,FORMAT=SLIP";
    }
    // Writes to the line until it takes no more; the bytes written, or -1.
    long fill() {
        filler = ::open(port.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (filler < 0) return -1;
        const std::vector<unsigned char> block(4096, 0x55);
        long total = 0;
        for (int i = 0; i < 4096; ++i) {
            const ssize_t n = ::write(filler, block.data(), block.size());
            if (n > 0) {
                total += n;
            } else if (n < 0 && errno == EAGAIN) {
                return total;
            } else {
                return -1;
            }
        }
        return -1;  // 16 MiB went in: the line is not full
    }
    int master = -1;
    int filler = -1;
    std::string port;
};

// The reader stops taking bytes from the line: a command whose write waits for room on the line
// is ended by the close at once (as after a loss of the reader), instead of the close waiting
// for the write's time-out.
TEST_F(StrixFaults, ClosingEndsACommandBlockedWritingToALineThatDoesNotRead) {
    TimeoutRestored restore;
    struct Case {
        const char* what;
        bool handle;  // the handle-based API, else the single-device API
    };
    const Case cases[] = {{"handle", true}, {"single device", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeafLine line;
        ASSERT_FALSE(line.port.empty());
        unsigned long h = 0;
        if (c.handle) {
            h = OpenDeviceEx(line.connectionString().c_str());
            ASSERT_NE(h, 0u);
        } else {
            ASSERT_EQ(OpenDevice(line.connectionString().c_str()), 0);
        }
        const std::string cmd = longConfigurationCommand();
        auto send = [h, handle = c.handle, cmd] {
            if (handle) return std::string(SendCommandEx(h, cmd.c_str()));
            std::vector<char> result(256);
            return std::to_string(LYNXSendCommand(const_cast<char*>(cmd.c_str()),
                                                  static_cast<long>(cmd.size()), result.data(),
                                                  static_cast<long>(result.size())));
        };
        ASSERT_GT(line.fill(), 0) << "the line could not be filled";
        // The next command waits for room for as long as its time-out allows.
        SetCommandTimeout(30000);
        auto running = inThread(send);
        ASSERT_EQ(running.wait_for(300ms), std::future_status::timeout)
            << "the command was not held by the full line";
        auto close = inThread([h, handle = c.handle] {
            if (handle)
                CloseDeviceEx(h);
            else
                CloseDevice();
            return 0;
        });
        ASSERT_EQ(close.wait_for(5s), std::future_status::ready)
            << "the close waited for the blocked write";
        ASSERT_EQ(running.wait_for(2s), std::future_status::ready);
        EXPECT_EQ(running.get(), c.handle ? "" : std::to_string(ERROR_DEVICE_NOT_OPEN));
    }
}

}  // namespace
}  // namespace strixfaults
