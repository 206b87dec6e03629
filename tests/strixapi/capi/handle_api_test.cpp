// Handle-based C API against simulated swipe readers on the HID stand-in.
#include <atomic>
#include <cstring>
#include <thread>

#include "ErrorCodes.h"
#include "WaitUntil.h"
#include "capi_fixture.h"

namespace {

using sim::swipe::CommandRecord;

// Two readers with different product ids and serial numbers are attached. The device list joins
// their connection strings with commas, with no comma at the end, and the exported g_deviceList
// holds the same text.
TEST_F(SwipeApiTest, TwoReadersOpenIndependentlyAndANameOpensOnce) {
    auto a = attach(0x0019, "B1111111111111AA");
    auto b = attach(0x001E, "B2222222222222BB");
    std::string list = GetDeviceList();
    EXPECT_EQ(list, "HID://B1111111111111AA,HID://B2222222222222BB");
    EXPECT_STREQ(g_deviceList, list.c_str());

    unsigned long ha = OpenDeviceEx("HID://B1111111111111AA");
    unsigned long hb = OpenDeviceEx("HID://B2222222222222BB");
    ASSERT_NE(ha, 0u);
    ASSERT_NE(hb, 0u);
    EXPECT_NE(ha, hb);
    // A name already held by an open handle is refused with handle 0, so two handles never share
    // one reader.
    EXPECT_EQ(OpenDeviceEx("HID://B1111111111111AA"), 0u) << "second open of the same name";
    EXPECT_EQ(GetProductIDEx(ha), 0x0019);
    EXPECT_EQ(GetProductIDEx(hb), 0x001E);
    EXPECT_EQ(IsDeviceConnectedEx(ha), 1);
    // Command 0x00 with data 0x03 answers with the reader's serial number as hex of its
    // characters, so each handle is shown to reach its own reader.
    EXPECT_EQ(std::string(SendCommandEx(ha, "0003")), hexOfText("B1111111111111AA"));
    EXPECT_EQ(std::string(SendCommandEx(hb, "0003")), hexOfText("B2222222222222BB"));
    // Each reader saw the start-up command and its own query only.
    auto codes = [](const std::vector<CommandRecord>& log) {
        std::vector<int> c;
        for (const auto& r : log) c.push_back(r.code);
        return c;
    };
    // The start-up command 0x48 is logged ahead of the test's 0x00 query. Neither reader logs a
    // command sent through the other handle.
    EXPECT_EQ(codes(a->core().commands()), (std::vector<int>{0x48, 0x00}));
    EXPECT_EQ(codes(b->core().commands()), (std::vector<int>{0x48, 0x00}));

    CloseDeviceEx(ha);
    // After the close, ha still holds its old value, and calls on it must not reach the reader.
    EXPECT_EQ(IsDeviceConnectedEx(ha), 0) << "a closed handle answers like handle 0";
    EXPECT_STREQ(SendCommandEx(ha, "0003"), "");
    // Closing frees the name for a new open. The new handle's value is not compared with ha.
    unsigned long again = OpenDeviceEx("HID://B1111111111111AA");
    EXPECT_NE(again, 0u) << "the name opens again once closed";
    CloseDeviceEx(again);
    CloseDeviceEx(hb);
    // Handle 0 everywhere.
    EXPECT_EQ(IsDeviceConnectedEx(0), 0);
    EXPECT_EQ(GetProductIDEx(0), 0);
    EXPECT_STREQ(SendCommandEx(0, "0003"), "");
    // With handle 0, the structure getter reports ERROR_INVALID_PARAMETERS while the text getters
    // give empty strings. SendDataEx returns 0 here as it does on success, so its return value
    // cannot tell the two apart.
    VLMSRDATA r;
    EXPECT_EQ(GetCardDataStructureEx(0, &r), ERROR_INVALID_PARAMETERS);
    EXPECT_STREQ(GetCardDataEx(0), "");
    EXPECT_EQ(SendDataEx(0, "000103"), 0);
    // Closing handle 0 is allowed. The test only needs the call to return.
    CloseDeviceEx(0);
}

TEST_F(SwipeApiTest, OpenWithoutNameTakesTheFirstListedReaderAndUnknownModelsFail) {
    // With nothing attached, an empty name finds no reader and gives 0.
    EXPECT_EQ(OpenDeviceEx(""), 0u) << "nothing attached";
    attach(0x0001, "");  // no serial number: listed by its path
    std::string list = GetDeviceList();
    ASSERT_EQ(list.rfind("HID://", 0), 0u);
    // A null name opens the first listed reader, as an empty name does.
    unsigned long h = OpenDeviceEx(nullptr);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(GetProductIDEx(h), 0x0001);
    CloseDeviceEx(h);
    EXPECT_EQ(OpenDeviceEx("HID://NOSUCHREADER"), 0u);
}

// Adapters with the handle API's callback signatures. The void* given at registration is cast back
// to Swipes, and each callback files its text in the collector under its own channel name, where
// tests wait for it. The handle argument is ignored.
struct Swipes {
    Collector c;
    static void onCard(unsigned long, void* obj, const char* text) {
        static_cast<Swipes*>(obj)->c.add("card", text);
    }
    static void onState(unsigned long, void* obj, long state) {
        static_cast<Swipes*>(obj)->c.add("state", std::to_string(state));
    }
    static void onNotif(unsigned long, void* obj, unsigned int id, const char* hex) {
        // Notification texts take the form "<decimal id>:<hex data>".
        static_cast<Swipes*>(obj)->c.add("notif", std::to_string(id) + ":" + hex);
    }
    static void onResponse(unsigned long, void* obj, const char* text) {
        static_cast<Swipes*>(obj)->c.add("response", text);
    }
};

TEST_F(SwipeApiTest, SwipeReachesTheHandleCallbackAndRecord) {
    auto dev = attach(0x0019, "B1111111111111AA");
    unsigned long h = OpenDeviceEx("HID://B1111111111111AA");
    ASSERT_NE(h, 0u);
    Swipes s;
    OnDataReceivedEx(h, &Swipes::onCard, &s);
    dev->swipe(sim::swipe::isoVisaCard());
    ASSERT_TRUE(s.c.waitFor("card", 1));
    std::string line = s.c.of("card")[0];
    // The callback's text and GetCardDataEx return the same card line.
    EXPECT_EQ(line, GetCardDataEx(h));
    VLMSRDATA r;
    ASSERT_EQ(GetCardDataStructureEx(h, &r), 0);
    EXPECT_STREQ(r.m_szPAN, "4111********1111");
    EXPECT_STREQ(r.m_szMonth, "12");
    EXPECT_STREQ(r.m_szYear, "25");
    EXPECT_STREQ(r.m_szLastName, "TESTER");
    EXPECT_EQ(r.m_dwReaderID, 0x0019);
    EXPECT_EQ(r.m_dwBatteryLevel, 85);
    EXPECT_STREQ(r.m_szDeviceSerialNumber, "B1111111111111AA");
    // 72 is 69 rounded up to whole 8-byte blocks (9 × 8). The track is stored as hex, two
    // characters per byte, so its text is 144 characters long.
    EXPECT_EQ(r.m_dwTrack1Length, 72);  // 69 characters encrypted in 8-byte blocks
    EXPECT_EQ(std::strlen(r.m_szTrack1Data), 144u);
    // The card line carries the masked account number, never the clear one.
    EXPECT_EQ(line.find("4111111111111111"), std::string::npos);
    EXPECT_NE(line.find("4111********1111"), std::string::npos);
    // After the clear, the structure getter still returns 0 but the fields are empty, so callers
    // must test the fields rather than the return code.
    ClearCardDataEx(h);
    ASSERT_EQ(GetCardDataStructureEx(h, &r), 0);
    EXPECT_STREQ(r.m_szPAN, "");
    CloseDeviceEx(h);
}

TEST_F(SwipeApiTest, UnplugGivesOneDisconnectedCallback) {
    auto dev = attach(0x001D, "B3333333333333CC");
    unsigned long h = OpenDeviceEx("HID://B3333333333333CC");
    ASSERT_NE(h, 0u);
    Swipes s;
    // The callback is registered before the unplug, or the state change would go unseen.
    OnDeviceConnectionStateChangedEx(h, &Swipes::onState, &s);
    dev->unplug();
    ASSERT_TRUE(s.c.waitFor("state", 1));
    // An unplugged reader sends nothing that could mark the end of its reports: a second
    // disconnect report is given a short time to come.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // State 0 is the disconnected state, and it is reported exactly once.
    EXPECT_EQ(s.c.of("state"), std::vector<std::string>{"0"});
    // A command on the handle of an unplugged reader returns empty text.
    EXPECT_STREQ(SendCommandEx(h, "0003"), "");
    CloseDeviceEx(h);
    EXPECT_EQ(s.c.of("state").size(), 1u) << "closing makes no callback";
}

// The text is a command byte, a length byte, then that many data bytes, all in hex. "01026041" is
// command 0x01, length 2, data 60 41. Extra characters are dropped. A half byte ("0102604"), a
// length with no data behind it ("0101") or non-hex digits send nothing at all.
TEST_F(SwipeApiTest, SendCommandWithLengthExChecksTheLengthByte) {
    auto dev = attach(0x0019, "B1111111111111AA");
    unsigned long h = OpenDeviceEx("HID://B1111111111111AA");
    ASSERT_NE(h, 0u);
    struct Case {
        const char* text;
        bool sent;
        std::vector<uint8_t> data;  // of the set-property command 0x01
    };
    const std::vector<Case> cases = {
        {"01026041", true, {0x60, 0x41}},
        {"0102604142", true, {0x60, 0x41}},  // characters past the length are not sent
        {"0102604", false, {}},
        {"0101", false, {}},
        {"01zz6041", false, {}},
    };
    for (const auto& c : cases) {
        // The log is cleared for each case so that only this case's command is checked.
        dev->core().clearCommands();
        SendCommandWithLengthEx(h, c.text);
        auto log = dev->core().commands();
        if (c.sent) {
            ASSERT_EQ(log.size(), 1u) << c.text;
            EXPECT_EQ(log[0].code, 0x01) << c.text;
            EXPECT_EQ(log[0].data, c.data) << c.text;
        } else {
            EXPECT_TRUE(log.empty()) << c.text;
        }
    }
    CloseDeviceEx(h);
}

TEST_F(SwipeApiTest, SendDataExAnswersThroughTheResponseCallback) {
    auto dev = attach(0x0019, "B1111111111111AA");
    unsigned long h = OpenDeviceEx("HID://B1111111111111AA");
    ASSERT_NE(h, 0u);
    Swipes s;
    OnDeviceResponseEx(h, &Swipes::onResponse, &s);
    // The return value is 0 before any answer has come in. The answer reaches the response
    // callback later.
    EXPECT_EQ(SendDataEx(h, "00103"), 0);  // odd length: "000103"
    ASSERT_TRUE(s.c.waitFor("response", 1));
    std::string expect = "0010" + hexOfText("B1111111111111AA");
    // The response callback writes lowercase hex, so the expected text is lowercased to match.
    for (char& ch : expect) ch = static_cast<char>(std::tolower(ch));
    EXPECT_EQ(s.c.of("response")[0], expect);
    auto log = dev->core().commands();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().code, 0x00);
    EXPECT_EQ(log.back().data, std::vector<uint8_t>{0x03});
    CloseDeviceEx(h);
}

