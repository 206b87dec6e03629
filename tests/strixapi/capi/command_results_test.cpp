// Command results of the C API: the reader's answer data is kept whatever its status, commands
// of one handle wait their turn, and every caller reads the result code of its own command.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "ErrorCodes.h"
#include "capi_fixture.h"

namespace {

using sim::swipe::Bytes;
using sim::swipe::CommandRecord;

// One reader for the single-device API and one for the handle-based API, both answering the
// same scripted refusals.
class CommandResultsTest : public SwipeApiTest {
  protected:
    void SetUp() override {
        SwipeApiTest::SetUp();
        handleReader = attach(0x0019, "B1111111111111AA");
        singleReader = attach(0x0019, "B2222222222222BB");  // listed last: OpenDevice takes it
        h = OpenDeviceEx("HID://B1111111111111AA");
        ASSERT_NE(h, 0u);
        ASSERT_EQ(OpenDevice(""), 0);
        for (auto* r : {handleReader.get(), singleReader.get()}) {
            r->core().scriptAnswer(0x7E, 0x02, Bytes{0xDE, 0xAD, 0x01});
            r->core().scriptAnswer(0x7D, 0x05, Bytes{});
            r->core().scriptAnswer(0x7C, 0x00, Bytes{0x42});
            r->core().scriptExtendedAnswer(0x030B, 0x03, Bytes{0x0B, 0x0C});
            r->core().scriptExtendedAnswer(0x0306, 0x01, Bytes{0x9F, 0x1A});
        }
    }
    void TearDown() override {
        CloseDeviceEx(h);
        SwipeApiTest::TearDown();
    }
    std::shared_ptr<sim::swipe::SwipeHidDevice> handleReader, singleReader;
    unsigned long h = 0;
};

std::string lynx(long (*fn)(char*, long, char*, long), const char* command, long* rc) {
    std::vector<char> cmd(command, command + std::strlen(command) + 1);
    char result[256];
    std::memset(result, 'x', sizeof result);
    *rc = fn(cmd.data(), static_cast<long>(std::strlen(command)), result, sizeof result);
    return std::string(result, strnlen(result, sizeof result));
}

TEST_F(CommandResultsTest, AnswerDataIsKeptWhateverTheStatus) {
    struct Case {
        const char* what;
        std::function<std::string()> call;
        std::function<long()> code;
        std::string data;
        long status;
    };
    long rc = -1;
    auto single = [] { return static_cast<long>(GetResultCode()); };
    auto handle = [this] { return static_cast<long>(GetResultCodeEx(h)); };
    const std::vector<Case> cases = {
        {"SendCommand refused with data", [] { return std::string(SendCommand("7E")); }, single,
         "DEAD01", 2},
        {"SendCommand refused without data", [] { return std::string(SendCommand("7D")); }, single,
         "", 5},
        {"SendCommand accepted", [] { return std::string(SendCommand("7C")); }, single, "42", 0},
        {"SendCommandWithLength", [] { return std::string(SendCommandWithLength("7E00")); }, single,
         "DEAD01", 2},
        {"LYNXSendCommand", [&] { return lynx(&LYNXSendCommand, "7E", &rc); }, [&] { return rc; },
         "DEAD01", 2},
        {"LYNXSendCommandWithLength", [&] { return lynx(&LYNXSendCommandWithLength, "7E00", &rc); },
         [&] { return rc; }, "DEAD01", 2},
        {"GetKernelInformation", [] { return std::string(GetKernelInformation(0)); }, single,
         "0B0C", 3},
        {"GetTerminalConfiguration",
         [] { return std::string(GetTerminalConfiguration(1, 0, 0, "9F1A")); }, single, "9F1A", 1},
        {"SendCommandEx refused with data", [this] { return std::string(SendCommandEx(h, "7E")); },
         handle, "DEAD01", 2},
        {"SendCommandEx refused without data",
         [this] { return std::string(SendCommandEx(h, "7D")); }, handle, "", 5},
        {"SendCommandEx extended refusal",
         [this] { return std::string(SendCommandEx(h, "030b:00")); }, handle, "0B0C", 3},
        {"SendCommandWithLengthEx",
         [this] { return std::string(SendCommandWithLengthEx(h, "7E0100")); }, handle, "DEAD01", 2},
    };
    for (const auto& c : cases) {
        rc = -1;
        EXPECT_EQ(c.call(), c.data) << c.what;
        EXPECT_EQ(c.code(), c.status) << c.what;
    }
}

// Waits until the reader has taken an extended command (the slow one of these tests).
bool extendedCommandArrived(sim::swipe::SwipeHidDevice& reader) {
    return reader.hostLog().waitUntil(
        [](const std::vector<sim::HostLog::Entry>& e) {
            for (const auto& x : e)
                if (x.kind == sim::HostLog::Kind::SetFeature && x.data.size() > 1 &&
                    x.data[1] == 0x49)
                    return true;
            return false;
        },
        std::chrono::milliseconds(3000));
}

TEST_F(CommandResultsTest, ASecondHandleCommandWaitsItsTurnAndEachCallerKeepsItsCode) {
    handleReader->core().setBusyPolls(5);  // the extended command takes about half a second
    handleReader->core().clearCommands();
    std::mutex m;
    std::condition_variable cv;
    bool secondDone = false;
    std::string slowText;
    int slowCode = -1;
    std::thread slow([&] {
        slowText = SendCommandEx(h, "030a:00");
        // Read the code only after the other caller's command ran on the same handle.
        std::unique_lock<std::mutex> g(m);
        cv.wait_for(g, std::chrono::seconds(10), [&] { return secondDone; });
        slowCode = GetResultCodeEx(h);
    });
    ASSERT_TRUE(extendedCommandArrived(*handleReader));
    std::string second = SendCommandEx(h, "7E");
    int secondCode = GetResultCodeEx(h);
    {
        std::lock_guard<std::mutex> g(m);
        secondDone = true;
    }
    cv.notify_all();
    slow.join();

    EXPECT_EQ(second, "DEAD01") << "the second command ran once the first had finished";
    EXPECT_EQ(secondCode, 2);
    EXPECT_EQ(slowText.substr(0, 16), "9F0605A000000003");
    EXPECT_EQ(slowCode, 0) << "the first caller reads its own code, not the later one";
    // The reader took the whole extended exchange (its chunk requests included) before the
    // second command.
    std::vector<CommandRecord> log = handleReader->core().commands();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().code, 0x7E);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const CommandRecord& r) { return r.code == 0x7E; }),
              1);
}

