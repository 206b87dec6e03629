// Faults of USB HID readers as an application sees them through the handle-based C API: unplugs
// in the middle of multi-report exchanges, spoiled input reports and feature-report answers,
// readers that never or only late answer, and closing while reports pour in.
#include <cstring>

#include "ErrorCodes.h"
#include "strix_faults.h"

namespace strixfaults {
namespace {

constexpr const char* kSerial = "FAULT00000000001";
const std::string kName = std::string("HID://") + kSerial;

// The reader answers its serial number to "0003".
void expectWorking(unsigned long h) {
    EXPECT_EQ(std::string(SendCommandEx(h, "0003")), hexOfText(kSerial));
    EXPECT_EQ(GetResultCodeEx(h), 0);
}

// Closes the session of an unplugged reader, plugs in a new one under the same serial number
// and checks that a command and a swipe work on a fresh handle.
void reopenWorks(sim::Bench& bench, Session& s) {
    const unsigned long h = s.h;
    ASSERT_TRUE(finishesWithin([h] { CloseDeviceEx(h); }, 10s)) << "CloseDeviceEx hung";
    s.h = 0;
    auto fresh = std::make_shared<FaultyReader>(0x0019, kSerial);
    bench.attachHid(fresh);
    {
        Session again(kName);
        ASSERT_NE(again.h, 0u);
        expectWorking(again.h);
        fresh->swipe(sim::swipe::isoVisaCard());
        EXPECT_TRUE(again.rec.waitFor("card", 1));
    }
    fresh->unplug();  // the next case plugs in its own reader under this serial number
}

// Exactly one disconnect report: waits for the first, then gives a second time to show up.
void expectOneDisconnect(const Recorder& rec) {
    ASSERT_TRUE(rec.waitFor("state", 1)) << "no disconnect reported";
    // A lost reader sends nothing that could mark the end of its reports: a second disconnect
    // report is given a short time to come.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(rec.of("state"), std::vector<std::string>{"0"});
}

// ---- unplug at every stage of a multi-report exchange ----

// A key record of 196 bytes: two busy answers, then four answer chunks fetched with "4A".
constexpr int kKeyAnswerReads = 6;
std::string keyRecordHex() {
    // What the simulated reader answers to "030a:00" (a CA public key record).
    Bytes key{0x9F, 0x06, 0x05, 0xA0, 0x00, 0x00, 0x00, 0x03,
              0x9F, 0x22, 0x01, 0x92, 0xDF, 0x02, 0x81, 0xB0};
    for (int i = 0; i < 176; ++i) key.push_back(static_cast<uint8_t>(i * 7 + 3));
    for (uint8_t b : {0xDF, 0x04, 0x01, 0x03}) key.push_back(b);
    return hexOf(key);
}

TEST_F(StrixFaults, UnplugDuringAnExtendedExchange) {
    // A configuration write of 120 data bytes goes out as three chunks with a pacing read
    // between them; the answer comes after the reader's busy answers.
    std::string longWrite = "0305:";
    for (int i = 0; i < 120; ++i) longWrite += "5A";
    struct Case {
        const char* what;
        const char* command;
        int afterSets;  // unplug after this many command reports (0: not by commands)
        int afterGets;  // unplug after this many answer reads (0: not by answers)
        bool answered;  // the whole answer was out before the unplug
    };
    std::vector<Case> cases = {
        {"after the first command chunk", nullptr, 1, 0, false},
        {"after the second command chunk", nullptr, 2, 0, false},
        {"after the last command chunk", nullptr, 3, 0, false},
        {"after the first pacing read", nullptr, 0, 1, false},
    };
    for (Case& c : cases) c.command = longWrite.c_str();
    for (int k = 1; k <= kKeyAnswerReads; ++k)
        cases.push_back({"during the key record's answer", "030a:00", 0, k, k == kKeyAnswerReads});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " sets " + std::to_string(c.afterSets) + " gets " +
                     std::to_string(c.afterGets));
        auto reader = attach(0x0019, kSerial);
        Session s(kName);
        ASSERT_NE(s.h, 0u);
        const unsigned long h = s.h;
        Recorder& rec = s.rec;
        if (c.afterSets) reader->unplugAfterSets(c.afterSets);
        if (c.afterGets) reader->unplugAfterGets(c.afterGets);
        std::string answer;
        ASSERT_TRUE(finishesWithin([&] { answer = SendCommandEx(h, c.command); }, 10s));
        if (c.answered) {
            EXPECT_EQ(answer, keyRecordHex());
        } else {
            EXPECT_EQ(answer, "");
            EXPECT_EQ(GetResultCodeEx(h), ERROR_BAD_COMMUNICATION);
        }
        expectOneDisconnect(rec);
        // The handle of the unplugged reader stays usable for the application: commands fail.
        EXPECT_STREQ(SendCommandEx(h, "0003"), "");
        EXPECT_NE(GetResultCodeEx(h), 0);
        reopenWorks(bench, s);
    }
}

