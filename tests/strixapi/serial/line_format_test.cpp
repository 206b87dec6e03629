// Stream decoders of the serial line formats: frame cutting, run-length decoding and the four
// filters' input and output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FormatFilter.h"
#include "FrameFIFO.h"
#include "HexText.h"
#include "RLE.h"
#include "SwipeLine.h"

namespace {

using testsupport::hexOf;
using testsupport::hexOfText;

// One FilterInput result: the return value, plus channel and payload only when the result is
// positive; otherwise -1 and "".
struct Delivery {
    int result;
    int channel;
    std::string payload;
};

// Feeds each piece, then drains with "" until nothing more comes; records every delivery.
std::vector<Delivery> run(FormatFilter& f, const std::vector<std::string>& hexPieces) {
    std::vector<Delivery> out;
    for (const auto& piece : hexPieces) {
        std::string in = piece;
        // The first call gets the piece and later calls get "", so frames still queued in the
        // filter come out; a negative result ends the piece, while 0 is recorded as a delivery.
        for (;;) {
            std::string name, payload;
            int channel = -1;
            int n = f.FilterInput(in, name, channel, payload);
            // Cleared so the same piece is not fed to the filter twice.
            in.clear();
            if (n < 0) break;
            out.push_back({n, n > 0 ? channel : -1, n > 0 ? payload : ""});
        }
    }
    return out;
}

// FrameFIFO cuts frames at the stop marker; with a start marker, bytes before it are dropped and
// each frame needs its own opening marker. In C0 a C0 C0 b C0, the closing C0 of "a" does not open
// "b", and a bare C0 C0 pair is an empty frame.
TEST(FrameFifo, CutsFramesBetweenMarkers) {
    struct Case {
        const char* what;
        std::string stop, start;
        std::vector<std::string> pieces;
        std::vector<std::string> frames;
    };
    const std::vector<Case> cases = {
        {"line in one piece", "\r", "", {"0100\r"}, {"0100"}},
        {"line split over three pieces", "\r", "", {"01", "0", "0\r"}, {"0100"}},
        {"two lines back to back", "\r", "", {"AB\rCD\r"}, {"AB", "CD"}},
        {"incomplete line stays queued", "\r", "", {"AB"}, {}},
        {"slip frames back to back",
         "\xC0",
         "\xC0",
         {"\xC0"
          "a\xC0\xC0"
          "b\xC0"},
         {"a", "b"}},
        {"garbage before a slip frame is dropped",
         "\xC0",
         "\xC0",
         {"xy\xC0"
          "a\xC0"},
         {"a"}},
        {"empty frame is a frame",
         "\xC0",
         "\xC0",
         {"\xC0\xC0\xC0"
          "b\xC0"},
         {"", "b"}},
    };
    for (const auto& c : cases) {
        FrameFIFO fifo(c.stop, c.start);
        std::vector<std::string> got;
        for (const auto& p : c.pieces) {
            fifo.add(p);
            std::string f;
            while (fifo.nextFrame(f)) got.push_back(f);
        }
        EXPECT_EQ(got, c.frames) << c.what;
    }
}

TEST(Rle, DecodesRunsAndRejectsBadCoding) {
    struct Case {
        const char* what;
        std::string in;
        size_t capacity;
        bool ok;
        std::string out;
    };
    // Two equal bytes followed by a count byte decode to a run of that many bytes in total:
    // "xx\x05y" gives five x then y. A pair with no count byte fails, and so does a run longer
    // than the capacity (255 against 100); a run exactly equal to the capacity is accepted.
    const std::vector<Case> cases = {
        {"literal bytes", "abc", 16, true, "abc"},
        {"run of five", std::string("xx\x05y"), 16, true, "xxxxxy"},
        {"run of zero bytes", std::string("\0\0\x03", 3), 16, true, std::string(3, '\0')},
        {"pair at the end without count", "abb", 16, false, ""},
        {"output past the buffer", std::string("zz\xFF"), 100, false, ""},
        {"output exactly fills the buffer", std::string("zz\x04"), 4, true, "zzzz"},
    };
    for (const auto& c : cases) {
        // The capacity given to the constructor bounds the decoded size.
        RLE rle(c.capacity);
        std::string out;
        EXPECT_EQ(rle.decode(c.in, out), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.what;
        }
    }
    // The simulated reader's encoder and the decoder agree on long runs and escapes alike.
    std::vector<uint8_t> plain(700, 0);
    // Among 700 zeros, the run between 0xC0 and 7 is 496 bytes, more than one count byte can hold;
    // 4096 leaves room for all 700 decoded bytes.
    plain[3] = 0xC0;
    plain[500] = 7;
    auto enc = sim::swipe::rleEncode(plain);
    std::string decoded;
    ASSERT_TRUE(RLE(4096).decode(std::string(enc.begin(), enc.end()), decoded));
    EXPECT_EQ(decoded, std::string(plain.begin(), plain.end()));
}

// FilterOutput takes the command as hex and writes the line bytes as hex. NONE sends the hex text
// as ASCII, LEGACY adds 0D, BREVO sends raw bytes plus 0D, and SLIP sends C0, a kind byte 05, a
// 16-bit length and the data, then C0. C0 and DB in the data become DB DC and DB DD, while the
// length still counts 2 unescaped bytes.
TEST(FormatFilters, OutputBytesPerFormat) {
    struct Case {
        const char* format;
        std::string command;
        std::string bytes;  // hex of what goes on the line
    };
    const std::vector<Case> cases = {
        {"NONE", "000103", "303030313033"},     {"LEGACY", "000103", "3030303130330D"},
        {"BREVO", "000103", "0001030D"},        {"SLIP", "000103", "C0050003000103C0"},
        {"SLIP", "C0DB", "C0050002DBDCDBDDC0"},
    };
    for (const auto& c : cases) {
        auto f = FormatFilter::GetFilter(c.format);
        std::string name, hex;
        int channel = 0;
        int n = f->FilterOutput(c.command, name, channel, hex);
        EXPECT_EQ(hex, c.bytes) << c.format << " " << c.command;
        // The return value is the number of bytes on the line, half the hex length.
        EXPECT_EQ(n, static_cast<int>(c.bytes.size() / 2)) << c.format;
    }
    // Format names are matched exactly, so lowercase "slip" throws as an unknown name does.
    EXPECT_THROW(FormatFilter::GetFilter("slip"), std::invalid_argument);
    EXPECT_THROW(FormatFilter::GetFilter("V5"), std::invalid_argument);
}

TEST(FormatFilters, InputFramesPerFormat) {
    using sim::swipe::rleEncode;
    using sim::swipe::slipFrame;
    using sim::swipe::slipMessage;
    // The chunk holds C0, DB and 0D, the bytes SLIP escapes and the byte that ends Brevo and
    // legacy lines, so each format must carry them through unchanged.
    const std::vector<uint8_t> chunk = {0x00, 0x03, 0x00, 0x00, 0x03, 0x01,
                                        0x00, 0x03, 0xC0, 0xDB, 0x0D};
    auto slipNotif = hexOf(slipFrame(slipMessage(2, chunk.size(), chunk)));
    auto slipNotifRle = hexOf(slipFrame(slipMessage(3, chunk.size(), rleEncode(chunk))));
    // The declared length is one more than the bytes present.
    auto slipBadLength = hexOf(slipFrame(slipMessage(2, chunk.size() + 1, chunk)));
    auto slipResponse = hexOf(slipFrame(slipMessage(4, 3, {0x00, 0x01, 0x41})));
    // The expected payload keeps the status and length but drops the kind byte 04; the 0D inside
    // the data does not cut the line short.
    std::string brevoResp =
        "04"
        "0003"
        "0D0A0B"
        "0D";  // status 0, 3 data bytes, one is 0x0D
    // A Brevo notification is kind 02, the chunk and 0D; the payload comes out without the kind
    // byte, although the chunk itself ends in 0D.
    std::string brevoNotif = "02" + hexOf(chunk) + "0D";
    struct Case {
        const char* what;
        const char* format;
        std::vector<std::string> pieces;
        std::vector<Delivery> expect;
    };
    const std::string chunkHex = hexOf(chunk);
    // Responses arrive on channel 2, notifications on 3 and legacy track lines on 17. The result
    // is the payload's byte count: 12 for the 12-character track text, and 0 with nothing
    // delivered for a SLIP length mismatch.
    const std::vector<Case> cases = {
        {"none: any bytes are a response", "NONE", {"000141"}, {{3, 2, "000141"}}},
        {"legacy: hex line is a response",
         "LEGACY",
         {hexOfText(std::string("000141\r"))},
         {{3, 2, "000141"}}},
        {"legacy: track line is card data",
         "LEGACY",
         {hexOfText(std::string("%B41^X/Y^25?\r"))},
         {{12, 17, hexOfText(std::string("%B41^X/Y^25?"))}}},
        {"legacy: line split over pieces",
         "LEGACY",
         {hexOfText(std::string("00")), hexOfText(std::string("00\r"))},
         {{2, 2, "0000"}}},
        {"brevo: response with a 0x0D data byte", "BREVO", {brevoResp}, {{5, 2, "00030D0A0B"}}},
        {"brevo: notification without its kind byte",
         "BREVO",
         {brevoNotif},
         {{static_cast<int>(chunk.size()), 3, chunkHex}}},
        {"brevo: two lines in one read",
         "BREVO",
         {brevoResp + brevoNotif},
         {{5, 2, "00030D0A0B"}, {static_cast<int>(chunk.size()), 3, chunkHex}}},
        {"slip: escapes restored",
         "SLIP",
         {slipNotif},
         {{static_cast<int>(chunk.size()), 3, chunkHex}}},
        {"slip: run-length coded notification has the plain shape",
         "SLIP",
         {slipNotifRle},
         {{static_cast<int>(chunk.size()), 3, chunkHex}}},
        {"slip: length mismatch delivers nothing", "SLIP", {slipBadLength}, {{0, -1, ""}}},
        {"slip: back-to-back frames in one read",
         "SLIP",
         {slipResponse + slipNotif},
         {{3, 2, "000141"}, {static_cast<int>(chunk.size()), 3, chunkHex}}},
        {"slip: frame split mid-escape",
         "SLIP",
         {slipNotif.substr(0, 18), slipNotif.substr(18, 2), slipNotif.substr(20)},
         {{static_cast<int>(chunk.size()), 3, chunkHex}}},
    };
    for (const auto& c : cases) {
        auto f = FormatFilter::GetFilter(c.format);
        auto got = run(*f, c.pieces);
        // ASSERT so the loop below never indexes past the expected list.
        ASSERT_EQ(got.size(), c.expect.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].result, c.expect[i].result) << c.what << " #" << i;
            EXPECT_EQ(got[i].channel, c.expect[i].channel) << c.what << " #" << i;
            EXPECT_EQ(got[i].payload, c.expect[i].payload) << c.what << " #" << i;
        }
    }
}

