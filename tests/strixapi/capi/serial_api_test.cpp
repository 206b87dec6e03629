// The C API with readers on serial lines (pseudo-terminals) in each line format.
#include <unistd.h>

#include <thread>

#include "ErrorCodes.h"
#include "SerialSwipeReader.h"
#include "capi_fixture.h"

namespace {

using sim::swipe::LineFormat;
using sim::swipe::SerialSwipeReader;

// Same adapter pattern as Swipes: static callbacks cast the context pointer back to Events and
// file their text under a channel. Error texts have a channel of their own.
struct Events {
    Collector c;
    static void onCard(unsigned long, void* o, const char* t) {
        static_cast<Events*>(o)->c.add("card", t);
    }
    static void onNotif(unsigned long, void* o, unsigned int id, const char* hex) {
        static_cast<Events*>(o)->c.add("notif", std::to_string(id) + ":" + hex);
    }
    static void onState(unsigned long, void* o, long s) {
        static_cast<Events*>(o)->c.add("state", std::to_string(s));
    }
    static void onError(unsigned long, void* o, const char* t) {
        static_cast<Events*>(o)->c.add("error", t);
    }
};

// The string is built from a byte range, not from a C string, so zero bytes survive. For example,
// 300 bytes that start with 150 zeros still give 600 hex characters.
std::string hexBytes(const std::vector<uint8_t>& b) {
    return hexOfText(std::string(b.begin(), b.end()));
}

// Parameterized fixture: each TEST_P runs once for every LineFormat listed in
// INSTANTIATE_TEST_SUITE_P below.
class SerialApi : public SwipeApiTest, public ::testing::WithParamInterface<LineFormat> {};

TEST_P(SerialApi, CommandsAndExtendedAnswers) {
    // The reader sits on a pseudo-terminal, and its connectionString is the name handed to
    // OpenDeviceEx.
    SerialSwipeReader reader(sim::swipe::swipeModel(0x0019), "B4444444444444DD", GetParam());
    unsigned long h = OpenDeviceEx(reader.connectionString().c_str());
    ASSERT_NE(h, 0u);
    // Serial readers report product id 0 through the handle API.
    EXPECT_EQ(GetProductIDEx(h), 0) << "no model row for serial readers";
    EXPECT_EQ(std::string(SendCommandEx(h, "0003")), hexOfText("B4444444444444DD"));
    // A key record of 196 bytes: several answer chunks, one of its bytes is 0x0D.
    std::string key = SendCommandEx(h, "030a:00");
    // 196 bytes give 392 hex characters. The full length in every format shows that no chunk was
    // cut short at its 0x0D byte.
    EXPECT_EQ(key.size(), 2u * 196) << sim::swipe::lineFormatName(GetParam());
    EXPECT_EQ(key.substr(0, 16), "9F0605A000000003");
    // The extended answer leaves result code 0 on the handle.
    EXPECT_EQ(GetResultCodeEx(h), 0);
    CloseDeviceEx(h);
}

// The name generator gives each instance its format name as the test-name suffix.
INSTANTIATE_TEST_SUITE_P(AllFormats, SerialApi,
                         ::testing::Values(LineFormat::None, LineFormat::Legacy, LineFormat::Brevo,
                                           LineFormat::Slip),
                         [](const auto& info) { return sim::swipe::lineFormatName(info.param); });

TEST_F(SwipeApiTest, SerialNotificationsInChunksPerFormat) {
    struct Case {
        LineFormat format;
        bool rle;
    };
    // The run of 150 zeros gives the RLE case something to compress. Past 255 the cast wraps, so
    // the tail runs from 150 to 255 and then from 0 to 43.
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i < 150 ? 0 : i);
    // SLIP is tried with and without RLE, and Brevo without it.
    for (auto c : {Case{LineFormat::Slip, false}, Case{LineFormat::Slip, true},
                   Case{LineFormat::Brevo, false}}) {
        SerialSwipeReader reader(sim::swipe::swipeModel(0x0019), "B4444444444444DD", c.format);
        reader.setRle(c.rle);
        unsigned long h = OpenDeviceEx(reader.connectionString().c_str());
        ASSERT_NE(h, 0u);
        Events e;
        OnNotificationDataEx(h, &Events::onNotif, &e);
        OnErrorEx(h, &Events::onError, &e);
        // Id 0x0300 appears as 768 in the expected text because the callback writes the id in
        // decimal.
        reader.core().notify(0x0300, data);
        // An empty notification travels as a chunk without data, which a serial line does not
        // allow: it is reported, not delivered.
        reader.core().notify(0x0301, {});
        // A notification after the empty one must still arrive, showing that the rejected one did
        // not stall the line.
        reader.core().notify(0x0302, {0x01});
        EXPECT_TRUE(e.c.waitForText("notif", "768:" + hexBytes(data)))
            << sim::swipe::lineFormatName(c.format) << " rle " << c.rle;
        EXPECT_TRUE(e.c.waitForText("error", "Invalid notification package data length!"));
        EXPECT_TRUE(e.c.waitForText("notif", "770:01"));
        // Id 0x0301 (769) must never be delivered, not even with empty data.
        for (const auto& n : e.c.of("notif")) EXPECT_NE(n, "769:");
        CloseDeviceEx(h);
    }
}

