// Faults of the swipe engine found by fuzzing or by attacks from outside, kept as tests: long
// extended commands, serial lines that are not whole bytes or whose headers lie, and the
// notification queue of the single-device API.
#include <gtest/gtest.h>

#include <string>

#include "ErrorCodes.h"
#include "FormatFilter.h"
#include "FrameFIFO.h"
#include "HexText.h"
#include "StrixApi.h"
#include "engine_fixture.h"
#include "strix.h"

namespace {

using testsupport::hexOfText;

std::string hexBytes(size_t n) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[(i >> 4) & 15];
        s += d[i & 15];
    }
    return s;
}

// Extended commands are cut into chunks of 52 data bytes with a 9-byte header each, and the
// composed chunks are sent in 61-byte pieces. Commands whose composed form is larger than the
// plain command buffer (4 KiB), up to the largest (65,535 data bytes), go out whole.
TEST(LongExtendedCommand, EveryDataLengthUpToTheLargestIsSentWhole) {
    const size_t lengths[] = {52, 4000, 4096, 20000, 65535};
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        RecordingDelegate delegate;
        TestEngine<Kestrel> engine;
        auto* link = new ScriptedConnection();  // owned by the engine
        engine.configure(modelRow(0x0019));
        engine.attach(link);
        engine.setDelegate(&delegate);
        const size_t chunks = (n + 51) / 52;
        const size_t composed = chunks * 9 + n;
        const size_t pieces = (composed + 60) / 61;
        for (size_t i = 1; i < pieces; ++i) link->answers.push_back(Bytes{1, 0x0B, 0});
        std::string command = "0303:" + hexBytes(n);
        ASSERT_EQ(engine.sendCommand(reinterpret_cast<unsigned char*>(&command[0]),
                                     static_cast<int>(command.size())),
                  ERROR_NO_ERR);
        ASSERT_EQ(link->sent.size(), pieces);
        Bytes all;
        for (const Bytes& piece : link->sent) all.insert(all.end(), piece.begin(), piece.end());
        ASSERT_EQ(all.size(), composed);
        // The data comes back from the chunks in order.
        Bytes data;
        for (size_t at = 0; at < all.size();) {
            ASSERT_EQ(all[at + 1], 0x49);
            const size_t count = all[at + 2] - 6u;
            EXPECT_EQ(static_cast<size_t>(all[at + 3] << 8 | all[at + 4]), data.size());
            EXPECT_EQ(static_cast<size_t>(all[at + 7] << 8 | all[at + 8]), n);
            data.insert(data.end(), all.begin() + static_cast<long>(at + 9),
                        all.begin() + static_cast<long>(at + 9 + count));
            at += 9 + count;
        }
        ASSERT_EQ(data.size(), n);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(data[i], static_cast<unsigned char>(i)) << i;
        engine.setDelegate(nullptr);
    }
}