TEST_F(StrixFaults, UnplugBetweenTheChunksOfANotification) {
    // 200 bytes in chunks of 55: four input reports.
    Bytes data(200);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    for (unsigned k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        auto reader = attach(0x0019, kSerial);
        Session s(kName);
        ASSERT_NE(s.h, 0u);
        Recorder& rec = s.rec;
        reader->faults().unplugAfter(k);
        reader->notify(0x0300, data);
        expectOneDisconnect(rec);
        if (k == 4) {
            EXPECT_EQ(rec.of("notif"), std::vector<std::string>{"768:" + hexOf(data)});
            EXPECT_EQ(rec.dataBeforeState(), std::vector<size_t>{1});
        } else {
            EXPECT_EQ(rec.count("notif"), 0u) << "a notification cut short is not delivered";
        }
        EXPECT_EQ(rec.count("error"), 0u);
        reopenWorks(bench, s);
    }
}

TEST_F(StrixFaults, UnplugBetweenCardReports) {
    for (unsigned k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        auto reader = attach(0x0019, kSerial);
        Session s(kName);
        ASSERT_NE(s.h, 0u);
        const unsigned long h = s.h;
        Recorder& rec = s.rec;
        reader->faults().unplugAfter(k);
        for (int i = 0; i < 3; ++i) reader->swipe(sim::swipe::isoVisaCard());
        expectOneDisconnect(rec);
        EXPECT_EQ(rec.count("card"), k) << "every report that went out is delivered, once";
        // The swipes that arrived are delivered before the disconnect is reported.
        EXPECT_EQ(rec.dataBeforeState(), std::vector<size_t>{k});
        VLMSRDATA r;
        ASSERT_EQ(GetCardDataStructureEx(h, &r), 0);
        EXPECT_STREQ(r.m_szPAN, "4111********1111");
        reopenWorks(bench, s);
    }
}

// The single-device API reports through two state callbacks and its card callback, all
// global: an unplug during a command is one disconnect on each, closing adds none, and the
// next reader opens and works.
// The callbacks are plain functions: they record into an object that outlives every callback
// thread, so it is never destroyed (the callback of the last close may still be recording when
// the process exits).
Recorder& singleRecorder = *new Recorder;
TEST_F(StrixFaults, SingleDeviceUnplugDuringACommand) {
    Recorder& rec = singleRecorder;
    rec.clear();
    struct Cleanup {
        ~Cleanup() {
            CloseDevice();
            OnDeviceConnectionStateChanged(nullptr);
            LYNXDeviceStateChangedNotify(nullptr);
            OnDataReceived(nullptr);
        }
    } cleanup;
    OnDeviceConnectionStateChanged([](long st) { singleRecorder.add("conn", std::to_string(st)); });
    LYNXDeviceStateChangedNotify([](long st) { singleRecorder.add("dev", std::to_string(st)); });
    OnDataReceived([](const char* t) { singleRecorder.add("card", t); });
    auto reader = attach(0x0019, kSerial);
    ASSERT_EQ(OpenDevice(kName.c_str()), 0);
    ASSERT_TRUE(rec.waitFor("conn", 1) && rec.waitFor("dev", 1));
    reader->unplugAfterGets(3);  // two busy answers, then the first chunk of the key record
    EXPECT_STREQ(SendCommand("030a:00"), "");
    EXPECT_EQ(GetResultCode(), ERROR_BAD_COMMUNICATION);
    ASSERT_TRUE(rec.waitFor("conn", 2) && rec.waitFor("dev", 2));
    EXPECT_EQ(IsDeviceConnected(), 0);
    CloseDevice();
    // The single-device close does not wait for its callbacks and nothing marks their end: a
    // report of the close of a lost reader is given a short time to come.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(rec.of("conn"), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(rec.of("dev"), (std::vector<std::string>{"1", "0"}));
    auto fresh = attach(0x0019, kSerial);
    reader->unplug();
    ASSERT_EQ(OpenDevice(kName.c_str()), 0);
    ASSERT_TRUE(rec.waitFor("conn", 3));
    EXPECT_EQ(std::string(SendCommand("0003")), hexOfText(kSerial));
    fresh->swipe(sim::swipe::isoVisaCard());
    EXPECT_TRUE(rec.waitFor("card", 1));
}

