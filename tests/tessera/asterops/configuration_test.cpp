// Configuration items, device information, keys, the challenge and secured commands against
// the simulated reader, which keeps what is written and checks what is secured.
#include "AsterOpsSupport.h"
#include "tessera/ConfigurationInfo.h"

using namespace asterops;
using sim::orb::ConfigKey;

namespace {

// Adds nothing to OpenReader, so each test starts with its open device, its subscribed Recorder
// and config. The instantiation at the end runs every test once per link.
class AsterConfiguration : public OpenReader {};

}  // namespace

// Each item is written with setConfigInfo and then read back through the same OID. The third item
// has a 300-character value.
TEST_P(AsterConfiguration, WhatIsWrittenIsReadBack) {
    const struct {
        const char* oid;
        std::string value;
    } items[] = {
        {"1.2.1.1.1.1", "01"}, {"2.2.1.3.1.2", "0A0B0C0D"}, {"1.1.2.1.1.3", std::string(300, 'A')}};
    for (const auto& item : items) {
        SCOPED_TRACE(item.oid);
        const ConfigurationInfo write = ConfigurationInfo::fromASN1Oid(item.oid, item.value);
        ASSERT_TRUE(write.valid());
        ConfigRecorder callback;
        // A successful write returns 0 and reports exactly one OnResult, with status 0 and the
        // reader's response bytes.
        EXPECT_EQ(config->setConfigInfo(write.configType, write.OidAndValue, &callback), 0);
        ASSERT_EQ(callback.results().size(), 1u);
        EXPECT_EQ(callback.results()[0].first, 0);
        EXPECT_FALSE(callback.results()[0].second.empty());  // the reader's response

        // fromASN1Oid with the OID alone builds the read request. getConfigInfo's answer must
        // equal, in hex, the OidAndValue that was written.
        const ConfigurationInfo read = ConfigurationInfo::fromASN1Oid(item.oid);
        // The answer is the item's tag string with the value inside: what was written.
        EXPECT_EQ(hexOf(config->getConfigInfo(read.configType, read.OidAndValue)),
                  hexOf(write.OidAndValue));
    }
}

TEST_P(AsterConfiguration, AWriteTheReaderRefusesGivesItsStatusCode) {
    // From here on the reader replies to every 0xD111 command with status 0x80000001.
    answer(0xD111, 0x80000001);
    ConfigRecorder callback;
    const ConfigurationInfo write = ConfigurationInfo::fromASN1Oid("1.2.1.1.1.1", "01");
    // setConfigInfo returns the reader's status code as an int. OnResult is still called once, but
    // with status 2, and its data must still parse as a Response message.
    EXPECT_EQ(config->setConfigInfo(write.configType, write.OidAndValue, &callback),
              static_cast<int>(0x80000001));
    ASSERT_EQ(callback.results().size(), 1u);
    EXPECT_EQ(callback.results()[0].first, 2);
    auto response = sim::orb::parseMessage(callback.results()[0].second);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->kind, sim::orb::Kind::Response);
}

