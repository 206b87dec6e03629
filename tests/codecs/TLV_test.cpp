// BER-TLV readers and writer. Built against both library variants.
#include "TLV.h"

#include <gtest/gtest.h>

#include <climits>
#include <list>

#include "ASNOne.h"
#include "stdafx.h"

namespace {
using Bytes = std::vector<unsigned char>;

#ifdef SDK_TESSERA_VARIANT
constexpr bool kTessera = true;
#else
constexpr bool kTessera = false;
#endif

// A plain copy of a TLV's tag hex (first), value hex (second) and len, so that lists can be
// compared field by field with readable failures.
struct Elem {
    std::string tag;
    std::string value;
    int len;
};

std::vector<Elem> toElems(const std::list<TLV>& list) {
    std::vector<Elem> out;
    for (const TLV& t : list) out.push_back({t.first, t.second, t.len});
    return out;
}

// The ASSERT on the count stops the test before indexing past either vector.
void expectElems(const std::list<TLV>& got, const std::vector<Elem>& want) {
    std::vector<Elem> g = toElems(got);
    ASSERT_EQ(g.size(), want.size());
    for (size_t i = 0; i < g.size(); ++i) {
        SCOPED_TRACE("element " + std::to_string(i));
        EXPECT_EQ(g[i].tag, want[i].tag);
        EXPECT_EQ(g[i].value, want[i].value);
        EXPECT_EQ(g[i].len, want[i].len);
    }
}

// nested is the expected output of parseTLVData, which lists each constructed parent before its
// children. flat is the expected output of parseTLVDataFlat, which lists top-level elements only.
struct ReadCase {
    const char* name;
    std::string hex;
    std::vector<Elem> nested;
    std::vector<Elem> flat;
};

TEST(TLVReaders, NestedAndFlatReadingOfWellFormedAndMalformedInput) {
    const std::string k128 = DUP("5A", 128);
    // In nested reading, an element that runs past the end keeps its declared len but only the
    // bytes present. For example, 82 05 BBCC gives len 5 with value BBCC. A declared length above
    // INT_MAX is reported as INT_MAX. Flat reading returns an empty list in every such case. A tag
    // continues past a first byte whose low five bits are all set (9F, 5F, 1F), and past later
    // bytes with the top bit set. A later byte of 00 ends the tag. A tag of 51 bytes ends the
    // reading.
    const ReadCase cases[] = {
        {"constructed parent then children",
         "E10681010582 0100",
         {{"E1", "810105820100", 6}, {"81", "05", 1}, {"82", "00", 1}},
         {{"E1", "810105820100", 6}}},
        {"two-byte tag",
         "9F0206000000000100",
         {{"9F02", "000000000100", 6}},
         {{"9F02", "000000000100", 6}}},
        {"three-byte tag: 0x80 continues, 0x01 ends",
         "5F800102ABCD",
         {{"5F8001", "ABCD", 2}},
         {{"5F8001", "ABCD", 2}}},
        {"81 80 long form", "8181 80" + k128, {{"81", k128, 128}}, {{"81", k128, 128}}},
        {"0x80 alone is length 0",
         "81809F0101AA",
         {{"81", "", 0}, {"9F01", "AA", 1}},
         {{"81", "", 0}, {"9F01", "AA", 1}}},
        {"trailing zero padding", "8101AA0000000000", {{"81", "AA", 1}}, {{"81", "AA", 1}}},
        {"primitive value cut by the end",
         "8101AA8205BBCC",
         {{"81", "AA", 1}, {"82", "BBCC", 5}},
         {}},
        {"absurd declared length does not allocate",
         "8184FFFFFFFFAABB",
         {{"81", "AABB", INT_MAX}},
         {}},
        {"length with more bytes than 64 bits",
         "818A01020304050607080910AA",
         {{"81", "AA", INT_MAX}},
         {}},
        // A length field cut by the end counts the bytes it has; the elements before stand.
        {"length field cut by the end", "8101AA828201", {{"81", "AA", 1}, {"82", "", 1}}, {}},
        {"long length field cut after two of its three bytes",
         "8101AA82830102",
         {{"81", "AA", 1}, {"82", "", 0x102}},
         {}},
        {"length field cut to nothing",
         "8101AA8281",
         {{"81", "AA", 1}, {"82", "", 0}},
         {{"81", "AA", 1}, {"82", "", 0}}},
        {"missing length byte",
         "8101AA82",
         {{"81", "AA", 1}, {"82", "", 0}},
         {{"81", "AA", 1}, {"82", "", 0}}},
        // A tag cut by the end is dropped; the elements before it stand.
        {"tag cut by the end", "8101AA9F", {{"81", "AA", 1}}, {{"81", "AA", 1}}},
        {"three-byte tag cut by the end",
         "8101AA9F0201019F8181",
         {{"81", "AA", 1}, {"9F02", "01", 1}},
         {{"81", "AA", 1}, {"9F02", "01", 1}}},
        {"constructed element then a cut tag",
         "E1038101AA5F",
         {{"E1", "8101AA", 3}, {"81", "AA", 1}},
         {{"E1", "8101AA", 3}}},
        {"child overruns its parent and the input",
         "E1058110AA",
         {{"E1", "8110AA", 5}, {"81", "AA", 16}},
         {}},
        {"two levels of nesting",
         "E107A0059F02021234",
         {{"E1", "A0059F02021234", 7}, {"A0", "9F02021234", 5}, {"9F02", "1234", 2}},
         {{"E1", "A0059F02021234", 7}}},
        {"00 as a later tag byte ends the tag",
         "9F0001AA5F800002BBCC",
         {{"9F00", "AA", 1}, {"5F8000", "BBCC", 2}},
         {{"9F00", "AA", 1}, {"5F8000", "BBCC", 2}}},
        {"longest tag (50 bytes)",
         "1F" + DUP("81", 48) + "0101EE",
         {{"1F" + DUP("81", 48) + "01", "EE", 1}},
         {{"1F" + DUP("81", 48) + "01", "EE", 1}}},
        {"tag of 51 bytes ends reading",
         "8101AA1F" + DUP("81", 49) + "0101EE",
         {{"81", "AA", 1}},
         {}},
        {"one byte", "81", {}, {}},
        {"empty", "", {}, {}},
        {"only padding", "0000", {}, {}},
    };
    // Spaces in the case text are only for readability and are stripped before conversion.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string hex;
        for (char ch : c.hex)
            if (ch != ' ') hex += ch;
        const Bytes bytes = H2BV(hex);
        // The byte vector, the hex text and the pointer-with-length overloads must all give the
        // same lists.
        expectElems(TLV::parseTLVData(bytes), c.nested);
        expectElems(TLV::parseTLVDataFlat(bytes), c.flat);
        // The three input forms agree.
        expectElems(TLV::parseTLVData(hex), c.nested);
        expectElems(TLV::parseTLVDataFlat(hex), c.flat);
        expectElems(TLV::parseTLVData(bytes.data(), static_cast<int>(bytes.size())), c.nested);
        expectElems(TLV::parseTLVDataFlat(bytes.data(), static_cast<int>(bytes.size())), c.flat);
    }
}

