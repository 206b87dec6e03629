// The tessera command's own logic: masking of card data in what it prints, reading the
// card-data text of a swipe, and checking amounts and payment methods.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "CardMask.h"
#include "Commands.h"
#include "Session.h"

namespace {

using namespace cli;

std::string hexOf(const std::string& text) {
    return toHex(Bytes(text.begin(), text.end()));
}

// One BER-TLV element in hex (short lengths only).
std::string tlv(const std::string& tag, const std::string& valueHex) {
    char length[3];
    std::snprintf(length, sizeof length, "%02X", static_cast<unsigned>(valueHex.size() / 2));
    return tag + length + valueHex;
}

TEST(CardMask, CardNumbersKeepTheirFirstSixAndLastFourDigits) {
    EXPECT_EQ(maskPan("4111111111111111"), "411111******1111");
    EXPECT_EQ(maskPan("5454545454545454545"), "545454*********4545");
    EXPECT_EQ(maskPan("123456789012"), "********9012");  // too short to show the front
    EXPECT_EQ(maskPan("1234"), "1234");
    EXPECT_EQ(maskPan(""), "");
}

struct TextCase {
    const char* input;
    const char* masked;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.input;
}

class MaskText : public ::testing::TestWithParam<TextCase> {};

TEST_P(MaskText, HidesNumbersAndHolderNames) {
    EXPECT_EQ(maskText(GetParam().input), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MaskText,
    ::testing::Values(
        TextCase{"%B4111111111111111^TESTER/ALEX M.MR^2512101000000000000000000000000?",
                 "%B411111******1111^******/**** ****^*******************************?"},
        TextCase{";4111111111111111=25121010000000000000?",
                 ";411111******1111=********************?"},
        TextCase{"card_inserted,0300130000", "card_inserted,0300130000"},
        TextCase{"APPROVED 12.34", "APPROVED 12.34"},
        TextCase{"amount 000000001234", "amount ********1234"}, TextCase{"", ""}));

struct HexCase {
    const char* name;
    std::string input;
    std::vector<std::string> hidden;  // must not appear in the masked text
    std::vector<std::string> kept;    // must stay
};

void PrintTo(const HexCase& c, std::ostream* os) {
    *os << c.input;
}

class MaskHex : public ::testing::TestWithParam<HexCase> {};

TEST_P(MaskHex, HidesCardDataWhereverItSits) {
    const std::string masked = maskHex(GetParam().input);
    for (const auto& h : GetParam().hidden)
        EXPECT_EQ(masked.find(h), std::string::npos) << h << " in " << masked;
    for (const auto& k : GetParam().kept)
        EXPECT_NE(masked.find(k), std::string::npos) << k << " not in " << masked;
    EXPECT_EQ(masked.size(), GetParam().input.size()) << "the shape stays";
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, MaskHex,
    ::testing::Values(
        // A card number in its EMV tag, between harmless tags.
        HexCase{"PanTag",
                "9F0206000000001234"
                "5A084111111111111111"
                "9F270180",
                {"4111111111111111", "11111111"},
                {"9F0206000000001234", "5A08411111", "1111", "9F270180"}},
        // An odd-length number padded with F.
        HexCase{"OddPan", "5A0A4111111111111111111F", {"41111111111111111"}, {"411111", "111F"}},
        // Track 2 equivalent data, a name and an expiry date nested in a constructed tag.
        HexCase{"Nested",
                tlv("E1", tlv("57", "4111111111111111D25121010000000F") + tlv("5F20", "54455354") +
                              tlv("5F24", "251231")),
                {"4111111111111111D2512", "54455354", "251231"},
                {"E11F5710", "5F2004", "5F2403"}},
        // A response frame (identifier first) with a track as ASCII text in its inner frame.
        HexCase{
            "FrameWithAsciiTrack",
            "AA00" + tlv("81", "02011010") +
                tlv("84", "1010" + tlv("A4", tlv("81", hexOf(";4111111111111111=251210100000?")))),
            {hexOf("4111111111111111"), hexOf("111111")},
            {"AA00810402011010", hexOf(";411111"), hexOf("1111=")}},
        // Not TLV at all: ASCII digits are still masked, other bytes kept.
        HexCase{"NotTlv",
                "FFFF" + hexOf("5454545454545454") + "FFFF",
                {hexOf("5454545454545454"), hexOf("545454545454")},
                {"FFFF" + hexOf("545454"), hexOf("5454") + "FFFF"}},
        // Nothing to hide: unchanged.
        HexCase{"Harmless", "9F02060000000012349C0100", {}, {"9F02060000000012349C0100"}},
        HexCase{"PinBlock", "99080123456789ABCDEF", {"0123456789ABCDEF"}, {"9908"}}),
    [](const ::testing::TestParamInfo<HexCase>& info) { return std::string(info.param.name); });

// Card data framed so that it is no well-formed TLV, or sits inside other text: whatever the
// framing, the number keeps exactly its first six and last four digits, and expiry, service
// code and discretionary data are hidden.
struct FramingCase {
    const char* name;
    bool hex;  // a hex payload (maskHex), else text (maskText)
    std::string input;
    std::string masked;
};

void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(HostileFraming, MasksTheNumberToItsFirstSixAndLastFour) {
    const FramingCase& c = GetParam();
    EXPECT_EQ(c.hex ? maskHex(c.input) : maskText(c.input), c.masked);
}

const std::string kStars12(12, '*');

INSTANTIATE_TEST_SUITE_P(
    Framings, HostileFraming,
    ::testing::Values(
        // A card-number element with one byte before it (as swipe readers frame a result).
        FramingCase{"ByteBefore", true, "005A084111111111111111", "005A08411111******1111"},
        // ... with one byte after it, or a tag cut short after it.
        FramingCase{"ByteAfter", true, "5A084111111111111111FF", "5A08411111******1111FF"},
        FramingCase{"CutTagAfter", true, "5A0841111111111111119F", "5A08411111******11119F"},
        FramingCase{"InsideFrame", true, "AA00DF" + std::string("5A084111111111111111") + "01",
                    "AA00DF5A08411111******111101"},
        // A message-schema notification shown as text fields.
        FramingCase{"NotificationField", false, "81=0101, 84=5A084111111111111111FF",
                    "81=0101, 84=5A08411111******1111FF"},
        // Hex of ASCII digits starting in the middle of a byte of the text around it.
        FramingCase{"AsciiHexOffByOne", false, "code=1" + hexOf("4111111111111111"),
                    "code=1" + hexOf("411111") + kStars12 + hexOf("1111")},
        // Tracks: expiry, service code and discretionary data after '^' and '='.
        FramingCase{"Track1", false, "%B4111111111111111^TESTER/ALEX^2512101?",
                    "%B411111******1111^******/****^*******?"},
        FramingCase{"Track2", false, ";4111111111111111=2512101?", ";411111******1111=*******?"},
        FramingCase{"ReaderMaskedTrack2", false, ";4111********1111=2512101?",
                    ";4111********1111=*******?"},
        FramingCase{"ReaderMaskedTrack1", false, "%B4111********1111^TESTER/ALEX^2512101?",
                    "%B4111********1111^******/****^*******?"},
        // A card-number element whose value is ASCII digits (as the simulated message-schema
        // reader puts it into its authorisation request): six and four digits, not bytes.
        FramingCase{"AsciiDigitsInCardNumberElement", true,
                    "9F3704" + std::string("5E119A04") + "5A10" + hexOf("4111111111111111"),
                    "9F37045E119A045A10" + hexOf("411111") + kStars12 + hexOf("1111")},
        // ... and starred by the reader already: shown as the reader sent it, no more.
        FramingCase{"ReaderMaskedDigitsInCardNumberElement", true,
                    "5A10" + hexOf("4111********1111") + "DFDF2501FF",
                    "5A10" + hexOf("4111**") + kStars12 + hexOf("1111") + "DFDF2501FF"},
        // A track as ASCII inside a payload, one byte off any TLV.
        FramingCase{"AsciiTrackInPayload", true, "00" + hexOf(";4111111111111111=2512101?"),
                    "00" + hexOf(";411111") + kStars12 + hexOf("1111=") + std::string(14, '*') +
                        hexOf("?")}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

TEST(CardMask, TextThatIsNotHexIsMaskedAsText) {
    EXPECT_EQ(maskHex("PAN 4111111111111111"), "PAN 411111******1111");
}

TEST(CardMask, FindsTagsAtAnyDepth) {
    Bytes data;
    ASSERT_TRUE(fromHex("DFDF1A01009F0206000000000100E1048A023030", data));
    Bytes value;
    ASSERT_TRUE(findTag(data, {0x8A}, value));
    EXPECT_EQ(value, (Bytes{'0', '0'}));
    ASSERT_TRUE(findTag(data, {0xDF, 0xDF, 0x1A}, value));
    EXPECT_EQ(value, Bytes{0x00});
    EXPECT_FALSE(findTag(data, {0x5A}, value));
    // Truncated or hostile lengths are no TLV, and nothing is read past the end.
    ASSERT_TRUE(fromHex("8A8405", data));
    EXPECT_FALSE(findTag(data, {0x8A}, value));
    ASSERT_TRUE(fromHex("9F", data));
    EXPECT_FALSE(findTag(data, {0x9F}, value));
}

TEST(CardMask, ReadsTheCardDataTextOfASwipe) {
    // Reader id, serial, statuses, lengths, then the texts (as the swipe-reader library
    // builds them) and the battery level.
    const std::string text =
        "00000019|B1111|1|0|0|0|0||72|40|0|38|37|0|0|ENC|MASKED|SESSION|KSN123|ALEX|TESTER|"
        "4111111111111111|12|25|%B4111111111111111^TESTER/ALEX^2512?|;4111111111111111=2512?||"
        "%B4111********1111^TESTER/ALEX^2512?|;4111********1111=2512?|||85";
    const SwipedCard card = parseSwipedCard(text);
    ASSERT_TRUE(card.valid);
    EXPECT_EQ(card.encodeType, "ISO");
    EXPECT_EQ(card.pan, "4111111111111111");
    EXPECT_EQ(card.firstName, "ALEX");
    EXPECT_EQ(card.lastName, "TESTER");
    EXPECT_EQ(card.month, "12");
    EXPECT_EQ(card.year, "25");
    EXPECT_EQ(card.ksn, "KSN123");
    EXPECT_EQ(card.maskedTracks[1], ";4111********1111=2512?");
    EXPECT_EQ(card.tracks[2], "");

    // The text an event shows hides the number and the name unless asked.
    Event e{TESSERA::EVENT_TYPE_CardData, TESSERA::IData(text), {}};
    const std::string shown = eventText(e, false);
    EXPECT_EQ(shown.find("4111111111111111"), std::string::npos);
    EXPECT_EQ(shown.find("TESTER"), std::string::npos);
    EXPECT_NE(shown.find("411111******1111"), std::string::npos) << shown;
    EXPECT_EQ(eventText(e, true), text);

    EXPECT_FALSE(parseSwipedCard("not|a|card").valid);
    Event odd{TESSERA::EVENT_TYPE_CardData, TESSERA::IData(std::string("x 4111111111111111")), {}};
    EXPECT_EQ(eventText(odd, false), "x 411111******1111");
}

// A message-schema response: frame AA00, 81 kind 02 / number / command, 82 status, 84 the
// command identifier and the response's parameters.
std::string response(const std::string& command, const std::string& status,
                     const std::string& params) {
    return "AA00" + tlv("81", "0201" + command) + tlv("82", status) + tlv("84", command + params);
}

// One track entry of a card-data response: A0 { 81 number/status/0/length, 84 text }.
std::string track(int number, const std::string& text) {
    char descriptor[9];
    std::snprintf(descriptor, sizeof descriptor, "%02X%02X00%02X", number, text.empty() ? 1 : 0,
                  static_cast<unsigned>(text.size()));
    return tlv("A0", tlv("81", descriptor) + tlv("84", hexOf(text)));
}

TEST(MessageCard, ReadsTheCardOfACardDataResponse) {
    const std::string tracks = track(1, "%B4111111111111111^CARDHOLDER/TEST^2612101?") +
                               track(2, ";4111111111111111=2612101?") + track(3, "");
    Bytes bytes;
    ASSERT_TRUE(fromHex(
        response("1010", "00000000", tlv("81", "000801") + tlv("A4", tlv("A4", tracks))), bytes));
    std::uint32_t status = 1;
    ASSERT_TRUE(responseStatus(bytes, status));
    EXPECT_EQ(status, 0u);
    const SwipedCard card = parseMessageCard(bytes);
    ASSERT_TRUE(card.valid);
    EXPECT_EQ(card.pan, "4111111111111111");
    EXPECT_EQ(card.lastName, "CARDHOLDER");
    EXPECT_EQ(card.firstName, "TEST");
    EXPECT_EQ(card.year + "/" + card.month, "26/12");
    EXPECT_EQ(card.tracks[1], ";4111111111111111=2612101?");
    EXPECT_EQ(card.trackStatus[2], 1);  // not read

    // A cut answer gives no card and reads nothing past its end, at every length.
    for (size_t n = 0; n < bytes.size(); ++n) {
        const Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        EXPECT_FALSE(parseMessageCard(cut).valid) << n;
    }
}

TEST(MessageCard, StatusOnlyOfResponses) {
    Bytes bytes;
    std::uint32_t status = 0;
    ASSERT_TRUE(fromHex(response("ABCD", "80000001", ""), bytes));
    ASSERT_TRUE(responseStatus(bytes, status));
    EXPECT_EQ(status, 0x80000001u);
    EXPECT_FALSE(parseMessageCard(bytes).valid);
    // A notification (kind 03) carries a code in 82, not a status.
    ASSERT_TRUE(fromHex("AA00" + tlv("81", "03000101") + tlv("82", "10010200"), bytes));
    EXPECT_FALSE(responseStatus(bytes, status));
    // Not a message at all.
    ASSERT_TRUE(fromHex("0100", bytes));
    EXPECT_FALSE(responseStatus(bytes, status));
}

TEST(Arguments, AmountsAndPaymentMethods) {
    for (const char* good : {"0", "1", "12.34", "1.5", "0001.00", "9999999999.99"})
        EXPECT_TRUE(validAmount(good)) << good;
    for (const char* bad :
         {"", "-1", "1.", ".5", "1.234", "1e3", "abc", "1,00", " 1", "12345678901"})
        EXPECT_FALSE(validAmount(bad)) << bad;

    using namespace TESSERA;
    EXPECT_EQ(paymentMethods("msr,contact,contactless"),
              PAYMENT_METHOD_MSR | PAYMENT_METHOD_CONTACT | PAYMENT_METHOD_CONTACTLESS);
    EXPECT_EQ(paymentMethods("NFC"), PAYMENT_METHOD_NFC);
    try {
        paymentMethods("msr,chip");
        FAIL() << "an unknown method is refused";
    } catch (const Failure& f) {
        EXPECT_EQ(f.code, Exit::Usage);
        EXPECT_NE(std::string(f.what()).find("chip"), std::string::npos);
    }
}

TEST(Progress, LinesOrABarOnStandardError) {
    // Not a terminal: one line per whole percent, repeats dropped, values kept in 0..100.
    testing::internal::CaptureStderr();
    {
        Progress lines(false);
        for (int p : {0, 10, 10, 35, -5, 150, 100}) lines.OnProgress(p);
        lines.finish();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "0%\n10%\n35%\n0%\n100%\n");

    // A terminal: the bar is redrawn in place and its line ended once.
    testing::internal::CaptureStderr();
    {
        Progress bar(true);
        bar.OnProgress(50);
        bar.OnProgress(100);
        bar.finish();
    }
    const std::string drawn = testing::internal::GetCapturedStderr();
    EXPECT_EQ(drawn, "\r[" + std::string(20, '#') + std::string(20, ' ') + "]  50%" + "\r[" +
                         std::string(40, '#') + "] 100%\n");

    // The outcome is kept for the command; MACs are not computed here.
    Progress result(false);
    result.OnResult(0, {0x01, 0x02});
    EXPECT_TRUE(result.resulted());
    EXPECT_EQ(result.status(), 0);
    EXPECT_EQ(result.data(), (Bytes{0x01, 0x02}));
    EXPECT_NE(result.OnCalculateMAC(0, {0x00}).Status, TESSERA::STATUS_CODE_SUCCESS);
}

}  // namespace