TEST_P(AsterConfiguration, DeviceInformationIsReadFromItsItems) {
    auto& reader = sim->reader();
    // Four items are stored under config type 2, each keyed by its tag string, and getDeviceInfo
    // formats each one. Serial bytes 12 34 56 78 become the digits "12345678", which are cut to
    // "1234567". "1.4.7   " loses its trailing spaces. The model stops at the 0x00 byte, so 'x' is
    // dropped. The hash bytes AB CD are shown as "ABCD".
    reader.setConfigItem(ConfigKey{2, {0xE2, 0xE1, 0xE1, 0xE1, 0xC1}}, {0x12, 0x34, 0x56, 0x78});
    reader.setConfigItem(ConfigKey{2, {0xE1, 0xE2, 0xE2, 0xE2, 0xC2}}, ascii("1.4.7   "));
    reader.setConfigItem(ConfigKey{2, {0xE1, 0xE2, 0xE2, 0xE1, 0xC1}},
                         Bytes{'S', 'I', 'M', '-', '2', 0x00, 'x'});
    reader.setConfigItem(ConfigKey{2, {0xE1, 0xE2, 0xE6, 0xE1, 0xC1}}, {0xAB, 0xCD});
    // The serial number is cut to 7 digits.
    EXPECT_EQ(config->getDeviceInfo(INFOTYPE_DeviceSerialNumber), "1234567");
    EXPECT_EQ(config->getDeviceInfo(INFOTYPE_FirmwareVersion), "1.4.7");
    EXPECT_EQ(config->getDeviceInfo(INFOTYPE_DeviceModel), "SIM-2");
    EXPECT_EQ(config->getDeviceInfo(INFOTYPE_FirmwareHash), "ABCD");
    // An item the reader does not have.
    EXPECT_EQ(config->getDeviceInfo(INFOTYPE_TamperStatus), "");

    // With three serial bytes the digits are "123456", six of them, below the cut of 7, so nothing
    // is removed.
    reader.setConfigItem(ConfigKey{2, {0xE2, 0xE1, 0xE1, 0xE1, 0xC1}}, {0x12, 0x34, 0x56});
    EXPECT_EQ(config->getDeviceInfo(INFOTYPE_DeviceSerialNumber), "123456");

    // An InfoType of 10 gives "" and sends no message: the count of messages on the wire is
    // unchanged.
    const std::size_t before = wire().size();
    EXPECT_EQ(config->getDeviceInfo(static_cast<InfoType>(10)), "");
    EXPECT_EQ(wire().size(), before);
}

TEST_P(AsterConfiguration, TheImageShownIsAConfigurationItem) {
    // setDisplayImage writes the image number as the config type 1 item checked next. A refusal
    // with 0x80000004 is returned as that int.
    EXPECT_EQ(config->setDisplayImage(3), 0);
    EXPECT_EQ(hexOf(*sim->reader().configItem(ConfigKey{1, {0xE2, 0xE3, 0xE1, 0xE1, 0xC1}})), "03");
    answer(0xD111, 0x80000004);
    EXPECT_EQ(config->setDisplayImage(4), static_cast<int>(0x80000004));
}

TEST_P(AsterConfiguration, KeyInformationAndKeyLoading) {
    // getKeyInfo returns the reader's three entries for key id 01 02 joined as tag, length, value.
    // The single 0xEF11 request carries the id under tag 0x81.
    sim->reader().setKeyInfo({0x01, 0x02},
                             {{0x81, {0x01}}, {0x84, {0xDE, 0xAD, 0xBE, 0xEF}}, {0xA6, {0x55}}});
    EXPECT_EQ(hexOf(config->getKeyInfo(7, {0x01, 0x02})),
              "810101"
              "8404DEADBEEF"
              "A60155");
    const auto request = sim->commands(0xEF11);
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(hexOf(*request[0].inner.byTag(0x81)), "0102");
    // A request the reader has nothing for.
    EXPECT_TRUE(config->getKeyInfo(7, {0x09}).empty());

    // updateKeyInfo passes the key bytes to the reader, which records them unchanged. A refused
    // 0xEF01 returns the reader's status.
    EXPECT_EQ(config->updateKeyInfo(7, {0x30, 0x31, 0x32}, nullptr), 0);
    ASSERT_EQ(sim->reader().loadedKeys().size(), 1u);
    EXPECT_EQ(hexOf(sim->reader().loadedKeys()[0]), "303132");
    answer(0xEF01, 0x80000004);
    EXPECT_EQ(config->updateKeyInfo(7, {0x30}, nullptr), static_cast<int>(0x80000004));
}

TEST_P(AsterConfiguration, ChallengeTokensAreTheReadersAndUsedOnce) {
    // Each call asks the reader with a 0xE001 command carrying the id under tag 0x81. Two calls
    // with the same id give different 8-byte tokens.
    const Bytes first = config->getChallengeToken({0xD8, 0x11});
    const Bytes second = config->getChallengeToken({0xD8, 0x11});
    EXPECT_EQ(first.size(), 8u);
    EXPECT_NE(first, second);
    const auto asked = sim->commands(0xE001);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(hexOf(*asked[0].inner.byTag(0x81)), "D811");

    // Identifiers of one byte and of three bytes give an empty token without sending anything.
    const std::size_t before = wire().size();
    EXPECT_TRUE(config->getChallengeToken({0xD8}).empty());
    EXPECT_TRUE(config->getChallengeToken({0xD8, 0x11, 0x00}).empty());
    EXPECT_EQ(wire().size(), before);
}