TEST_F(CommandResultsTest, ConcurrentCallersOfOneHandleEachReadTheirOwnResult) {
    // Command 0x70 + i is refused with status i + 1 and data {i}: every caller can tell its
    // own answer and code from the others'.
    constexpr int kCallers = 4;
    for (int i = 0; i < kCallers; ++i) {
        handleReader->core().scriptAnswer(static_cast<uint8_t>(0x70 + i),
                                          static_cast<uint8_t>(i + 1),
                                          Bytes{static_cast<uint8_t>(i)});
    }
    std::atomic<int> wrongText{0}, wrongCode{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            char cmd[3];
            std::snprintf(cmd, sizeof cmd, "%02X", 0x70 + i);
            char expect[3];
            std::snprintf(expect, sizeof expect, "%02X", i);
            for (int k = 0; k < 25; ++k) {
                if (std::string(SendCommandEx(h, cmd)) != expect) ++wrongText;
                std::this_thread::yield();  // let another caller's command run in between
                if (GetResultCodeEx(h) != i + 1) ++wrongCode;
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(wrongText.load(), 0);
    EXPECT_EQ(wrongCode.load(), 0);
    // A thread that sent nothing on the handle reads the code of the reader's last command.
    EXPECT_GE(GetResultCodeEx(h), 1);
    EXPECT_LE(GetResultCodeEx(h), kCallers);
}

TEST_F(CommandResultsTest, SingleDeviceCallersReadTheirOwnResult) {
    std::string first = SendCommand("7C");
    std::thread other([] { SendCommand("7E"); });
    other.join();
    EXPECT_EQ(first, "42");
    EXPECT_EQ(GetResultCode(), 0) << "the other thread's refusal is its own";
    std::thread reader([] { EXPECT_EQ(GetResultCode(), 2) << "and that thread reads it"; });
    reader.join();
}

TEST_F(CommandResultsTest, CommandsWaitingForAClosingHandleGiveUp) {
    handleReader->core().setBusyPolls(5);
    std::string slowText = "unset", queuedText = "unset";
    std::thread slow([&] { slowText = SendCommandEx(h, "030a:00"); });
    ASSERT_TRUE(extendedCommandArrived(*handleReader));
    std::thread queued([&] { queuedText = SendCommandEx(h, "7C"); });
    // Nothing shows that a caller waits for the handle: the second command is given time to
    // queue up behind the running one (the close is right either way; this case tests more).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CloseDeviceEx(h);
    h = 0;
    slow.join();
    queued.join();
    // Closing ends the running command at once, as a loss of the reader would.
    EXPECT_EQ(slowText, "") << "the running command was not ended by the close";
    EXPECT_EQ(queuedText, "") << "the queued one was not sent to a closing reader";
    for (const auto& r : handleReader->core().commands()) EXPECT_NE(r.code, 0x7C);
}

TEST(StrixErrorTexts, EveryResultCodeOfTheLibraryHasItsText) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "no error"},
        {1, "device timeout"},
        {5, "device not open"},
        {6, "invalid parameters"},
        {13, "buffer too small"},
        {15, "busy with a prior command"},
        {17, "bad communication"},
        {255, "unknown error"},
        // Codes of the message-schema library only, and values that are no code.
        {18, "unknown result code"},
        {128, "unknown result code"},
        {129, "unknown result code"},
        {-5, "unknown result code"},
        {1000, "unknown result code"},
    };
    for (const auto& c : cases) EXPECT_STREQ(GetErrorText(c.code), c.text) << c.code;
}

}  // namespace
