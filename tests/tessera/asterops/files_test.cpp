// Files and images against the simulated reader, which checks each file's size and digest
// against its announcement and serves what it keeps.
#include <numeric>

#include "AsterOpsSupport.h"

using namespace asterops;

namespace {

// Adds nothing to OpenReader, so these tests get a suite of their own, which is run once over USB
// and once over TCP at the end of the file.
class AsterFiles : public OpenReader {};

// Builds a buffer holding 1, 2, 3 and so on. The value is an unsigned char, so it wraps from 255
// to 0, and a 1000-byte buffer repeats every 256 bytes. The first byte is never 0.
Bytes contents(std::size_t size) {
    Bytes data(size);
    std::iota(data.begin(), data.end(), static_cast<unsigned char>(1));
    return data;
}

}  // namespace

TEST_P(AsterFiles, AFileSentIsAnnouncedCheckedAndReadBack) {
    const Bytes data = contents(1000);
    ConfigRecorder sent;
    // The four identifier bytes are read big-endian: {01,00,00,00} is recorded by the reader as
    // 0x01000000.
    EXPECT_EQ(config->sendFile({0x01, 0x00, 0x00, 0x00}, data, &sent), 0);
    ASSERT_EQ(sent.results().size(), 1u);
    EXPECT_EQ(sent.results()[0].first, 0);
    // Progress may repeat a value but must never fall, and it must end exactly at 100.
    const std::vector<int> progress = sent.progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    const auto announced = sim->commands(0xD812);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(hexOf(*announced[0].inner.byTag(0x81)), "01000000");
    // Inside A2, tag 81 holds the size as two bytes: 1000 is 0x03E8. Tag 83 has length 0x20, which
    // is the 32 bytes of the SHA-256 digest of the data.
    EXPECT_EQ(hexOf(*announced[0].inner.byTag(0xA2)),
              "810203E8820104"
              "8320" +
                  hexOf(sim::orb::OrbReader::sha256(data)));
    // Tag 81 has length 8 and holds the bytes 30 31 30 30 30 30 30 30, which are the ASCII
    // characters of the identifier 01000000 written in hex.
    EXPECT_EQ(hexOf(*announced[0].inner.byTag(0xA3)), "81083031303030303030");
    EXPECT_EQ(hexOf(*announced[0].inner.byTag(0x87)), "01");
    const auto files = sim->reader().receivedFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].fileId, 0x01000000u);
    EXPECT_EQ(files[0].commandId, 0xD812);
    // matched is set when the size and digest of the file match what was announced for it.
    EXPECT_TRUE(files[0].matched);

    // The reader now serves it.
    ConfigRecorder got;
    EXPECT_EQ(config->getFile({0x01, 0x00, 0x00, 0x00}, &got), 0);
    ASSERT_EQ(got.results().size(), 1u);
    EXPECT_EQ(got.results()[0].first, 0);
    EXPECT_EQ(got.results()[0].second, data);
}

TEST_P(AsterFiles, GetFileReportsWhatTheReaderDoes) {
    const Bytes stored = contents(3000);
    // The file is preloaded into the simulated reader, so getFile can be checked without a send
    // first.
    sim->reader().setFile(0x0A0B0C0D, stored);
    ConfigRecorder got;
    EXPECT_EQ(config->getFile({0x0A, 0x0B, 0x0C, 0x0D}, &got), 0);
    ASSERT_EQ(got.results().size(), 1u);
    EXPECT_EQ(got.results()[0].second, stored);

    // A file the reader does not have: refused, nothing reported.
    ConfigRecorder missing;
    // Status 2 with no callback result means a refusal, which the test keeps apart from the
    // time-out below.
    EXPECT_EQ(config->getFile({0x0A, 0x0B, 0x0C, 0x0E}, &missing), 2);
    EXPECT_TRUE(missing.results().empty());

    // Accepted but never sent: a time-out (wait shortened).
    {
        // The shortened wait lasts only for this block. Answering 0xD821 with status 0 makes the
        // reader accept the request and then never send the file. The call returns 2 and the
        // callback reports 1.
        ShortWaits waits(200ms);
        answer(0xD821, 0);
        ConfigRecorder silent;
        EXPECT_EQ(config->getFile({0x0A, 0x0B, 0x0C, 0x0D}, &silent), 2);
        ASSERT_EQ(silent.results().size(), 1u);
        EXPECT_EQ(silent.results()[0].first, 1);
    }

    const std::size_t before = wire().size();
    // A three-byte identifier is rejected with 3 before anything is sent, and the wire stays the
    // same length.
    EXPECT_EQ(config->getFile({0x0A, 0x0B, 0x0C}, &got), 3);
    EXPECT_EQ(wire().size(), before);
}

TEST_P(AsterFiles, AFileTheReaderRefusesFails) {
    const std::size_t before = wire().size();
    ConfigRecorder empty;
    // Empty data returns 2 without a callback result and without sending any message.
    EXPECT_EQ(config->sendFile({0x01, 0x00, 0x00, 0x00}, {}, &empty), 2);
    EXPECT_TRUE(empty.results().empty());
    EXPECT_EQ(wire().size(), before);

    // A non-zero status on the announcement makes the call return 2 and the callback report 2, and
    // the reader stores nothing.
    answer(0xD812, 0x80000004);
    ConfigRecorder refused;
    EXPECT_EQ(config->sendFile({0x01, 0x00, 0x00, 0x00}, contents(10), &refused), 2);
    ASSERT_EQ(refused.results().size(), 1u);
    EXPECT_EQ(refused.results()[0].first, 2);
    EXPECT_TRUE(sim->reader().receivedFiles().empty());

    // A file type too long for a file identifier: announced, then no file message.
    sim->reader().onCommand(0xD812, nullptr);
    // Accepts the announcement again, so the nine-byte type fails only at the file step.
    answer(0xD812, 0);
    ConfigRecorder tooLong;
    EXPECT_EQ(config->sendFile(Bytes(9, 0x01), contents(10), &tooLong), 2);
    ASSERT_EQ(tooLong.results().size(), 1u);
    EXPECT_EQ(tooLong.results()[0].first, 2);
    EXPECT_TRUE(sim->reader().receivedFiles().empty());
}

TEST_P(AsterFiles, ImagesOneToFourAreTheirFiles) {
    for (unsigned char image = 1; image <= 4; ++image) {
        SCOPED_TRACE(static_cast<int>(image));
        const Bytes data = contents(100u * image);
        ConfigRecorder callback;
        EXPECT_EQ(config->sendImage(image, data, &callback), 0);
        ASSERT_EQ(callback.results().size(), 1u);
        EXPECT_EQ(callback.results()[0].first, 0);
        // Image n is stored as file 0x02000000 + n - 1, so image 1 maps to 0x02000000 and image 4
        // to 0x02000003.
        EXPECT_EQ(sim->reader().file(0x02000000u + image - 1), data);
    }
    const std::size_t before = wire().size();
    // Numbers outside 1 to 4 are rejected with 3 before any message is sent, and a null callback
    // is accepted.
    EXPECT_EQ(config->sendImage(0, contents(10), nullptr), 3);
    EXPECT_EQ(config->sendImage(5, contents(10), nullptr), 3);
    EXPECT_EQ(wire().size(), before);
}

INSTANTIATE_TEST_SUITE_P(Links, AsterFiles, ::testing::Values(Link::Usb, Link::Tcp), linkName);