TEST_F(SwipeApiTest, NoHandleCallbackRunsAfterCloseDeviceExReturns) {
    auto dev = attach(0x0019, "B1111111111111AA");
    unsigned long h = OpenDeviceEx("HID://B1111111111111AA");
    ASSERT_NE(h, 0u);
    // Counts are taken on both sides of a 150 ms sleep, so a close that meets a running callback
    // shows as started differing from finished.
    struct Slow {
        std::atomic<int> started{0}, finished{0};
        testsupport::Notice running;
        static void onNotif(unsigned long, void* obj, unsigned int, const char*) {
            auto* s = static_cast<Slow*>(obj);
            ++s->started;
            // Set once a callback is inside its sleep, so that the close below is sure to overlap
            // it.
            s->running.set();
            // A slow application: the close below meets this callback running.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            ++s->finished;
        }
    };
    auto slow = std::make_unique<Slow>();
    OnNotificationDataEx(h, &Slow::onNotif, slow.get());
    // Five notifications are queued. Those not yet delivered when the handle closes may be
    // dropped, so only at least one callback is required.
    for (int i = 0; i < 5; ++i) dev->notify(0x0500, {static_cast<uint8_t>(i)});
    ASSERT_TRUE(slow->running.waitFor()) << "no notification callback ran";
    CloseDeviceEx(h);
    // Every callback that started has finished: the object may go now.
    EXPECT_EQ(slow->started.load(), slow->finished.load());
    // Read before the object is freed. The check on it is made only after the late notification
    // below.
    int after = slow->started;
    slow.reset();
    // A report sent after the close and after the context object is gone must reach no callback.
    dev->notify(0x0500, {9});
    // The handle is closed, so nothing can mark that this report was dropped: a short wait gives
    // a wrong callback on the freed object time to run (the sanitizer builds catch it).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(after, 1);
}