// Six bytes are in the buffer but only four are passed in, so 81 04 looks cut. Nested reading
// gives AABB with len 4, and flat reading gives nothing.
TEST(TLVReaders, ReadingStopsAtTheGivenLengthNotAtTheBufferEnd) {
    // The buffer continues past the length handed in; nothing beyond it may be read.
    const Bytes buf = H2BV("8104AABBCCDD");
    expectElems(TLV::parseTLVData(buf.data(), 4), {{"81", "AABB", 4}});
    EXPECT_TRUE(TLV::parseTLVDataFlat(buf.data(), 4).empty());
    // A negative length and a null pointer both give an empty list rather than a read.
    EXPECT_TRUE(TLV::parseTLVData(buf.data(), -3).empty());
    EXPECT_TRUE(TLV::parseTLVData(nullptr, 10).empty());
    EXPECT_TRUE(TLV::parseTLVDataFlat(nullptr, 10).empty());
}

// Each pass wraps the previous text in an E1 element. The -1 lets the constructor work out the
// length from the value text.
TEST(TLVReaders, NestingDepthIsBounded) {
    // 33 levels of honest nesting (32 ancestors for the innermost element) are read whole.
    std::string nested = "8101AA";
    for (int i = 0; i < 32; ++i) nested = TLV("E1", nested, -1).toString();
    const auto honest = TLV::parseTLVData(nested);
    ASSERT_EQ(honest.size(), 33u);
    EXPECT_EQ(honest.back().second, "AA");

    // A chain of constructed elements that each claim the rest of a 60 KB input: without a bound
    // the listing would copy the remaining input once per element (hundreds of MB of text).
    std::string chain;
    // Each A0 84 FFFFFFFF declares a length far past the input, so every element contains all that
    // follows it. The list stops at 33 elements, the same depth that the honest nesting reaches.
    for (int i = 0; i < 10000; ++i) chain += "A084FFFFFFFF";
    const auto list = TLV::parseTLVData(chain);
    EXPECT_EQ(list.size(), 33u);
    // Siblings after a deep branch are read again once it closes.
    std::string deep = "8101AA";
    for (int i = 0; i < 40; ++i) deep = TLV("E1", deep, -1).toString();
    // At 41 levels, only 33 elements are listed.
    const auto cut = TLV::parseTLVData(deep + "9F0101BB");
    EXPECT_EQ(cut.size(), 33u);
    // Within the bound, the 9F01 sibling after the 33-level branch is listed last, as element 34.
    const auto sibling = TLV::parseTLVData(nested + "9F0101BB");
    ASSERT_EQ(sibling.size(), 34u);
    EXPECT_EQ(sibling.back().first, "9F01");
}

