// The device control and the configuration operations available so far, as the simulated
// reader receives them: the exact messages, the answers that count as success, closed devices
// and silent readers.
#include <iterator>

#include "AsterTestSupport.h"

using namespace astertest;
using sim::orb::Message;
using sim::orb::Reply;

namespace {

class AsterControl : public ::testing::Test {
  protected:
    // A fatal assertion here makes gtest skip the test body, so the body may assume device and
    // control are set; the control is only taken once the device is known to be non-null.
    void SetUp() override {
        sim = std::make_unique<SimReader>(Link::Usb);
        device = sim->device();
        ASSERT_NE(device, nullptr);
        control = device->getDeviceControl();
        device->subscribeAll(&recorder);
    }
    void TearDown() override {
        // The device is released through CoreAPI before the simulator is destroyed, so its
        // connection is torn down while the simulated reader still exists.
        CoreAPI::releaseDevice(device);
        sim.reset();
    }
    void open() {
        // These are ASSERTs inside a void helper, so a failure ends only this helper and not the
        // calling test.
        ASSERT_TRUE(control->open());
        ASSERT_TRUE(sim->waitHost());
    }
    // Answers every command with this identifier with the status.
    void answer(std::uint16_t id, std::uint32_t status) {
        // The handler ignores the message and replies with the given status. The DisplayMessage
        // loop calls this again for the same identifier and expects each new status to govern, so
        // a later handler replaces an earlier one.
        sim->reader().onCommand(id, [status](const Message&) {
            Reply reply;
            reply.status = status;
            return std::optional<Reply>(reply);
        });
    }
    void silence(std::uint16_t id) {
        // An empty optional makes the reader send no reply. On that path displayMessage returns
        // false, deviceReset throws and sendSync reports STATUS_CODE_TIMEOUT.
        sim->reader().onCommand(id, [](const Message&) { return std::optional<Reply>(); });
    }
    // The parameters of the last command with this identifier, as "tag=value" texts.
    std::vector<std::string> params(std::uint16_t id) {
        std::vector<std::string> out;
        auto commands = sim->commands(id);
        // With no such command the list is empty, so comparisons fail rather than crash.
        if (commands.empty()) return out;
        for (const auto& p : commands.back().inner.params) {
            // The parameters keep the order of inner.params. For example, the 9 passed to
            // showImage becomes "81=09".
            out.push_back(hexOf({sim::orb::parameterToTag(p.first)}) + "=" + hexOf(p.second));
        }
        return out;
    }

    std::unique_ptr<SimReader> sim;
    IDevice* device = nullptr;
    IDeviceControl* control = nullptr;
    Recorder recorder;
};

using Texts = std::vector<std::string>;

}  // namespace

