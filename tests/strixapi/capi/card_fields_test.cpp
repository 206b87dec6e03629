// Card fields through the C API: masked fields of readers that send no masked tracks of their
// own (clear USB readers, readers on serial lines) never carry a whole card number, and the LYNX
// getters take a buffer length of 0 as the field's fixed size.
#include <cstring>
#include <functional>

#include "ErrorCodes.h"
#include "SerialSwipeReader.h"
#include "capi_fixture.h"

namespace {

using sim::swipe::LineFormat;
using sim::swipe::SerialSwipeReader;
using sim::swipe::SwipeCard;

struct Cards {
    Collector c;
    static void onCard(unsigned long, void* o, const char*) {
        static_cast<Cards*>(o)->c.add("card", "");
    }
};

struct MaskCase {
    const char* what;
    SwipeCard card;
    std::string masked1, masked2, masked3;
    std::string pan;  // the clear account number
};

std::vector<MaskCase> maskCases() {
    SwipeCard visa = sim::swipe::isoVisaCard();
    SwipeCard mastercard = sim::swipe::isoMastercardCard();
    SwipeCard licence = sim::swipe::aamvaLicenceCard();
    SwipeCard track3Only;  // a number in a track of no known layout
    track3Only.track3 = "%X6011000990139424BALANCE?";
    track3Only.encodeType = 0;
    return {
        {"ISO card", visa, "%B411111******1111^TESTER/ALEX M.MR^2512101************************?",
         ";411111******1111=2512101*************?", "", "4111111111111111"},
        {"ISO card, other number", mastercard,
         "%B545454******5454^CARDHOLDER/PAT^2708201***************?",
         ";545454******5454=2708201**********?", "", "5454545454545454"},
        // A licence keeps its birth date: only its number is masked.
        {"licence", licence, licence.track1, ";636035********9012=280919900215=?", licence.track3,
         "636035123456789012"},
        {"number in a track of another layout", track3Only, "", "", "%X601100******9424BALANCE?",
         "6011000990139424"},
    };
}

void expectMasked(const VLMSRDATA& r, const MaskCase& c, const std::string& where) {
    SCOPED_TRACE(where + ": " + c.what);
    EXPECT_EQ(std::string(r.m_szTrack1DataMasked), c.masked1);
    EXPECT_EQ(std::string(r.m_szTrack2DataMasked), c.masked2);
    EXPECT_EQ(std::string(r.m_szTrack3DataMasked), c.masked3);
    EXPECT_EQ(std::string(r.m_szCardDataMasked), c.masked1 + c.masked2 + c.masked3);
    EXPECT_EQ(r.m_dwTrack1LengthMasked, r.m_dwTrack1Length);
    EXPECT_EQ(r.m_dwTrack2LengthMasked, r.m_dwTrack2Length);
    const std::string masked = std::string(r.m_szCardDataMasked) + r.m_szTrack1DataMasked +
                               r.m_szTrack2DataMasked + r.m_szTrack3DataMasked;
    EXPECT_EQ(masked.find(c.pan), std::string::npos);
    // The clear fields of a clear reader stay clear.
    EXPECT_EQ(std::string(r.m_szTrack1Data), c.card.track1);
    EXPECT_EQ(std::string(r.m_szTrack2Data), c.card.track2);
}

TEST_F(SwipeApiTest, MaskedFieldsOfClearUsbReadersHideTheCardNumber) {
    auto dev = attach(0x0001, "C1111111111111AA");
    unsigned long h = OpenDeviceEx("HID://C1111111111111AA");
    ASSERT_NE(h, 0u);
    Cards cards;
    OnDataReceivedEx(h, &Cards::onCard, &cards);
    size_t swipes = 0;
    for (const MaskCase& c : maskCases()) {
        dev->swipe(c.card);
        ASSERT_TRUE(cards.c.waitFor("card", ++swipes)) << c.what;
        VLMSRDATA r;
        ASSERT_EQ(GetCardDataStructureEx(h, &r), 0);
        expectMasked(r, c, "USB");
    }
    CloseDeviceEx(h);
}

TEST_F(SwipeApiTest, MaskedFieldsOfSerialReadersHideTheCardNumber) {
    // SLIP lines carry a clear card report, LEGACY lines the track text.
    for (LineFormat f : {LineFormat::Slip, LineFormat::Legacy}) {
        SerialSwipeReader reader(sim::swipe::swipeModel(0x0019), "B4444444444444DD", f);
        unsigned long h = OpenDeviceEx(reader.connectionString().c_str());
        ASSERT_NE(h, 0u);
        Cards cards;
        OnDataReceivedEx(h, &Cards::onCard, &cards);
        size_t swipes = 0;
        for (const MaskCase& c : maskCases()) {
            if (f == LineFormat::Legacy && c.card.track1.empty()) continue;  // text starts with %
            reader.swipe(c.card);
            ASSERT_TRUE(cards.c.waitFor("card", ++swipes)) << c.what;
            VLMSRDATA r;
            ASSERT_EQ(GetCardDataStructureEx(h, &r), 0);
            expectMasked(r, c, sim::swipe::lineFormatName(f));
        }
        CloseDeviceEx(h);
    }
}

// The single-device reader for the getter tests: an encrypting reader, so every field is filled.
class CardGetters : public SwipeApiTest {
  protected:
    void SetUp() override {
        SwipeApiTest::SetUp();
        dev = attach(0x0019, "B1111111111111AA");
        ASSERT_EQ(OpenDevice(""), 0);
        OnDataReceived(&onCard);
        cards().clear();
        dev->swipe(sim::swipe::isoVisaCard());
        ASSERT_TRUE(cards().waitFor("card", 1));
    }
    static Collector& cards() {
        static Collector c;
        return c;
    }
    static void onCard(const char*) { cards().add("card", ""); }
    std::shared_ptr<sim::swipe::SwipeHidDevice> dev;
};

TEST_F(CardGetters, BufferLengthZeroMeansTheFieldsFixedSize) {
    struct Case {
        const char* what;
        long (*lynx)(char*, int*);
        std::function<std::string()> plain;
        size_t width;  // the field's fixed size, terminator included
    };
    const std::vector<Case> cases = {
        {"masked tracks", &LYNXGetMaskedTracks, [] { return std::string(GetMaskedTracks()); }, 768},
        {"track 1 masked", &LYNXGetTrack1Masked, [] { return std::string(GetTrack1Masked()); },
         256},
        {"track 2 masked", &LYNXGetTrack2Masked, [] { return std::string(GetTrack2Masked()); },
         256},
        {"track 1", &LYNXGetTrack1, [] { return std::string(GetTrack1()); }, 256},
        {"track 2", &LYNXGetTrack2, [] { return std::string(GetTrack2()); }, 256},
        {"Fluxmark", &LYNXGetFluxmark, [] { return std::string(GetFluxmark()); }, 256},
        {"Fluxmark status", &LYNXGetFluxmarkStatus, [] { return std::string(GetFluxmarkStatus()); },
         256},
        {"session ID", &LYNXGetSessionID, [] { return std::string(GetSessionID()); }, 256},
        {"KSN", &LYNXGetKSN, [] { return std::string(GetKSN()); }, 256},
        {"device serial", &LYNXGetDeviceSerial, [] { return std::string("B1111111111111AA"); },
         256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string want = c.plain();
        ASSERT_FALSE(want.empty());
        // A buffer of exactly the field's size, followed by bytes that must stay untouched.
        std::vector<char> buffer(c.width + 32, 'Z');
        for (int given : {0, -1}) {
            int length = given;
            ASSERT_EQ(c.lynx(buffer.data(), &length), 0);
            EXPECT_EQ(std::string(buffer.data()), want);
            EXPECT_EQ(length, static_cast<int>(want.size()));
            EXPECT_EQ(std::string(buffer.begin() + static_cast<long>(c.width), buffer.end()),
                      std::string(32, 'Z'));
        }
        // A capacity given is still respected.
        char small[4];
        int length = sizeof small;
        EXPECT_EQ(c.lynx(small, &length), ERROR_BUFFER_INSUFFICIENT);
        EXPECT_EQ(length, static_cast<int>(want.size()));
        length = static_cast<int>(want.size()) + 1;
        EXPECT_EQ(c.lynx(buffer.data(), &length), 0);
    }
}

}  // namespace