// LEGACY lines: whole bytes of hex are a response, track text is card data, and a hex line cut
// inside a byte delivers nothing (it was handed on as a response that is not whole bytes).
TEST(LegacyLines, ResponsesAreWholeBytes) {
    const struct {
        const char* line;
        int count;  // FilterInput's result
        int channel;
        const char* payload;
    } cases[] = {
        {"9000\r", 2, FormatFilter::RESPONSE, "9000"},
        {"0A1B22C\r", 0, 0, ""},
        {"A\r", 0, 0, ""},
        {"%B41^A/B^25?\r", 12, FormatFilter::MSR_CARD_DATA, "254234315E412F425E32353F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto filter = FormatFilter::GetFilter("LEGACY");
        std::string name, payload;
        int channel = 0;
        EXPECT_EQ(filter->FilterInput(hexOfText(c.line), name, channel, payload), c.count);
        EXPECT_EQ(channel, c.channel);
        EXPECT_EQ(payload, c.payload);
        // The filter goes on with the next line.
        payload.clear();
        EXPECT_EQ(filter->FilterInput(hexOfText("6F00\r"), name, channel, payload), 2);
        EXPECT_EQ(payload, "6F00");
    }
}

// A SLIP line that carries noise and no frame for a long time: the queue keeps at most what could
// still begin a frame, and the next frame after the noise is cut whole.
TEST(SlipQueue, NoiseBeforeAFrameIsNotKept) {
    FrameFIFO fifo("\xC0", "\xC0");
    std::string frame;
    for (int i = 0; i < 10000; ++i) {
        fifo.add(std::string(100, static_cast<char>(0x20 + i % 64)));
        ASSERT_FALSE(fifo.nextFrame(frame));
        ASSERT_LE(fifo.size(), 1u);
    }
    fifo.add(
        "noise\xC0"
        "frame");
    ASSERT_FALSE(fifo.nextFrame(frame));
    fifo.add("\xC0");
    ASSERT_TRUE(fifo.nextFrame(frame));
    EXPECT_EQ(frame, "frame");
}

// A BREVO line that never ends: the filter drops it once it is longer than any line can be, and
// reads the next line whole.
TEST(BrevoLines, EndlessNoiseIsDropped) {
    auto filter = FormatFilter::GetFilter("BREVO");
    std::string name, payload;
    int channel = 0;
    const std::string noise = hexOfText(std::string(1000, 'x'));
    for (int i = 0; i < 200; ++i) ASSERT_LT(filter->FilterInput(noise, name, channel, payload), 0);
    EXPECT_EQ(filter->FilterInput(hexOfText(std::string("\r\x04\x00\x02\x90\x00\r", 7)), name,
                                  channel, payload),
              0);  // what was left of the noise
    EXPECT_EQ(filter->FilterInput("", name, channel, payload), 4);
    EXPECT_EQ(channel, FormatFilter::RESPONSE);
    EXPECT_EQ(payload, "00029000");
}

// BREVO lines whose header announces more than comes before the line end: the header is not
// trusted past the line end once a whole line follows it, so the damaged line is dropped and the
// lines after it arrive at once, while a 0x0D inside the data of a whole line does not cut it.
TEST(BrevoLines, LineEndEndsALineItsHeaderDisagreesWith) {
    const std::string answer("\x04\x00\x02\x90\x00\r", 6);  // status 0, 2 data bytes
    const std::string notification =
        std::string("\x02\x00\x02\x00\x00\x05\x01\x00\x02\xAB\xCD\r", 12);
    struct Case {
        const char* what;
        std::string damaged;
    };
    const Case cases[] = {
        {"notification header announcing 65535 bytes", std::string("\x02\xFF\xFF\r", 4)},
        {"response announcing 255 bytes with one", std::string("\x04\x00\xFF\x41\r", 5)},
        {"notification header cut after its kind", std::string("\x02\r", 2)},
        {"response announcing fewer bytes than its line has",
         std::string("\x04\x00\x01\x41\x42\r", 6)},
        {"damaged line followed by a line of an unknown kind",
         std::string("\x04\x00\x40\x0D\x41\r\x55\x01\r", 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto filter = FormatFilter::GetFilter("BREVO");
        std::vector<std::pair<int, std::string>> got;
        auto feed = [&](const std::string& raw) {
            std::string in = hexOfText(raw);
            for (;;) {
                std::string name, payload;
                int channel = 0;
                const int n = filter->FilterInput(in, name, channel, payload);
                in.clear();
                if (n < 0) break;
                if (n > 0) got.emplace_back(channel, payload);
            }
        };
        feed(c.damaged);
        feed(answer);
        ASSERT_EQ(got.size(), 1u) << "the answer after the damaged line is held back";
        EXPECT_EQ(got[0], std::make_pair(static_cast<int>(FormatFilter::RESPONSE),
                                         std::string("00029000")));
        feed(notification);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].first, FormatFilter::NOTIFICATION);
        // A whole line with a 0x0D data byte is still one line.
        feed(std::string("\x04\x00\x03\x0D\x0A\x0B\r", 7));
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[2].second, "00030D0A0B");
    }
}

// The single-device API queues every notification for polling, also for applications that only
// use callbacks and never poll: the queue keeps the newest within its bounds (1024 texts, 4 MiB
// of text), oldest first.
TEST(NotificationQueue, KeepsTheNewestWithinItsBounds) {
    LocalDelegate& d = strixapi::localDelegate();
    struct Case {
        const char* what;
        int count;
        size_t dataBytes;
        size_t minKept, maxKept;
    };
    const Case cases[] = {
        {"many short notifications", 5000, 3, 1024, 1024},
        {"large notifications", 100, 60000, 30, 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d.clearNotify();
        const Bytes data(c.dataBytes, 0xAB);
        for (int i = 0; i < c.count; ++i)
            d.OnNotification(nullptr, static_cast<unsigned short>(i), data.data(),
                             static_cast<int>(data.size()));
        std::vector<std::string> kept;
        size_t chars = 0;
        for (int i = 0; i <= c.count; ++i) {
            std::string text = GetTransactionProgress(0);
            if (text.empty()) break;
            chars += text.size();
            kept.push_back(std::move(text));
        }
        ASSERT_GE(kept.size(), c.minKept);
        ASSERT_LE(kept.size(), c.maxKept);
        EXPECT_LE(chars, size_t{4} << 20);
        for (size_t k = 0; k < kept.size(); ++k) {
            const int id = static_cast<int>((c.count - kept.size() + k) & 0xFFFF);
            ASSERT_EQ(kept[k].substr(0, kept[k].find(';')), "code," + std::to_string(id)) << k;
        }
        EXPECT_EQ(kept.back().size(), std::string("code,;data,").size() +
                                          std::to_string((c.count - 1) & 0xFFFF).size() +
                                          2 * c.dataBytes);
    }
    d.clearNotify();
}

}  // namespace