// Notifications queued for polling belong to the connection that brought them: CloseDevice
// empties the queue, and after the next OpenDevice only that connection's notifications are
// polled.
TEST_F(StrixFaults, SingleDevicePollsNoNotificationOfAnEarlierConnection) {
    Recorder& rec = singleRecorder;
    rec.clear();
    struct Cleanup {
        ~Cleanup() {
            CloseDevice();
            OnNotification(nullptr);
        }
    } cleanup;
    OnNotification([](unsigned int id, const char* hex) {
        singleRecorder.add("notif", std::to_string(id) + ":" + hex);
    });
    auto reader = attach(0x0019, kSerial);
    ASSERT_EQ(OpenDevice(kName.c_str()), 0);
    for (uint16_t i = 0; i < 3; ++i) reader->notify(static_cast<uint16_t>(0x0500 + i), {1, 2, 3});
    ASSERT_TRUE(rec.waitFor("notif", 3));
    CloseDevice();
    EXPECT_STREQ(GetTransactionProgress(0), "");
    ASSERT_EQ(OpenDevice(kName.c_str()), 0);
    EXPECT_STREQ(GetTransactionProgress(0), "");
    reader->notify(0x0600, {9});
    ASSERT_TRUE(rec.waitFor("notif", 4));
    EXPECT_STREQ(GetTransactionProgress(0), "code,1536;data,09");
    EXPECT_STREQ(GetTransactionProgress(0), "");
}

// ---- card fields: each length agrees with its content ----

// One BER-TLV item of a strictly read list.
struct TlvItem {
    std::string tag;
    Bytes value;
};
// The items of `in`, read strictly: each value lies within `in` and the items fill it exactly;
// false otherwise.
bool readItems(const Bytes& in, std::vector<TlvItem>& out) {
    out.clear();
    size_t p = 0;
    while (p < in.size()) {
        TlvItem item;
        uint8_t b = in[p++];
        item.tag = hexOf({b});
        if ((b & 0x1F) == 0x1F) {
            do {
                if (p >= in.size()) return false;
                b = in[p++];
                item.tag += hexOf({b});
            } while (b & 0x80);
        }
        if (p >= in.size()) return false;
        size_t length = in[p++];
        if (length & 0x80) {
            const size_t n = length & 0x7F;
            if (n > 4 || in.size() - p < n) return false;
            length = 0;
            for (size_t i = 0; i < n; ++i) length = length << 8 | in[p++];
        }
        if (in.size() - p < length) return false;
        item.value.assign(in.begin() + static_cast<long>(p),
                          in.begin() + static_cast<long>(p + length));
        p += length;
        out.push_back(std::move(item));
    }
    return true;
}

std::vector<std::string> tagsOf(const std::vector<TlvItem>& items) {
    std::vector<std::string> tags;
    for (const auto& i : items) tags.push_back(i.tag);
    return tags;
}

