// The message frame. Built against both library variants (liborbdev's and libtessera's copy).
#include "AsterAPIFrameWork.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>

#include "stdafx.h"

namespace {
using Bytes = std::vector<unsigned char>;
using Params = std::map<int, Bytes>;

#ifdef SDK_TESSERA_VARIANT
constexpr bool kTessera = true;
#else
constexpr bool kTessera = false;
#endif

// Passes only when Parse throws std::runtime_error whose text is exactly "invalid data". A
// successful parse records a failure that shows the input in hex. Any other exception type escapes
// to gtest and fails the test.
void expectInvalidData(const Bytes& in) {
    try {
        AsterAPIFrameWork::Parse(in);
        ADD_FAILURE() << "no error for " << BV2H(in);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid data");
    }
}

// Each frame is parsed, its ID and parameter map are checked, and it is re-serialised to the same
// uppercase hex. Worked trace of the first frame: AA00 is the ID, 81 04 01021F01 is parameter 1
// with four bytes, and 84 02 1F01 is parameter 4 with two bytes.
TEST(FrameParse, WorkedExamples) {
    struct {
        const char* hex;
        unsigned short id;
        Params params;
    } cases[] = {
        {"AA00810401021F0184021F01", 0xAA00, {{1, {0x01, 0x02, 0x1F, 0x01}}, {4, {0x1F, 0x01}}}},
        {"AAFF81040101101084051010810102",
         0xAAFF,
         {{1, {0x01, 0x01, 0x10, 0x10}}, {4, {0x10, 0x10, 0x81, 0x01, 0x02}}}},
        {"1F01", 0x1F01, {}},  // an inner frame without parameters (kept when longer than 2 bytes)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        // Only the "1F01" case has four hex digits, and that is a 2-byte frame, which libtessera's
        // copy rejects.
        if (kTessera && std::string(c.hex).size() == 4) {
            expectInvalidData(H2BV(c.hex));
            continue;
        }
        const AsterAPIFrameWork f = AsterAPIFrameWork::Parse(std::string(c.hex));
        EXPECT_EQ(f.ID(), c.id);
        EXPECT_EQ(f.parameters, c.params);
        // Comparing hex text also checks byte order and the exact length fields, not just the
        // decoded values.
        EXPECT_EQ(BV2H(f.ToBytes()), c.hex);
    }

    // The inner frame of the first example is the command 0x1F01 without parameters.
    const AsterAPIFrameWork outer =
        AsterAPIFrameWork::Parse(std::string("AA00810401021F0184021F01"));
    // isCompatible is asked about the outer frame's ID only; the inner ID 0x1F01 is not checked
    // here.
    EXPECT_TRUE(AsterAPIFrameWork::isCompatible(outer.ID()));
    if (!kTessera) {
        // Parameter 4 holds just the two bytes 1F01, so parsing it as a frame is possible only in
        // the variant that accepts 2-byte frames.
        const AsterAPIFrameWork inner = AsterAPIFrameWork::Parse(outer.GetParameter(4));
        EXPECT_EQ(inner.ID(), 0x1F01);
        EXPECT_TRUE(inner.parameters.empty());
    }
}

// snprintf places the one-byte values 0x12 and 0xE4 into an inner frame, 1803 8101 12 8201 E4.
// That inner frame is eight bytes long, which matches the 08 after tag 84 in the outer frame.
// Parameter 1 of the outer frame, 01021803, repeats the inner ID.
TEST(FrameParse, TemplateCommandCarriesTwoInnerParameters) {
    char hex[64];
    std::snprintf(hex, sizeof hex, "AA00810401021803840818038101%02X8201%02X", 0x12, 0xE4);
    const AsterAPIFrameWork outer = AsterAPIFrameWork::Parse(std::string(hex));
    EXPECT_EQ(outer.GetParameterByTag(0x81), (Bytes{0x01, 0x02, 0x18, 0x03}));
    const AsterAPIFrameWork inner = AsterAPIFrameWork::Parse(outer.GetParameterByTag(0x84));
    EXPECT_EQ(inner.ID(), 0x1803);
    EXPECT_EQ(inner.GetParameter(1), Bytes{0x12});
    EXPECT_EQ(inner.GetParameter(2), Bytes{0xE4});
    EXPECT_EQ(inner.GetAllParameterTags(), (Bytes{0x81, 0x82}));
}

// Empty input, one byte, and the 2-hex-digit text "AA" all throw. Only input that runs out before
// the identifier is complete counts as invalid.
TEST(FrameParse, ShortAndMalformedInput) {
    expectInvalidData({});
    expectInvalidData({0xAA});
    // Exactly 2 bytes: an identifier without parameters, except in libtessera's copy.
    if (kTessera) {
        expectInvalidData({0xAA, 0x00});
    } else {
        const AsterAPIFrameWork f = AsterAPIFrameWork::Parse(Bytes{0xAA, 0x00});
        EXPECT_EQ(f.ID(), 0xAA00);
        EXPECT_TRUE(f.parameters.empty());
    }
    EXPECT_THROW(AsterAPIFrameWork::Parse(std::string("AA")), std::runtime_error);

    // None of these cases throws. Each keeps the parameters read before the fault. Trace for the
    // zero padding case: 8101AA gives parameter 1 = AA, then 00 bytes end the reading, so 8201BB
    // after them is not taken. In the skipped-tags case, 80 is parameter 0, and 9F, 7F, BF and C0
    // have no number, so only A2 (33) is kept.
    struct {
        const char* name;
        const char* hex;
        Params params;
    } cases[] = {
        {"single byte after the identifier", "AA0081", {}},
        {"value cut by the end", "AA0081040102", {}},
        {"later element cut by the end", "AA008102AABB8405111213", {{1, {0xAA, 0xBB}}}},
        {"zero padding", "AA008101AA000000008201BB", {{1, {0xAA}}}},
        {"absurd declared length", "AA00810101848400FFFFFFFF00", {{1, {0x01}}}},
        {"declared length beyond 32 bits", "AA008488FFFFFFFFFFFFFFFF00", {}},
        {"tags without parameter number and parameter 0 are skipped",
         "12348001019F01BBA201CC7F01DDBF01EEC001FF",
         {{33, {0xCC}}}},
        {"parameter 0 alone", "1F018000", {}},
        {"a later element replaces an earlier one", "12348101AA8101BB", {{1, {0xBB}}}},
        {"constructed value is kept whole",
         "1234A405A0038101FF",
         {{35, {0xA0, 0x03, 0x81, 0x01, 0xFF}}}},
    };
    // Input goes in as bytes through H2BV, so the malformed element bodies are tested on the byte
    // overload.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AsterAPIFrameWork f = AsterAPIFrameWork::Parse(H2BV(c.hex));
        EXPECT_EQ(f.parameters, c.params);
    }
}