// Two filters of the same format each keep their own buffer: the first 3 bytes (6 hex characters)
// of each frame deliver nothing, and each second half completes only its own frame.
TEST(FormatFilters, EachFilterKeepsItsOwnPartialFrame) {
    // Two lines interleaved piece by piece: with a shared queue the halves would mix.
    auto a = FormatFilter::GetFilter("SLIP");
    auto b = FormatFilter::GetFilter("SLIP");
    auto fa = hexOf(sim::swipe::slipFrame(sim::swipe::slipMessage(4, 2, {0x00, 0xAA})));
    auto fb = hexOf(sim::swipe::slipFrame(sim::swipe::slipMessage(4, 2, {0x00, 0xBB})));
    auto half = [](const std::string& s, bool first) {
        return first ? s.substr(0, 6) : s.substr(6);
    };
    EXPECT_TRUE(run(*a, {half(fa, true)}).empty());
    EXPECT_TRUE(run(*b, {half(fb, true)}).empty());
    auto ra = run(*a, {half(fa, false)});
    auto rb = run(*b, {half(fb, false)});
    ASSERT_EQ(ra.size(), 1u);
    ASSERT_EQ(rb.size(), 1u);
    EXPECT_EQ(ra[0].payload, "00AA");
    EXPECT_EQ(rb[0].payload, "00BB");
}

}  // namespace