// Each thread sends 60 queries on its own handle and keeps every returned pointer. Each text must
// match its reader both when returned and after the loop. So neither a later call nor the other
// thread's calls may overwrite a text that is still held.
TEST_F(SwipeApiTest, ConcurrentCallersGetTheirOwnTexts) {
    attach(0x0019, "AAAAAAAAAAAAAAAA");
    attach(0x0019, "BBBBBBBBBBBBBBBB");
    unsigned long ha = OpenDeviceEx("HID://AAAAAAAAAAAAAAAA");
    unsigned long hb = OpenDeviceEx("HID://BBBBBBBBBBBBBBBB");
    ASSERT_TRUE(ha && hb);
    std::atomic<int> wrong{0};
    // Mismatches are counted in a shared atomic instead of checked inside the threads, and one
    // final check covers both threads.
    auto worker = [&](unsigned long h, const std::string& expect) {
        std::vector<const char*> kept;
        for (int i = 0; i < 60; ++i) {
            const char* t = SendCommandEx(h, "0003");
            kept.push_back(t);
            if (expect != t) ++wrong;
        }
        // The last 99 texts of this thread are all still intact.
        for (const char* t : kept)
            if (expect != t) ++wrong;
    };
    std::thread ta(worker, ha, hexOfText("AAAAAAAAAAAAAAAA"));
    std::thread tb(worker, hb, hexOfText("BBBBBBBBBBBBBBBB"));
    ta.join();
    tb.join();
    EXPECT_EQ(wrong.load(), 0);
    CloseDeviceEx(ha);
    CloseDeviceEx(hb);
}

}  // namespace