// The TLV rendering of the card record and the Fluxmark getters carry exactly what their lengths
// announce: tracks with NUL bytes inside (where the record's texts stop) and a full 128-byte
// Fluxmark (whose text in the record holds 127 bytes).
TEST_F(StrixFaults, CardFieldLengthsAgreeWithTheirContent) {
    Recorder& rec = singleRecorder;
    struct Cleanup {
        ~Cleanup() {
            CloseDevice();
            OnDataReceived(nullptr);
        }
    } cleanup;
    OnDataReceived([](const char* t) { singleRecorder.add("card", t); });
    sim::swipe::SwipeCard nulCard = sim::swipe::isoVisaCard();
    nulCard.track1 = std::string("%B4111111111111111^DOE/JOHN^2512101\0\0\0\0\0\0\0\0?", 44);
    sim::swipe::SecureFields secure;
    secure.fluxmark.resize(128);
    for (size_t i = 0; i < secure.fluxmark.size(); ++i)
        secure.fluxmark[i] = static_cast<uint8_t>(0x80 + i);
    struct Case {
        const char* what;
        uint16_t pid;
        sim::swipe::SwipeCard card;
        bool fullFluxmark;
    };
    const Case cases[] = {
        {"NUL bytes inside track 1 of a clear reader", 0x0001, nulCard, false},
        {"a full 128-byte Fluxmark", 0x0019, sim::swipe::isoVisaCard(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec.clear();
        auto reader = attach(c.pid, kSerial);
        ASSERT_EQ(OpenDevice(kName.c_str()), 0);
        const sim::swipe::SwipeModel& model = sim::swipe::swipeModel(c.pid);
        if (c.fullFluxmark)
            reader->pushInput(sim::swipe::buildCardReport(c.card, model, secure, 0x01));
        else
            reader->swipe(c.card);
        ASSERT_TRUE(rec.waitFor("card", 1));

        std::vector<TlvItem> fa, content, items;
        ASSERT_TRUE(readItems(bytesOfHex(GetTLVPayload()), fa));
        ASSERT_EQ(tagsOf(fa), std::vector<std::string>{"FA"});
        ASSERT_TRUE(readItems(fa[0].value, content));
        ASSERT_EQ(tagsOf(content), (std::vector<std::string>{"DFDF25", "F4"}));
        ASSERT_TRUE(readItems(content[1].value, items)) << "an item runs past its container";
        ASSERT_EQ(tagsOf(items), (std::vector<std::string>{"DFDF37", "DFDF39", "DFDF3B", "DFDF3C",
                                                           "DFDF3D", "DFDF50"}));
        if (!model.encrypting) {
            EXPECT_EQ(items[0].value, Bytes(c.card.track1.begin(), c.card.track1.end()));
            EXPECT_EQ(items[1].value, Bytes(c.card.track2.begin(), c.card.track2.end()));
        }
        if (c.fullFluxmark) {
            EXPECT_EQ(items[3].value, secure.fluxmark);
            const std::string hex = hexOf(secure.fluxmark);
            EXPECT_EQ(GetFluxmarkLength(), 128);
            EXPECT_EQ(std::string(GetFluxmark()), hex);
            char buffer[300];
            int length = sizeof buffer;
            ASSERT_EQ(LYNXGetFluxmark(buffer, &length), 0);
            EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), hex);
            const std::string line = GetCardData();
            EXPECT_NE(line.find("|" + hex + "|"), std::string::npos) << line;
            EXPECT_NE(rec.of("card")[0].find("|" + hex + "|"), std::string::npos);
        }
        CloseDevice();
        reader->unplug();
    }
}

// LYNXGetCardDataStr writes into a buffer of the size strix.h states, and never past it, also
// when a long delimiter makes the line longer.
TEST_F(StrixFaults, CardDataLineFitsTheStatedBufferSize) {
    Recorder& rec = singleRecorder;
    rec.clear();
    struct Cleanup {
        ~Cleanup() {
            CloseDevice();
            OnDataReceived(nullptr);
        }
    } cleanup;
    OnDataReceived([](const char* t) { singleRecorder.add("card", t); });
    auto reader = attach(0x0019, kSerial);
    ASSERT_EQ(OpenDevice(kName.c_str()), 0);
    reader->swipe(sim::swipe::aamvaLicenceCard());
    ASSERT_TRUE(rec.waitFor("card", 1));
    struct Case {
        const char* what;
        std::string delimiter;
        bool cut;
    };
    const Case cases[] = {
        {"one-character delimiter", "|", false},
        {"delimiter of 400 characters", std::string(400, ';'), true},
    };
    constexpr size_t kGuard = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> buffer(STRIX_CARD_DATA_STR_SIZE + kGuard, '\x7E');
        ASSERT_EQ(LYNXGetCardDataStr(buffer.data(), const_cast<char*>(c.delimiter.c_str())), 0);
        for (size_t i = STRIX_CARD_DATA_STR_SIZE; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], '\x7E') << "written past the stated size at " << i;
        const size_t length = strnlen(buffer.data(), STRIX_CARD_DATA_STR_SIZE);
        ASSERT_LT(length, static_cast<size_t>(STRIX_CARD_DATA_STR_SIZE));
        EXPECT_EQ(length == STRIX_CARD_DATA_STR_SIZE - 1, c.cut);
        if (!c.cut) {
            EXPECT_EQ(std::string(buffer.data()), GetCardData());
        }
    }
}