// The 83 010000 field declares 65536 bytes. The value comes back as 131072 hex digits.
TEST(TLVReaders, LongLengthFormsAreRead) {
    const Bytes value(65536, 0x11);
    Bytes in = H2BV("9F4183010000");
    in.insert(in.end(), value.begin(), value.end());
    const auto nested = TLV::parseTLVData(in);
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested.front().first, "9F41");
    EXPECT_EQ(nested.front().len, 65536);
    EXPECT_EQ(nested.front().second, BV2H(value));
}

// Large values (filled in after the walk) and small ones keep document order and their own
// bytes, however large the input and whatever the thread read before.
TEST(TLVReaders, LargeAndSmallValuesAfterReadsOfOtherSizes) {
    // Builds tag, length field and value, taking the length field in hex from I2TLVLength.
    auto tlv = [](const std::string& tag, const Bytes& value) {
        Bytes out = H2BV(tag);
        const Bytes length = H2BV(I2TLVLength(static_cast<int>(value.size())));
        out.insert(out.end(), length.begin(), length.end());
        out.insert(out.end(), value.begin(), value.end());
        return out;
    };
    // Bytes step by 3 from the seed and wrap at 256, so a misplaced slice of a value would show up
    // as a mismatch.
    auto pattern = [](size_t n, unsigned char seed) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + 3 * i);
        return b;
    };
    // Every size is above 255 and below 65536, so 9F45 takes the 82 length form. The record nests
    // E1, then A1, then both 5A and 9F45, and 5F24 follows at the top level.
    for (size_t big : {size_t(400), size_t(600), size_t(3000), size_t(40000)}) {
        SCOPED_TRACE(big);
        const Bytes small = tlv("5A", pattern(8, 1));
        const Bytes large = tlv("9F45", pattern(big, 2));
        Bytes inner = small;
        inner.insert(inner.end(), large.begin(), large.end());
        const Bytes record = tlv("A1", inner);
        Bytes all = tlv("E1", record);
        const Bytes tail = tlv("5F24", pattern(3, 9));
        all.insert(all.end(), tail.begin(), tail.end());
        // A larger read and a smaller one first, on this thread.
        TLV::parseTLVData(Bytes(70000, 0x5A));
        TLV::parseTLVData(H2BV("5A0111"));
        const std::vector<Elem> nested = {{"E1", BV2H(record), static_cast<int>(record.size())},
                                          {"A1", BV2H(inner), static_cast<int>(inner.size())},
                                          {"5A", BV2H(pattern(8, 1)), 8},
                                          {"9F45", BV2H(pattern(big, 2)), static_cast<int>(big)},
                                          {"5F24", BV2H(pattern(3, 9)), 3}};
        expectElems(TLV::parseTLVData(all), nested);
        // Flat reading lists only the top-level E1 and 5F24.
        expectElems(TLV::parseTLVDataFlat(all), {nested[0], nested[4]});
    }
}