TEST_F(SwipeApiTest, SerialSlipFramesSplitAndBackToBack) {
    SerialSwipeReader reader(sim::swipe::swipeModel(0x0019), "B4444444444444DD", LineFormat::Slip);
    unsigned long h = OpenDeviceEx(reader.connectionString().c_str());
    ASSERT_NE(h, 0u);
    Events e;
    OnNotificationDataEx(h, &Events::onNotif, &e);
    // Builds a chunk of four big-endian 16-bit fields (data length, 0, id, data length) followed
    // by the data, then wraps it with slipMessage and slipFrame. For id 0x0501 and data C0 01 the
    // chunk is 00 02 00 00 05 01 00 02 C0 01.
    auto frame = [](uint16_t id, const std::vector<uint8_t>& d) {
        std::vector<uint8_t> chunk;
        chunk.reserve(8 + d.size());
        for (uint16_t v :
             {static_cast<uint16_t>(d.size()), uint16_t{0}, id, static_cast<uint16_t>(d.size())}) {
            chunk.push_back(static_cast<uint8_t>(v >> 8));
            chunk.push_back(static_cast<uint8_t>(v & 0xFF));
        }
        chunk.insert(chunk.end(), d.begin(), d.end());
        return sim::swipe::slipFrame(sim::swipe::slipMessage(2, chunk.size(), chunk));
    };
    // Two frames in one write.
    auto both = frame(0x0501, {0xC0, 0x01});
    auto second = frame(0x0502, {0xDB, 0x02});
    both.insert(both.end(), second.begin(), second.end());
    reader.writeRaw(both);
    // One frame a byte at a time.
    for (uint8_t b : frame(0x0503, {0x11, 0x22, 0x33})) {
        reader.writeRaw({b});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A frame whose length field lies, then a good one: only the good one arrives.
    auto bad = sim::swipe::slipFrame(sim::swipe::slipMessage(2, 40, {0, 1, 0, 0, 5, 4, 0, 1, 9}));
    reader.writeRaw(bad);
    // The good frame right after the bad one must still be parsed, so the parser has to find its
    // footing again at the next frame.
    reader.writeRaw(frame(0x0505, {0x55}));
    EXPECT_TRUE(e.c.waitForText("notif", std::to_string(0x0501) + ":C001"));
    EXPECT_TRUE(e.c.waitForText("notif", std::to_string(0x0502) + ":DB02"));
    EXPECT_TRUE(e.c.waitForText("notif", std::to_string(0x0503) + ":112233"));
    EXPECT_TRUE(e.c.waitForText("notif", std::to_string(0x0505) + ":55"));
    // Exactly four texts: the frame with the false length delivered nothing.
    EXPECT_EQ(e.c.of("notif").size(), 4u);
    CloseDeviceEx(h);
}

TEST_F(SwipeApiTest, SerialSwipesReachTheCardCallback) {
    for (LineFormat f : {LineFormat::Slip, LineFormat::Legacy}) {
        SerialSwipeReader reader(sim::swipe::swipeModel(0x0019), "B4444444444444DD", f);
        unsigned long h = OpenDeviceEx(reader.connectionString().c_str());
        ASSERT_NE(h, 0u);
        Events e;
        OnDataReceivedEx(h, &Events::onCard, &e);
        reader.swipe(sim::swipe::isoMastercardCard());
        ASSERT_TRUE(e.c.waitFor("card", 1)) << sim::swipe::lineFormatName(f);
        VLMSRDATA r;
        ASSERT_EQ(GetCardDataStructureEx(h, &r), 0);
        // The structure getter is filled the same way for SLIP and Legacy lines.
        EXPECT_STREQ(r.m_szPAN, "5454545454545454") << sim::swipe::lineFormatName(f);
        EXPECT_STREQ(r.m_szLastName, "CARDHOLDER");
        EXPECT_STREQ(r.m_szYear, "27");
        CloseDeviceEx(h);
    }
}

// Two SLIP readers send at the same time from two threads, 20 notifications of 120 bytes each.
// Each collector must hold only its own reader's bytes, so the parsing state of the two lines is
// kept apart.
TEST_F(SwipeApiTest, TwoSerialReadersOfOneFormatStaySeparate) {
    SerialSwipeReader a(sim::swipe::swipeModel(0x0019), "AAAAAAAAAAAAAAAA", LineFormat::Slip);
    SerialSwipeReader b(sim::swipe::swipeModel(0x0019), "BBBBBBBBBBBBBBBB", LineFormat::Slip);
    unsigned long ha = OpenDeviceEx(a.connectionString().c_str());
    unsigned long hb = OpenDeviceEx(b.connectionString().c_str());
    ASSERT_TRUE(ha && hb);
    Events ea, eb;
    OnNotificationDataEx(ha, &Events::onNotif, &ea);
    OnNotificationDataEx(hb, &Events::onNotif, &eb);
    std::thread ta([&] {
        for (int i = 0; i < 20; ++i) a.core().notify(0x0300, std::vector<uint8_t>(120, 0xAA));
    });
    std::thread tb([&] {
        for (int i = 0; i < 20; ++i) b.core().notify(0x0300, std::vector<uint8_t>(120, 0xBB));
    });
    ta.join();
    tb.join();
    // Delivery is asynchronous and may lag behind the sending threads, so the test waits for the
    // count.
    ASSERT_TRUE(ea.c.waitFor("notif", 20));
    ASSERT_TRUE(eb.c.waitFor("notif", 20));
    // Each expected text is "768:" followed by 240 hex characters.
    std::string wantA = "768:", wantB = "768:";
    for (int i = 0; i < 120; ++i) {
        wantA += "AA";
        wantB += "BB";
    }
    for (const auto& t : ea.c.of("notif")) EXPECT_EQ(t, wantA);
    for (const auto& t : eb.c.of("notif")) EXPECT_EQ(t, wantB);
    CloseDeviceEx(ha);
    CloseDeviceEx(hb);
}

TEST_F(SwipeApiTest, SerialTimeoutAndHangup) {
    SerialSwipeReader reader(sim::swipe::swipeModel(0x0019), "B4444444444444DD", LineFormat::Slip);
    unsigned long h = OpenDeviceEx(reader.connectionString().c_str());
    ASSERT_NE(h, 0u);
    // The reader stops answering, so the command can only end by timing out. The 300 ms limit
    // keeps that wait short.
    reader.setAnswering(false);
    SetCommandTimeout(300);
    EXPECT_STREQ(SendCommandEx(h, "0003"), "");
    EXPECT_EQ(GetResultCodeEx(h), ERROR_DEVICE_TIMEOUT);
    // SetCommandTimeout takes no handle, so the limit is set to 10000 instead of being left at 300
    // for what follows.
    SetCommandTimeout(10000);
    Events e;
    OnDeviceConnectionStateChangedEx(h, &Events::onState, &e);
    // A hang-up of the pseudo-terminal is reported as state 0.
    reader.unplug();
    ASSERT_TRUE(e.c.waitFor("state", 1));
    EXPECT_EQ(e.c.of("state")[0], "0");
    CloseDeviceEx(h);
}

}  // namespace