// The five statuses are answered in turn. In these cases acceptance follows the top bit:
// 0x01000000 and 0x40000007 pass, 0x80000000 and 0x81000001 do not.
TEST_F(AsterControl, DisplayMessageIsTheFixedMessageAndAcceptsAllButFailures) {
    open();
    const struct {
        std::uint32_t status;
        bool accepted;
    } cases[] = {{0x00000000, true},
                 {0x01000000, true},
                 {0x40000007, true},
                 {0x80000000, false},
                 {0x81000001, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        answer(0x1803, c.status);
        EXPECT_EQ(control->displayMessage(5, 30), c.accepted);
    }
    const auto sent = sim->commands(0x1803);
    // Each call sends exactly one command whatever the answer, so five are recorded. The first,
    // sent with 5 and 30, must match the fixed bytes.
    ASSERT_EQ(sent.size(), std::size(cases));
    EXPECT_EQ(hexOf(sent[0].raw), "AA008104010218038408180381011E820105");
    // No answer within the second: false.
    silence(0x1803);
    EXPECT_FALSE(control->displayMessage(1, 2));
}

TEST_F(AsterControl, ImagesAndBarCodes) {
    open();
    EXPECT_TRUE(control->showImage(3));
    EXPECT_EQ(hexOf(sim->commands(0x1821).back().raw), "AA0081040102182184051821810103");
    answer(0x1821, 0x01000000);  // only a clean 0 counts for images
    EXPECT_FALSE(control->showImage(3));

    const Bytes pixels = {0x42, 0x4D, 0x01, 0x02};
    EXPECT_TRUE(control->showImage(ImageData(IMAGE_TYPE_BITMAP, pixels, {0x10, 0x20, 0x30}), 9));
    // The index 9 becomes 81=09 and the three colour bytes go whole into 82. Tags 83 and 84 are
    // sent as zero, and the pixels travel unchanged in 85.
    EXPECT_EQ(params(0x1823), (Texts{"81=09", "82=102030", "83=00", "84=00", "85=424D0102"}));
    // Only bitmaps are sent.
    const std::size_t before = sim->reader().received().size();
    // Type 1 is not a bitmap. The unchanged received() count shows the call fails before anything
    // reaches the reader.
    EXPECT_FALSE(control->showImage(ImageData(static_cast<ImageType>(1), pixels), 9));
    EXPECT_EQ(sim->reader().received().size(), before);

    BarCodeRequest plain(QRCODE, BARCODE_FORMAT_BLOB, ascii("HELLO"), {}, {}, 1, 2, 3, 4);
    EXPECT_TRUE(control->showBarCode(plain, 20, nullptr));
    // With no colours and no prompt, only tags 81 to 86 appear: 20 as 14, HELLO in ASCII, then the
    // numbers 1 to 4.
    EXPECT_EQ(params(0x1822),
              (Texts{"81=14", "82=48454C4C4F", "83=01", "84=02", "85=03", "86=04"}));
    BarCodeRequest coloured(QRCODE, BARCODE_FORMAT_BLOB, ascii("HI"), {0, 0, 0}, {255, 255, 255}, 0,
                            255, 1, 40);
    IData prompt(std::string("Scan"));
    EXPECT_TRUE(control->showBarCode(coloured, 20, &prompt));
    // The colours go in the opposite order to the constructor: {255,255,255} goes in 87 and
    // {0,0,0} in 88. The values 255 and 40 become FF and 28, and the prompt goes as ASCII in 89.
    EXPECT_EQ(params(0x1822), (Texts{"81=14", "82=4849", "83=00", "84=FF", "85=01", "86=28",
                                     "87=FFFFFF", "88=000000", "89=5363616E"}));
    answer(0x1822, 0x80000001);
    EXPECT_FALSE(control->showBarCode(plain, 20, nullptr));

    EXPECT_TRUE(control->startBarCodeReader(30, 1));
    EXPECT_EQ(params(0x1804), (Texts{"81=01", "82=1E", "83=01"}));
    EXPECT_TRUE(control->stopBarCodeReader());
    // Stop sends the same command as start, with all three values set to zero.
    EXPECT_EQ(params(0x1804), (Texts{"81=00", "82=00", "83=00"}));
    answer(0x1804, 0x01000000);  // command status 0 with an operation running counts
    EXPECT_TRUE(control->stopBarCodeReader());
    answer(0x1804, 0x00000005);
    // 0x00000005 is refused although its top byte is zero, unlike 0x01000000 above.
    EXPECT_FALSE(control->stopBarCodeReader());
}

TEST_F(AsterControl, AClosedDeviceSendsNothing) {
    // open() is never called here.
    EXPECT_FALSE(control->send(IData(std::string("AA00"))));
    const IResult result = control->sendSync(IData(std::string("AA00")));
    EXPECT_EQ(result.Status, STATUS_CODE_ERROR);
    EXPECT_TRUE(result.Data.ByteArray.empty());
    EXPECT_FALSE(control->displayMessage(1, 1));
    EXPECT_FALSE(control->showImage(1));
    EXPECT_FALSE(control->startBarCodeReader(1, 0));
    EXPECT_FALSE(control->stopBarCodeReader());
    EXPECT_TRUE(control->close());
    EXPECT_TRUE(recorder.events().empty());
    EXPECT_TRUE(sim->reader().received().empty());
}

TEST_F(AsterControl, OperationsThisFamilyDoesNotOffer) {
    open();
    IData any(std::string("0102"));
    EXPECT_FALSE(control->sendExtendedCommand(any));
    EXPECT_FALSE(control->endSession());
    EXPECT_FALSE(control->setDateTime(any));
    EXPECT_FALSE(control->playSound(any));
    EXPECT_FALSE(control->getInput(any));
    EXPECT_FALSE(control->setLatch(true));
    EXPECT_TRUE(sim->reader().received().empty());
}

TEST_F(AsterControl, ResetOpensTheDeviceAndTheReaderReportsIt) {
    // No open() precedes this; the reset itself leaves the device connected.
    EXPECT_TRUE(control->deviceReset());
    EXPECT_EQ(device->getConnectionState(), CONNECTION_STATE_Connected);
    ASSERT_EQ(sim->commands(0x1F01).size(), 1u);
    EXPECT_EQ(hexOf(sim->commands(0x1F01)[0].raw), "AA00810401021F0184021F01");
    const std::string occurred = "device_reset_occurred";
    // The two device events arrive asynchronously, so the test waits for the later one before
    // comparing the whole list.
    ASSERT_TRUE(recorder.waitFor(EVENT_TYPE_DeviceEvent, &occurred));
    EXPECT_EQ(recorder.texts(EVENT_TYPE_DeviceEvent),
              (Texts{"device_reset_will_occur", "device_reset_occurred"}));

    answer(0x1F01, 0x80000001);
    EXPECT_FALSE(control->deviceReset());
    // A reader that does not answer: the reset lets the error through.
    silence(0x1F01);
    // Unlike displayMessage, which returns false when the reader stays silent, the reset throws,
    // and the thrown text is "timeout".
    EXPECT_EQ(thrownText([&] { control->deviceReset(); }), "timeout");
}

TEST_F(AsterControl, RawMessagesWithAndWithoutWaiting) {
    open();
    const std::string command = hexOf(sim::orb::buildCommand(0x1010, 9, {{0x81, {0x01}}}));
    EXPECT_TRUE(control->send(IData(command)));
    // send() does not wait, so the test waits for the response event before checking that the
    // reader got exactly these bytes.
    ASSERT_TRUE(recorder.waitFor(EVENT_TYPE_DeviceResponse));
    EXPECT_EQ(hexOf(sim->commands(0x1010).back().raw), command);

    const IResult result = control->sendSync(IData(command));
    EXPECT_EQ(result.Status, STATUS_CODE_SUCCESS);
    auto answer = sim::orb::parseMessage(result.Data.ByteArray);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, sim::orb::Kind::Response);
    EXPECT_EQ(answer->id, 0x1010);
    EXPECT_EQ(result.Data.StringValue, hexOf(result.Data.ByteArray));

    silence(0x1010);
    // A silent reader makes sendSync report a timeout status rather than throw.
    EXPECT_EQ(control->sendSync(IData(command)).Status, STATUS_CODE_TIMEOUT);
}