TEST(TLVReaders, HexInputFollowsTheVariantHexRules) {
    // An odd-length hex text converts its last digit alone in the device libraries and converts
    // to nothing in libtessera.
    const auto list = TLV::parseTLVData(std::string("8101A"));
    // In libtessera, the whole odd-length text converts to nothing, so the list is empty. The
    // device libraries read the last digit alone as 0A.
    if (kTessera) {
        EXPECT_TRUE(list.empty());
    } else {
        expectElems(list, {{"81", "0A", 1}});
    }
    // Lowercase hex input is read, and the tag and value come back in uppercase.
    expectElems(TLV::parseTLVData(std::string("9f0101aa")), {{"9F01", "AA", 1}});
}

struct WriteCase {
    size_t valueBytes;
    std::string lengthField;
};

// Each value is n bytes of C3, and len must equal n. The length field uses the shortest form: 7F
// for 127, 81 80 for 128, 82 01 00 for 256, and 83 01 00 00 for 65536. Both readers must read the
// text back as one element.
TEST(TLVWriter, ToStringUsesTheShortestLengthFormAndReadsBack) {
    const WriteCase cases[] = {
        {0, "00"},     {1, "01"},       {127, "7F"},       {128, "8180"},
        {255, "81FF"}, {256, "820100"}, {65535, "82FFFF"}, {65536, "83010000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.valueBytes);
        const std::string value = DUP("C3", static_cast<int>(c.valueBytes));
        TLV t("9F02", value, -1);
        EXPECT_EQ(t.len, static_cast<int>(c.valueBytes));
        const std::string hex = t.toString();
        EXPECT_EQ(hex, "9F02" + c.lengthField + value);
        expectElems(TLV::parseTLVData(hex), {{"9F02", value, static_cast<int>(c.valueBytes)}});
        expectElems(TLV::parseTLVDataFlat(hex), {{"9F02", value, static_cast<int>(c.valueBytes)}});
    }
}

TEST(TLVWriter, ToStringWritesTheValueActuallyHeld) {
    // An element read from cut input keeps its declared length, but re-encoding it must describe
    // the bytes it carries, or the text would claim bytes that are not there.
    const auto list = TLV::parseTLVData(std::string("8105AABB"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().len, 5);
    // len stays at the declared 5, but the text is written with 02, the length of the value AABB
    // that is actually held.
    EXPECT_EQ(list.front().toString(), "8102AABB");
}

// A default TLV has empty tag and value text and a len of 0.
TEST(TLVElement, ConstructorsAndFormatting) {
    TLV empty;
    EXPECT_EQ(empty.first, "");
    EXPECT_EQ(empty.second, "");
    EXPECT_EQ(empty.len, 0);

    // The bracketed length is printed in hex without padding: 6 prints as 6, 31 prints as 1F, and
    // 0 prints as 0.
    EXPECT_EQ(TLV("9F02", "000000000100", 6).getFormattedTagString(), "[9F02] [6] 000000000100");
    EXPECT_EQ(TLV("81", DUP("00", 31), -1).getFormattedTagString(), "[81] [1F] " + DUP("00", 31));
    // With -1, an odd count of value digits rounds up. "ABC" has three digits, giving 2.
    EXPECT_EQ(TLV("81", "ABC", -1).len, 2);
    // An explicit length is kept as given.
    EXPECT_EQ(TLV("81", "AB", 9).len, 9);
    EXPECT_EQ(TLV("DF01", "", -1).getFormattedTagString(), "[DF01] [0] ");
}

// findValues gives, without building a list, what getTagValue takes from the list of either
// reader: checked on well-formed payloads and on random bytes around them.
TEST(TLVLookup, FindValuesAgreesWithTheReadersAndGetTagValue) {
    // The list mixes lowercase, a partial tag ("9F2") and an empty tag with real ones, so lookups
    // by case, by whole tag and by the empty string are all compared.
    const std::vector<std::string> tags = {"F5", "99", "df7a", "DFDF59", "C1", "E1", "9F2", ""};
    std::vector<std::vector<unsigned char>> inputs = {
        H2BV("F50A99021122DFDF5903AABBCC"),
        H2BV("E108C1010AF503990100DF7A0155"),
        H2BV("E1FFC10101"),        // a constructed value running past the end
        H2BV("C101AA0000C10155"),  // zero padding
        H2BV("DFDF59"),            // cut inside the header
        {},
    };
    unsigned seed = 12345;
    // A linear congruential step returns bits 16 to 23 of the state, which makes the 2000 random
    // inputs the same on every run.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<unsigned char>(seed >> 16);
    };
    for (int i = 0; i < 2000; ++i) {
        std::vector<unsigned char> in(next() % 40);
        for (auto& b : in) {
            // Mostly bytes of the tags sought and small lengths, so that elements are found.
            const unsigned char r = next();
            static const unsigned char common[] = {0xF5, 0x99, 0xDF, 0x7A, 0x59, 0xC1,
                                                   0xE1, 0x01, 0x02, 0x03, 0x81, 0x00};
            // About 200 draws in 256 pick a byte from the sought tags or a small length. The rest
            // take a fresh random byte.
            b = r < 200 ? common[r % sizeof common] : next();
        }
        inputs.push_back(in);
    }
    size_t matches = 0;
    for (const auto& in : inputs) {
        SCOPED_TRACE(BV2H(in));
        for (bool nested : {true, false}) {
            const std::list<TLV> list = nested ? TLV::parseTLVData(in) : TLV::parseTLVDataFlat(in);
            // findValues returns one Span per tag, in the order of tags. Each Span holds an offset
            // and size into the input and is compared with the value getTagValue finds in the
            // matching reader's list.
            const std::vector<TLV::Span> found =
                TLV::findValues(in.data(), in.size(), tags, nested);
            ASSERT_EQ(found.size(), tags.size());
            for (size_t t = 0; t < tags.size(); ++t) {
                const std::string expected = TLV::getTagValue(list, tags[t]);
                // A tag that is not found and a tag found with an empty value both compare as "",
                // which is what getTagValue returns in both cases.
                const std::string got =
                    found[t].found
                        ? BV2H(std::vector<unsigned char>(
                              in.begin() + static_cast<long>(found[t].offset),
                              in.begin() + static_cast<long>(found[t].offset + found[t].size)))
                        : "";
                EXPECT_EQ(got, expected) << tags[t] << (nested ? " nested" : " flat");
                matches += found[t].found ? 1 : 0;
            }
            if (nested) {
                // hasElements must be true exactly when nested reading lists at least one element.
                EXPECT_EQ(TLV::hasElements(in.data(), in.size()), !list.empty());
            }
        }
    }
    // The threshold shows that the agreement is not only between empty results.
    EXPECT_GT(matches, 300u) << "the inputs hardly hold the tags sought";
}

TEST(TLVLookup, GetTagValueIsCaseInsensitiveButNeedsTheWholeTag) {
    // E1 09 holds 9F02 02 0001 and 9F02 01 FF, followed by 81 00. The nested list therefore holds
    // two 9F02 elements and an 81 with an empty value.
    const auto list = TLV::parseTLVData(std::string("E1099F020200019F0201FF8100"));
    struct {
        const char* query;
        const char* value;
    } cases[] = {
        {"9f02", "0001"},  // first match wins
        {"9F02", "0001"}, {"9F2", ""}, {"E1", "9F020200019F0201FF"},
        {"81", ""},       {"82", ""},  {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(TLV::getTagValue(list, c.query), c.value);
    }
    // An empty list gives "" for any query.
    EXPECT_EQ(TLV::getTagValue({}, "81"), "");
}

#ifdef SDK_TESSERA_VARIANT
// A tag is constructed when bit 0x20 of its first byte is set. E1 and 3F have it, 9F and 5F do
// not. Lowercase "e1" counts as constructed, while the empty tag, the non-hex "Z1" and the single
// digit "1" do not.
TEST(TLVElement, IsConstructedReadsBitFiveOfTheFirstTagByte) {
    struct {
        const char* tag;
        bool constructed;
    } cases[] = {
        {"E1", true},    {"A0", true},  {"70", true},    {"3F01", true},
        {"9F02", false}, {"81", false}, {"5F20", false}, {"", false},
        {"Z1", false},   {"e1", true},  {"1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(TLV(c.tag, "", 0).isConstructed(), c.constructed);
    }
}
#endif
}  // namespace