// Numbers 0 to 30 map to 0x80 + n, and 31 to 61 map to 0xA0 + (n - 31). For example, 35 maps to
// 0xA0 + 4 = 0xA4. Tags 9F and BF fall between the two runs and have no number.
TEST(FrameParameters, NumbersAndTagsMapBothWays) {
    struct {
        int number;
        unsigned char tag;
    } pairs[] = {{0, 0x80},  {1, 0x81},  {4, 0x84},  {30, 0x9E},
                 {31, 0xA0}, {33, 0xA2}, {35, 0xA4}, {61, 0xBE}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.number);
        EXPECT_EQ(AsterAPIFrameWork::PN2Tag(p.number), p.tag);
        EXPECT_EQ(AsterAPIFrameWork::Tag2PN(p.tag), p.number);
    }
    for (int n : {-1, 62, 200}) EXPECT_EQ(AsterAPIFrameWork::PN2Tag(n), 0xFF) << n;
    for (int t : {0x00, 0x7F, 0x9F, 0xBF, 0xC0, 0xFF})
        EXPECT_EQ(AsterAPIFrameWork::Tag2PN(static_cast<unsigned char>(t)), -1) << t;

    // Of the IDs tried, only 0xAA00 and 0xAAFF pass. The near misses differ in either byte.
    for (int id : {0xAA00, 0xAAFF}) EXPECT_TRUE(AsterAPIFrameWork::isCompatible(id)) << id;
    for (int id : {0x0000, 0xAA01, 0xAAFE, 0x00AA, 0xFFAA, 0xFFFF})
        EXPECT_FALSE(AsterAPIFrameWork::isCompatible(id)) << id;
}

// Values may be given as hex text in either case or as bytes. Setting an existing number again
// replaces its value. The expected wire is 1F01, then 81 01 07, then 84 02 0A0B, then A2 00.
TEST(FrameParameters, SetGetAndReplace) {
    AsterAPIFrameWork f(0x1F01);
    f.SetParameter(4, std::string("0102"));
    f.SetParameter(1, Bytes{0x07});
    f.SetParameterByTag(0x84, std::string("0a0b"));  // replaces, hex in either case
    f.SetParameterByTag(0xA2, Bytes{});
    EXPECT_EQ(f.GetParameter(4), (Bytes{0x0A, 0x0B}));
    EXPECT_EQ(f.GetParameterByTag(0x81), Bytes{0x07});
    EXPECT_TRUE(f.GetParameter(2).empty());
    EXPECT_TRUE(f.GetParameterByTag(0x9F).empty());
    EXPECT_EQ(f.GetAllParameterTags(), (Bytes{0x81, 0x84, 0xA2}));
    // An empty parameter is written as its tag and a zero length.
    EXPECT_EQ(BV2H(f.ToBytes()), "1F0181010784020A0BA200");

    // Parameters that have no tag would be written as FF and never read back: refused.
    EXPECT_THROW(f.SetParameter(62, Bytes{1}), std::invalid_argument);
    EXPECT_THROW(f.SetParameter(-1, Bytes{1}), std::invalid_argument);
    EXPECT_THROW(f.SetParameterByTag(0x9F, std::string("01")), std::invalid_argument);
    EXPECT_THROW(f.SetParameterByTag(0x42, Bytes{1}), std::invalid_argument);
    EXPECT_EQ(f.parameters.size(), 3u);

    // Assignment over a frame built with ID 0 must carry over both the ID and the parameter map.
    AsterAPIFrameWork copy(0);
    copy = f;
    EXPECT_EQ(copy.ID(), 0x1F01);
    EXPECT_EQ(copy.parameters, f.parameters);
}

