// The serial engine's packet routing: notification chunks with their 2-byte length, short and
// malformed chunks, and card data from the line's card-data channel.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "KestrelSerial.h"
#include "SwipeCard.h"

namespace {

// Delegate that records each callback the engine makes, so a case can count errors, notifications
// and card states after feeding packets; device changes are ignored.
struct Recorder : Cardova_Delegate {
    std::vector<std::string> errors;
    std::vector<std::pair<unsigned short, std::vector<unsigned char>>> notes;
    std::vector<ECardDataStateValues> cards;
    // The message is copied into a std::string, so it must be a null-terminated string that is
    // valid for the length of the call.
    void OnError(Cardova*, int, char* m) override { errors.emplace_back(m); }
    void OnDeviceChange(Cardova*, EDeviceStateValues) override {}
    void OnCardUpdate(Cardova*, ECardDataStateValues s) override { cards.push_back(s); }
    void OnNotification(Cardova*, unsigned short id, const unsigned char* d, int n) override {
        // The n bytes are copied into the record, so the test can check the data after the
        // callback returns.
        notes.push_back({id, std::vector<unsigned char>(d, d + n)});
    }
};

// Builds one notification chunk as the engine reads it: byte 0x02, then chunk length, offset, id
// and total as big-endian 16-bit fields (a 9-byte header), then the data; for example chunk(3, 0,
// 0x300, 3, {1, 2, 3}) gives 02 00 03 00 00 03 00 00 03 01 02 03.
std::vector<unsigned char> chunk(int chunkLen, int offset, int id, int total,
                                 std::vector<unsigned char> data) {
    std::vector<unsigned char> p;
    p.reserve(9 + data.size());
    p.push_back(0x02);
    for (int v : {chunkLen, offset, id, total}) {
        // High byte first, so an offset of 256 becomes 01 00; bits above 16 are lost.
        p.push_back(static_cast<unsigned char>(v >> 8));
        p.push_back(static_cast<unsigned char>(v & 0xFF));
    }
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

TEST(KestrelSerial, NotificationChunks) {
    struct Case {
        const char* what;
        std::vector<std::vector<unsigned char>> packets;
        size_t notes;
        std::vector<unsigned char> data;
        size_t errors;
    };
    std::vector<unsigned char> ten(10, 0x5A), big(300, 0x11);
    // An 8-byte packet is shorter than the header and is dropped without an error; a chunk that
    // declares 20 bytes but carries 10 contributes only the 10 present, and the chunk at offset 10
    // completes the total of 20; a zero-length chunk is an error and drops any pending
    // notification, so a later chunk at offset 2 has nothing to continue and is a second error.
    const std::vector<Case> cases = {
        {"one chunk", {chunk(3, 0, 0x300, 3, {1, 2, 3})}, 1, {1, 2, 3}, 0},
        {"8-byte packet is ignored", {std::vector<unsigned char>(8, 0x02)}, 0, {}, 0},
        {"length 20 with 10 bytes present copies 10",
         {chunk(20, 0, 0x300, 20, ten), chunk(10, 10, 0x300, 20, ten)},
         1,
         std::vector<unsigned char>(20, 0x5A),
         0},
        {"two chunks beyond 256 bytes",
         {chunk(256, 0, 0x303, 300, std::vector<unsigned char>(256, 0x11)),
          chunk(44, 256, 0x303, 300, std::vector<unsigned char>(44, 0x11))},
         1,
         big,
         0},
        // A chunk length of 0 is malformed, whatever the total says.
        {"zero chunk length, total 0", {chunk(0, 0, 0x304, 0, {})}, 0, {}, 1},
        {"zero chunk length", {chunk(0, 0, 0x304, 5, {1, 2, 3, 4, 5})}, 0, {}, 1},
        {"zero chunk length ends a pending notification",
         {chunk(2, 0, 0x300, 4, {1, 2}), chunk(0, 2, 0x300, 4, {}), chunk(2, 2, 0x300, 4, {3, 4})},
         0,
         {},
         2},
        {"second chunk of another message",
         {chunk(2, 0, 0x300, 4, {1, 2}), chunk(2, 2, 0x301, 4, {3, 4})},
         0,
         {},
         1},
    };
    for (const auto& c : cases) {
        // A fresh engine and recorder per case keep one case's half-built notification from being
        // completed by the next case.
        KestrelSerial engine;
        Recorder rec;
        engine.setDelegate(&rec);
        // Each packet is copied by value, so data() gives a mutable buffer for onData; no
        // connection is passed.
        for (auto p : c.packets) engine.onData(nullptr, p.data(), static_cast<int>(p.size()));
        // ASSERT rather than EXPECT, so notes[0] is never read when the count is wrong; only the
        // first notification's bytes are compared.
        ASSERT_EQ(rec.notes.size(), c.notes) << c.what;
        if (c.notes) {
            EXPECT_EQ(rec.notes[0].second, c.data) << c.what;
        }
        EXPECT_EQ(rec.errors.size(), c.errors) << c.what;
        // The recorder is declared after the engine and so is destroyed first; clearing the
        // delegate keeps the engine from holding a pointer to it.
        engine.setDelegate(nullptr);
    }
}

// The card data is given in two forms, the bare track text and a built card report; each must
// raise exactly one STRIX_DATA_READY and yield the same PAN and track 2.
TEST(KestrelSerial, CardDataOfTheLineChannel) {
    auto card = sim::swipe::isoMastercardCard();
    std::string tracks = card.track1 + card.track2;
    auto report = sim::swipe::buildCardReport(card, sim::swipe::swipeModel(0x0001), {}, 0x01);
    // This local hexOf puts a lead byte 0xC0, then two uppercase ASCII hex digits per byte, high
    // nibble first; for example {0x5A} gives C0 '5' 'A'.
    auto hexOf = [](const std::vector<unsigned char>& b) {
        static const char* d = "0123456789ABCDEF";
        std::vector<unsigned char> out{0xC0};
        for (unsigned char v : b) {
            out.push_back(static_cast<unsigned char>(d[v >> 4]));
            out.push_back(static_cast<unsigned char>(d[v & 15]));
        }
        return out;
    };
    for (const auto& packet :
         {hexOf(std::vector<unsigned char>(tracks.begin(), tracks.end())), hexOf(report)}) {
        KestrelSerial engine;
        Recorder rec;
        engine.setDelegate(&rec);
        engine.onData(nullptr, const_cast<unsigned char*>(packet.data()),
                      static_cast<int>(packet.size()));
        ASSERT_EQ(rec.cards, std::vector<ECardDataStateValues>{STRIX_DATA_READY});
        VLMSRDATA r = engine.getCardData();
        EXPECT_STREQ(r.m_szPAN, "5454545454545454");
        EXPECT_STREQ(r.m_szTrack2Data, card.track2.c_str());
        engine.setDelegate(nullptr);
    }
}

}  // namespace