TEST_P(AsterConfiguration, ASecuredFileIsTakenOnlyWithTheRightMac) {
    // The reader and the right callback share a 16-byte key, so the CMAC matches. There is one MAC
    // request, of type 0. The reader records one file under command 0xD811, with the four id bytes
    // read as 0x03000001.
    const Bytes key(16, 0x5A);
    sim->reader().setMacKey(key);
    const Bytes contents = ascii("secured contents of a file");

    ConfigRecorder right;
    right.macKey = key;
    EXPECT_EQ(config->sendSecureFile({0x03, 0x00, 0x00, 0x01}, contents, &right), 0);
    ASSERT_EQ(right.results().size(), 1u);
    EXPECT_EQ(right.results()[0].first, 0);
    EXPECT_EQ(right.macTypes(), std::vector<unsigned char>{0});
    auto files = sim->reader().receivedFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].commandId, 0xD811);
    EXPECT_EQ(files[0].fileId, 0x03000001u);
    EXPECT_TRUE(files[0].matched);
    EXPECT_EQ(files[0].contents, contents);
    EXPECT_EQ(sim->reader().securityFailures(), 0u);

    // The secured message: the wrapped announcement inside, with the serial number and the
    // token the reader issued.
    auto wrapped = sim->commands(0xAA00);
    ASSERT_EQ(wrapped.size(), 1u);
    EXPECT_EQ(hexOf(*wrapped[0].outer.byTag(0x81)), "0100AA00");
    EXPECT_EQ(wrapped[0].inner.id, 0xEEEE);
    EXPECT_EQ(hexOf(*wrapped[0].inner.byTag(0xA1)), "8105030306020884008500A8021111A900");
    auto inner = sim::orb::Frame::decode(*wrapped[0].inner.byTag(0x84));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->id, 0xD811);

    ConfigRecorder wrong;
    // An all-zero key gives a MAC the reader rejects. The call returns 2, reports 2, and the
    // reader counts one security failure and takes no file.
    wrong.macKey = Bytes(16, 0x00);
    EXPECT_EQ(config->sendSecureFile({0x03, 0x00, 0x00, 0x02}, contents, &wrong), 2);
    ASSERT_EQ(wrong.results().size(), 1u);
    EXPECT_EQ(wrong.results()[0].first, 2);
    EXPECT_EQ(sim->reader().securityFailures(), 1u);
    EXPECT_EQ(sim->reader().receivedFiles().size(), 1u);  // no second file went out

    // Without a callback the MAC is empty: refused as well.
    EXPECT_EQ(config->sendSecureFile({0x03, 0x00, 0x00, 0x03}, contents, nullptr), 2);
    EXPECT_EQ(sim->reader().securityFailures(), 2u);
}

TEST_P(AsterConfiguration, OperationsOnAClosedDeviceFail) {
    // After close, each operation fails without reaching the reader: the int results are 2 and the
    // reads are empty.
    ASSERT_TRUE(device->getDeviceControl()->close());
    ConfigRecorder callback;
    const ConfigurationInfo write = ConfigurationInfo::fromASN1Oid("1.2.1.1.1.1", "01");
    EXPECT_EQ(config->setConfigInfo(write.configType, write.OidAndValue, &callback), 2);
    ASSERT_EQ(callback.results().size(), 1u);
    EXPECT_EQ(callback.results()[0].first, 2);
    EXPECT_TRUE(config->getConfigInfo(write.configType, write.OidAndValue).empty());
    EXPECT_EQ(config->getDeviceInfo(INFOTYPE_FirmwareVersion), "");
    EXPECT_TRUE(config->getKeyInfo(1, {0x01}).empty());
    EXPECT_EQ(config->updateKeyInfo(1, {0x01}, nullptr), 2);
    EXPECT_TRUE(config->getChallengeToken({0xD8, 0x11}).empty());
    EXPECT_EQ(config->setDisplayImage(1), 2);
}

// Runs every test over both USB and TCP, with linkName naming each case.
INSTANTIATE_TEST_SUITE_P(Links, AsterConfiguration, ::testing::Values(Link::Usb, Link::Tcp),
                         linkName);