// Lengths up to 127 take one byte. Larger lengths take 0x81, 0x82 or 0x83, followed by that many
// big-endian bytes, using the shortest form that fits. For example, 300 = 0x012C is written 82 01
// 2C. The head is the ID 1234, tag 84 and this field, and Parse must return the value unchanged.
TEST(FrameWrite, LengthFormBoundaries) {
    struct {
        size_t size;
        const char* field;
    } cases[] = {{127, "7F"},     {128, "8180"},   {200, "81C8"},     {255, "81FF"},
                 {256, "820100"}, {300, "82012C"}, {65535, "82FFFF"}, {65536, "83010000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Bytes value(c.size);
        for (size_t i = 0; i < c.size; ++i) value[i] = static_cast<unsigned char>(i);
        AsterAPIFrameWork f(0x1234);
        f.SetParameter(4, value);
        const Bytes wire = f.ToBytes();
        const Bytes head = H2BV(std::string("123484") + c.field);
        ASSERT_EQ(wire.size(), head.size() + c.size);
        EXPECT_EQ(Bytes(wire.begin(), wire.begin() + head.size()), head);
        EXPECT_EQ(AsterAPIFrameWork::Parse(wire).GetParameter(4), value);
    }
}

// Parameter 0 is written as 80 01 01, but Parse skips tag 80, so only parameter 1 comes back.
TEST(FrameProperty, WrittenParameterZeroIsLostOnReadingBack) {
    AsterAPIFrameWork f(0x1F01);
    f.SetParameter(0, Bytes{0x01});
    f.SetParameter(1, Bytes{0x02});
    const Bytes wire = f.ToBytes();
    EXPECT_EQ(BV2H(wire), "1F01800101810102");
    const AsterAPIFrameWork back = AsterAPIFrameWork::Parse(wire);
    EXPECT_EQ(back.parameters, (std::map<int, Bytes>{{1, {0x02}}}));
    EXPECT_TRUE(back.GetParameterByTag(0x80).empty());
}

// Serialising then parsing gives the same frame for generated frames, except that a parameter 0
// is written but not read back.
TEST(FrameProperty, SerialiseThenParseRoundTrips) {
    // A fixed seed makes every round, and so every failure, repeatable.
    std::mt19937 rng(20261211);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        AsterAPIFrameWork f(static_cast<unsigned short>(rng()));
        const int count = static_cast<int>(rng() % 8);
        for (int i = 0; i < count; ++i) {
            // Numbers 0 to 61 cover every number that has a tag, including 0, which does not
            // survive the round trip.
            const int n = static_cast<int>(rng() % 62);
            // Mostly short values, now and then one that needs a long length form.
            size_t size = rng() % 40;
            const unsigned pick = rng() % 20;
            // About one value in twenty gets 120 to 419 bytes, which crosses the 81 and 82 length
            // forms.
            if (pick == 0) size = 120 + rng() % 300;
            // On every tenth round, one value in twenty gets 65530 to 65541 bytes, which straddles
            // the switch from the 82 form to the 83 form at 65536.
            if (pick == 1 && round % 10 == 0) size = 65530 + rng() % 12;
            Bytes value(size);
            for (auto& b : value) b = static_cast<unsigned char>(rng());
            // A repeated number replaces its earlier value, so the expectation is taken from the
            // frame's map, not from the calls.
            f.SetParameter(n, value);
        }
        const Bytes wire = f.ToBytes();
        // A frame with no parameters serialises to its 2-byte ID alone.
        if (kTessera && wire.size() == 2) continue;  // libtessera refuses 2-byte frames
        const AsterAPIFrameWork back = AsterAPIFrameWork::Parse(wire);
        std::map<int, Bytes> expected = f.parameters;
        // Parameter 0 is removed from the expectation because Parse drops tag 80.
        const bool hadP0 = expected.erase(0) > 0;
        EXPECT_EQ(back.ID(), f.ID());
        EXPECT_EQ(back.parameters, expected);
        // The hex-text overload of Parse must give the same map as the byte overload.
        EXPECT_EQ(AsterAPIFrameWork::Parse(BV2H(wire)).parameters, expected);
        // When a parameter 0 was written, the parsed frame lacks its element, so re-serialising
        // would produce shorter bytes.
        if (!hadP0) {
            EXPECT_EQ(back.ToBytes(), wire);
        }
    }
}
}  // namespace