// ---- spoiled input reports ----

TEST_F(StrixFaults, SpoiledNotificationChunks) {
    // Notification A: 150 bytes in chunks of 55, 55, 40; then notification B, intact.
    Bytes a(150), b{0xB0, 0xB1};
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(0x40 + i);
    const std::string wantA = "768:" + hexOf(a), wantB = "769:" + hexOf(b);
    const std::string lengthError = "Invalid notification package data length!";
    const std::string headerError = "Header is not match!";
    struct Case {
        const char* what;
        std::function<void(sim::FaultInjector&)> arm;
        bool aDelivered;
        std::vector<std::string> errors;
    };
    auto second = [](sim::FaultInjector& f) { f.delayNext(sim::Millis(0)); };  // skips chunk 1
    const std::vector<Case> cases = {
        {"second chunk dropped",
         [&](sim::FaultInjector& f) {
             second(f);
             f.dropNext();
         },
         false,
         {lengthError}},
        {"second chunk repeated",
         [&](sim::FaultInjector& f) {
             second(f);
             f.duplicateNext();
         },
         true,
         {}},
        {"second and third chunk swapped",
         [&](sim::FaultInjector& f) {
             second(f);
             f.swapNextTwo();
         },
         false,
         {lengthError, lengthError}},
        {"message ID of the second chunk spoiled",
         [&](sim::FaultInjector& f) {
             second(f);
             f.corruptNext(6, 0x55);
         },
         false,
         {headerError, lengthError}},
        {"report of an unknown kind between the chunks",
         [&](sim::FaultInjector& f) {
             second(f);
             f.garbageBeforeNext({0x07, 0x01, 0x02, 0x03});
         },
         true,
         {}},
        {"short report between the chunks",
         [&](sim::FaultInjector& f) {
             second(f);
             f.garbageBeforeNext({0x02, 0x00, 0x05});
         },
         false,
         {lengthError, lengthError, lengthError}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto reader = attach(0x0019, kSerial);
        Session s(kName);
        ASSERT_NE(s.h, 0u);
        const unsigned long h = s.h;
        Recorder& rec = s.rec;
        c.arm(reader->faults());
        reader->notify(0x0300, a);
        reader->notify(0x0301, b);
        ASSERT_TRUE(rec.waitFor("notif", 1 + (c.aDelivered ? 1 : 0)));
        expectWorking(h);
        // B came after A's chunks: callbacks start in that order, and the close waits for those
        // that started, so a wrong report about A is in the record after it.
        s.close();
        std::vector<std::string> want;
        if (c.aDelivered) want.push_back(wantA);
        want.push_back(wantB);
        auto got = rec.of("notif");
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
        EXPECT_EQ(rec.of("error"), c.errors);
        reader->unplug();
    }
}

TEST_F(StrixFaults, SpoiledCardReports) {
    struct Case {
        const char* what;
        std::function<void(sim::FaultInjector&)> arm;
        size_t cards;  // of the two swipes
    };
    const std::vector<Case> cases = {
        {"first report dropped", [](sim::FaultInjector& f) { f.dropNext(); }, 1},
        // The report ID no longer says card data: the report is not taken for a swipe.
        {"first report's kind spoiled", [](sim::FaultInjector& f) { f.corruptNext(0, 0x04); }, 1},
        {"reports swapped", [](sim::FaultInjector& f) { f.swapNextTwo(); }, 2},
        {"unknown report before them",
         [](sim::FaultInjector& f) { f.garbageBeforeNext(Bytes(40, 0x33)); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto reader = attach(0x0019, kSerial);
        Session s(kName);
        ASSERT_NE(s.h, 0u);
        const unsigned long h = s.h;
        Recorder& rec = s.rec;
        c.arm(reader->faults());
        reader->swipe(sim::swipe::isoVisaCard());
        reader->swipe(sim::swipe::isoMastercardCard());
        ASSERT_TRUE(rec.waitFor("card", c.cards));
        // Nothing the reader sends after these two could mark their end without changing the
        // case (the injected faults act on the next reports): an extra card is given a short
        // time to come.
        std::this_thread::sleep_for(100ms);
        auto cards = rec.of("card");
        EXPECT_EQ(cards.size(), c.cards);
        // The last swipe delivered is the Mastercard one.
        ASSERT_FALSE(cards.empty());
        VLMSRDATA r;
        ASSERT_EQ(GetCardDataStructureEx(h, &r), 0);
        if (c.cards == 1) {
            EXPECT_STREQ(r.m_szLastName, "CARDHOLDER");
        }
        for (const auto& line : cards) EXPECT_EQ(line.find("4111111111111111"), std::string::npos);
        expectWorking(h);
        s.close();
        reader->unplug();
    }
}

// ---- spoiled feature-report answers ----

TEST_F(StrixFaults, SpoiledExtendedAnswers) {
    // An answer of 150 bytes in chunks of 50.
    const Bytes c0 = answerChunk(0, 150, 50), c1 = answerChunk(50, 150, 50),
                c2 = answerChunk(100, 150, 50);
    Bytes otherTotal = answerChunk(50, 151, 50);
    Bytes tooLong = c0;
    tooLong[1] = 0;  // 256 bytes announced in a 61-byte report
    const std::string whole = hexOf(answerData(150));
    struct Case {
        const char* what;
        std::vector<std::optional<Bytes>> answers;
        std::string text;
        int code;
    };
    std::vector<Case> cases = {
        {"busy answers between the chunks", {busyAnswer(), c0, busyAnswer(), c1, c2}, whole, 0},
        {"a chunk repeated", {c0, c0, c1, c2}, whole, 0},
        {"chunks out of order", {c0, c2, c1}, whole, 0},
        {"chunks announcing different totals", {c0, otherTotal, c2}, "", 17},
        {"a chunk longer than its report", {tooLong}, "", 17},
        {"first read fails", {std::nullopt}, "", 17},
        {"read fails in the middle", {c0, std::nullopt}, "", 17},
    };
    // A chunk that never comes: the reader repeats the last one it has.
    Case lost{"a chunk lost", {c0, c2}, "", 17};
    for (int i = 0; i < 40; ++i) lost.answers.push_back(c2);
    cases.push_back(lost);

    auto reader = attach(0x0019, kSerial);
    Session s(kName);
    ASSERT_NE(s.h, 0u);
    const unsigned long h = s.h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reader->script(c.answers);
        std::string text;
        int code = -1;  // read by the thread that sent the command: the code is its own
        ASSERT_TRUE(finishesWithin(
            [&] {
                text = SendCommandEx(h, "0308:00");
                code = GetResultCodeEx(h);
            },
            10s));
        EXPECT_EQ(text, c.text);
        if (c.code != 0) {
            EXPECT_EQ(code, c.code);
        }
        reader->script({});
        expectWorking(h);
    }
}

TEST_F(StrixFaults, SpoiledPlainAnswers) {
    auto reader = attach(0x0019, kSerial);
    Session s(kName);
    ASSERT_NE(s.h, 0u);
    const unsigned long h = s.h;
    struct Case {
        const char* what;
        std::vector<std::optional<Bytes>> answers;
        std::string text;
        int code;
    };
    const std::vector<Case> cases = {
        {"read fails", {std::nullopt}, "", ERROR_BAD_COMMUNICATION},
        {"busy first", {busyAnswer(), Bytes{0x00, 0x02, 0x12, 0x34}}, "1234", 0},
        // The data of an answer is kept whatever its status; the status is the code.
        {"status spoiled", {Bytes{0x41, 0x02, 0x12, 0x34}}, "1234", 0x41},
        {"length beyond the report", {Bytes{0x00, 0xFF, 0x12}}, "", ERROR_BAD_COMMUNICATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reader->script(c.answers);
        std::string text = SendCommandEx(h, "0003");
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(GetResultCodeEx(h), c.code);
        reader->script({});
        expectWorking(h);
    }
}

// ---- readers that never or only late answer ----

TEST_F(StrixFaults, ReaderThatNeverAnswersTimesOut) {
    auto reader = attach(0x0019, kSerial);
    Session s(kName);
    ASSERT_NE(s.h, 0u);
    const unsigned long h = s.h;
    for (const char* command : {"0003", "0308:00"}) {
        SCOPED_TRACE(command);
        reader->script(std::vector<std::optional<Bytes>>(40, busyAnswer()));
        std::string text;
        int code = -1;
        ASSERT_TRUE(finishesWithin(
            [&] {
                text = SendCommandEx(h, command);
                code = GetResultCodeEx(h);
            },
            10s));
        EXPECT_EQ(text, "");
        EXPECT_EQ(code, ERROR_DEVICE_TIMEOUT);
        reader->script({});
        expectWorking(h);
    }
}

TEST_F(StrixFaults, LateAnswerIsNotTakenForTheNextCommand) {
    auto reader = attach(0x0019, kSerial);
    Session s(kName);
    ASSERT_NE(s.h, 0u);
    const unsigned long h = s.h;
    // The key record comes only after more busy answers than the library waits for.
    reader->core().setBusyPolls(34);
    EXPECT_STREQ(SendCommandEx(h, "030a:00"), "");
    EXPECT_EQ(GetResultCodeEx(h), ERROR_DEVICE_TIMEOUT);
    reader->core().setBusyPolls(2);
    // The next commands get their own answers, not the late key record.
    expectWorking(h);
    EXPECT_EQ(std::string(SendCommandEx(h, "030a:00")), keyRecordHex());
}

// ---- asynchronous commands ----

TEST_F(StrixFaults, AsynchronousCommandsMeetAnUnplugOrAClose) {
    // The reader goes away after it took the command, before its answer was read: no answer is
    // reported, the loss is, once.
    {
        auto reader = attach(0x0019, kSerial);
        Session s(kName);
        ASSERT_NE(s.h, 0u);
        reader->unplugAfterSets(1);
        EXPECT_EQ(SendDataEx(s.h, "000103"), 0);
        expectOneDisconnect(s.rec);
        EXPECT_EQ(s.rec.count("response"), 0u);
        reopenWorks(bench, s);
    }
    // Commands still queued when the application closes: the close waits for the one running,
    // the others give up, and no answer is reported after CloseDeviceEx returned.
    auto reader = attach(0x0019, kSerial);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Session s(kName);
        ASSERT_NE(s.h, 0u);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(SendDataEx(s.h, "000103"), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(round));
        const unsigned long h = s.h;
        ASSERT_TRUE(finishesWithin([h] { CloseDeviceEx(h); }, 10s)) << "CloseDeviceEx hung";
        s.h = 0;
        s.rec.closed = true;
        // After a close nothing can mark that the dropped commands stay silent: an answer
        // reported wrongly is given a short time to come.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(s.rec.afterClose.load(), 0);
        EXPECT_LE(s.rec.count("response"), 8u);
        for (const auto& answer : s.rec.of("response")) {
            EXPECT_EQ(answer.substr(0, 4), "0010");
        }
    }
    Session s(kName);
    ASSERT_NE(s.h, 0u);
    expectWorking(s.h);
}

// ---- closing from inside a callback ----

// Applications often close a reader from its own callbacks (on the disconnect report, or after
// the swipe they waited for): the close returns, later reports make no callback, and the
// callbacks already running finish.
TEST_F(StrixFaults, CloseDeviceExFromInsideACallback) {
    struct Closer {
        unsigned long h = 0;
        std::atomic<int> calls{0};
        std::atomic<bool> closed{false};
        testsupport::Notice closeReturned;
        static void close(Closer* c) {
            ++c->calls;
            if (c->closed.exchange(true)) return;
            CloseDeviceEx(c->h);
            // Every other callback of the handle has ended by now, and this one touches nothing
            // of the closer after the notice.
            c->closeReturned.set();
        }
        static void onCard(unsigned long, void* o, const char*) { close(static_cast<Closer*>(o)); }
        static void onNotif(unsigned long, void* o, unsigned int, const char*) {
            close(static_cast<Closer*>(o));
        }
        static void onState(unsigned long, void* o, long) { close(static_cast<Closer*>(o)); }
    };
    struct Case {
        const char* what;
        std::function<void(unsigned long, Closer*)> subscribe;
        std::function<void(FaultyReader&)> trigger;
    };
    const std::vector<Case> cases = {
        {"card callback",
         [](unsigned long h, Closer* c) { OnDataReceivedEx(h, &Closer::onCard, c); },
         [](FaultyReader& r) {
             for (int i = 0; i < 5; ++i) r.swipe(sim::swipe::isoVisaCard());
         }},
        {"notification callback",
         [](unsigned long h, Closer* c) { OnNotificationDataEx(h, &Closer::onNotif, c); },
         [](FaultyReader& r) {
             for (int i = 0; i < 5; ++i) r.notify(0x0500, Bytes(100, 0x42));
         }},
        {"disconnect callback",
         [](unsigned long h, Closer* c) {
             OnDeviceConnectionStateChangedEx(h, &Closer::onState, c);
         },
         [](FaultyReader& r) {
             r.swipe(sim::swipe::isoVisaCard());
             r.unplug();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto reader = attach(0x0019, kSerial);
        auto closer = std::make_unique<Closer>();
        closer->h = OpenDeviceEx(kName.c_str());
        ASSERT_NE(closer->h, 0u);
        c.subscribe(closer->h, closer.get());
        c.trigger(*reader);
        ASSERT_TRUE(closer->closeReturned.waitFor(5s)) << "CloseDeviceEx inside the callback hung";
        // The handle is gone: a second close and any call on it are harmless.
        EXPECT_EQ(IsDeviceConnectedEx(closer->h), 0);
        EXPECT_STREQ(SendCommandEx(closer->h, "0003"), "");
        CloseDeviceEx(closer->h);
        const int calls = closer->calls;
        closer.reset();
        reader->unplug();
        EXPECT_GE(calls, 1);
        // The reader opens again and works.
        auto fresh = attach(0x0019, kSerial);
        {
            Session s(kName);
            ASSERT_NE(s.h, 0u);
            expectWorking(s.h);
        }
        fresh->unplug();
    }
}

// ---- closing while reports pour in ----

TEST_F(StrixFaults, CloseDuringABurstOfSwipesAndNotifications) {
    auto reader = attach(0x0019, kSerial);
    const int delaysMs[] = {0, 1, 3, 10, 30};
    for (int round = 0; round < 10; ++round) {
        const int delay = delaysMs[round % 5];
        SCOPED_TRACE(delay);
        unsigned long h = OpenDeviceEx(kName.c_str());
        ASSERT_NE(h, 0u);
        auto rec = std::make_unique<Recorder>();
        rec->attach(h);
        for (int i = 0; i < 10; ++i) {
            reader->swipe(i % 2 ? sim::swipe::isoVisaCard() : sim::swipe::aamvaLicenceCard());
            reader->notify(static_cast<uint16_t>(0x0400 + i), Bytes(120, static_cast<uint8_t>(i)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ASSERT_TRUE(finishesWithin([h] { CloseDeviceEx(h); }, 10s)) << "CloseDeviceEx hung";
        rec->closed = true;
        // Nothing marks the end of what a closed handle could still wrongly report: a callback
        // after the close is given a short time to run.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(rec->afterClose.load(), 0) << "a callback ran after CloseDeviceEx returned";
        EXPECT_EQ(rec->count("state"), 0u);
        EXPECT_EQ(rec->count("error"), 0u);
        rec.reset();  // the application frees what it registered
        // Reports still on their way find the reader closed (the pause is the case: they
        // arrive while no handle is open); it opens again and works.
        std::this_thread::sleep_for(20ms);
    }
    Session s(kName);
    ASSERT_NE(s.h, 0u);
    const unsigned long h = s.h;
    expectWorking(h);
}

}  // namespace
}  // namespace strixfaults