namespace {
// Records each OnResult as its status and hex data, in call order. Progress is ignored, and MAC
// requests get a default IResult.
struct FileResults : IConfigurationCallback {
    std::vector<std::pair<int, std::string>> results;
    void OnProgress(int) override {}
    void OnResult(int status, std::vector<unsigned char> data) override {
        results.emplace_back(status, hexOf(data));
    }
    IResult OnCalculateMAC(unsigned char, std::vector<unsigned char>) override { return {}; }
};
}  // namespace

TEST_F(AsterControl, TextThatIsNotACommandIsNotSent) {
    open();
    // Comparing the host-log message count before and after shows that none of the bad texts
    // reached the link.
    const std::size_t before = sim->linked.hostLog().of(sim::HostLog::Kind::Message).size();
    for (const std::string& text : {std::string(), std::string("ZZ"), std::string("AA0"),
                                    std::string("AA00 81"), std::string(20000, 'G')}) {
        SCOPED_TRACE(text.substr(0, 10));
        EXPECT_FALSE(control->send(IData(text)));
    }
    EXPECT_EQ(sim->linked.hostLog().of(sim::HostLog::Kind::Message).size(), before);
    // The connection is still usable.
    EXPECT_TRUE(control->send(IData(hexOf(sim::orb::buildCommand(0x1010, 9, {{0x81, {0x01}}})))));
}

TEST_F(AsterControl, FilesAndConfigurationItemsFromTheReader) {
    IDeviceConfiguration* configuration = device->getConfiguration();  // opens the device
    ASSERT_NE(configuration, nullptr);
    ASSERT_TRUE(sim->waitHost());

    sim->reader().setFile(0x02000001, {0xCA, 0xFE});
    FileResults got;
    // The four identifier bytes must match the 0x02000001 set on the reader. The request carries
    // them under tag 81.
    EXPECT_EQ(configuration->getFile({0x02, 0x00, 0x00, 0x01}, &got), STATUS_CODE_SUCCESS);
    EXPECT_EQ(got.results, (std::vector<std::pair<int, std::string>>{{0, "CAFE"}}));
    EXPECT_EQ(hexOf(*sim->commands(0xD821).back().inner.byTag(0x81)), "02000001");
    // The file also reached the decoder.
    ASSERT_TRUE(recorder.waitFor(EVENT_TYPE_DeviceDataFile));

    got.results.clear();
    // No file 0x02000009 was set on the reader.
    EXPECT_EQ(configuration->getFile({0x02, 0x00, 0x00, 0x09}, &got), STATUS_CODE_ERROR);
    EXPECT_TRUE(got.results.empty());  // refused: no result reported
    const std::size_t requests = sim->commands(0xD821).size();
    // A three-byte identifier is rejected before any request is sent.
    EXPECT_EQ(configuration->getFile({0x02, 0x00, 0x00}, &got), STATUS_CODE_UNAVAILABLE);
    EXPECT_EQ(sim->commands(0xD821).size(), requests);

    // A configuration item as the reader holds it, whatever the status.
    const ConfigurationInfo item = ConfigurationInfo::fromASN1Oid("1.2.3.4.5.6");
    sim->reader().setConfigItem({0x01, {0xE2, 0xE3, 0xE4, 0xE5, 0xC6}}, {0x07, 0x08});
    // Each key byte wraps the next with a length. C6 02 holds 0708, and each outer tag adds two
    // bytes: E5 04, E4 06, E3 08, E2 0A.
    EXPECT_EQ(hexOf(configuration->getConfigInfo(item.configType, item.OidAndValue)),
              "E20AE308E406E504C6020708");
    EXPECT_TRUE(configuration->getConfigInfo(9, item.OidAndValue).empty());
}
