// What the swipe-reader device and its control put on the wire, read from the simulated
// reader's host log, and what they answer.
#include <cstdio>
#include <ctime>

#include "../AmountTexts.h"
#include "swipe_fixture.h"

using namespace TESSERA;
using sim::swipe::CommandRecord;

namespace {

constexpr const char* kSerial = "B1111111111111AA";

class SwipeCommands : public SwipeAdapterTest {
  protected:
    void SetUp() override {
        SwipeAdapterTest::SetUp();
        reader = attach(0x0019, kSerial);
        device = listed(std::string("HID://") + kSerial);
        ASSERT_NE(device, nullptr);
        control = device->getDeviceControl();
        ASSERT_TRUE(control->open());
        reader->core().clearCommands();
    }
    // The one command sent since the last clear, as the reader understood it.
    CommandRecord onlyCommand() {
        // commandsOf is asked for one record. The EXPECT fails the test on any other count, and an
        // empty log yields a default record so that the caller's comparisons fail instead of
        // reading past the end.
        auto log = commandsOf(reader->core(), 1);
        EXPECT_EQ(log.size(), 1u);
        return log.empty() ? CommandRecord{} : log.back();
    }

    // The simulated reader, kept so tests can read its command log, clear it, script its answers
    // and send notifications.
    std::shared_ptr<sim::swipe::SwipeHidDevice> reader;
    // Set by SetUp from the device list; the tests reach the reader only through it and its
    // control.
    IDevice* device = nullptr;
    IDeviceControl* control = nullptr;
};

TEST_F(SwipeCommands, TransactionStartCarriesTheAmountsInExactCents) {
    // The record: time limit 3C, card types, options, amount in 12 decimal digits, type 00,
    // cash back in 12 digits, currency 0000, reporting option 02.
    auto record = [](const char* types, const char* options, const char* amount,
                     const char* cashBack) {
        // The pieces are hex text that bytesOf packs pair by pair, so the amount "000000000150"
        // becomes the six bytes 00 00 00 00 01 50. With 3C, types, options, the 00 type, 0000 and
        // 02, the record is 1+1+1+6+1+6+2+1 = 19 bytes.
        return std::string("3C") + types + options + amount + "00" + cashBack + "0000" + "02";
    };
    // Card types come out as 01 for MSR, 02 for contact, 03 for both and 04 for contactless; NFC
    // adds nothing, so MSR|NFC still gives 01. Quick chip sets option 80. As the rows show,
    // "1.999" gives 199 cents (the third decimal is dropped, not rounded) and "  +25 " gives 2500.
    // 9999999999.99 fills all 12 digits, while 10000000000.00 needs 13 and is refused.
    const struct {
        const char* amount;
        const char* cashBack;
        int methods;
        bool quickChip;
        std::string record;  // the 19 data bytes of extended command 0300; empty: nothing sent
    } cases[] = {
        {"1.50", "0", PAYMENT_METHOD_MSR | PAYMENT_METHOD_CONTACT, false,
         record("03", "00", "000000000150", "000000000000")},
        {"0.29", "0", PAYMENT_METHOD_MSR, false,
         record("01", "00", "000000000029", "000000000000")},
        {"19.99", "0.01", PAYMENT_METHOD_CONTACT, false,
         record("02", "00", "000000001999", "000000000001")},
        {"  +25 ", "5", PAYMENT_METHOD_CONTACTLESS, true,
         record("04", "80", "000000002500", "000000000500")},
        {"1.999", "0", PAYMENT_METHOD_MSR | PAYMENT_METHOD_NFC, false,
         record("01", "00", "000000000199", "000000000000")},
        {"12.34 EUR", "0", PAYMENT_METHOD_MSR, false, ""},
        {"12.34", "-0", PAYMENT_METHOD_MSR, false, ""},
        {"9999999999.99", "0", PAYMENT_METHOD_MSR, false,
         record("01", "00", "999999999999", "000000000000")},
        {"-1.00", "0", PAYMENT_METHOD_MSR, false, ""},
        {"1.00", "-0.01", PAYMENT_METHOD_MSR, false, ""},
        {"", "0", PAYMENT_METHOD_MSR, false, ""},
        {"1.00", "", PAYMENT_METHOD_MSR, false, ""},
        {"abc", "0", PAYMENT_METHOD_MSR, false, ""},
        {".", "0", PAYMENT_METHOD_MSR, false, ""},
        {"10000000000.00", "0", PAYMENT_METHOD_MSR, false, ""},
        {"1e400", "0", PAYMENT_METHOD_MSR, false, ""},
    };
    // Pins the hex-to-byte packing once, on the first case, so the later comparisons that all go
    // through bytesOf cannot be wrong together.
    ASSERT_EQ(bytesOf(cases[0].record),
              (std::vector<uint8_t>{0x3C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x50, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("amount '") + c.amount + "' cash back '" + c.cashBack + "'");
        ITransaction transaction;
        transaction.Amount = c.amount;
        transaction.CashBack = c.cashBack;
        transaction.PaymentMethods = c.methods;
        transaction.QuickChip = c.quickChip;
        // Cleared for each case because the reset that ends the previous case is itself logged.
        reader->core().clearCommands();
        const bool started = device->startTransaction(transaction);
        if (c.record.empty()) {
            EXPECT_FALSE(started);
            // A refused amount must be rejected before anything reaches the reader, so the log
            // stays empty.
            EXPECT_TRUE(reader->core().commands().empty());
            continue;
        }
        EXPECT_TRUE(started);
        const CommandRecord sent = onlyCommand();
        EXPECT_TRUE(sent.extended);
        EXPECT_EQ(sent.extCode, 0x0300);
        EXPECT_EQ(sent.data, bytesOf(c.record));
        // The reader runs one transaction at a time: end it.
        EXPECT_TRUE(control->deviceReset());
    }
}

TEST_F(SwipeCommands, AmountTextsReadAsBothFamiliesReadThem) {
    // The same table as the message-schema family's: accepted texts put their cents into the
    // record's amount or cash-back digits, refused ones return false and send nothing.
    char digits[16];
    // Each text is tried twice: once as the amount with cash back "0", and once as the cash back
    // under a fixed 1.00 amount. Both fields are held to the same parsing rules this way.
    for (const auto& a : amounts::amountTexts()) {
        for (const bool asCashBack : {false, true}) {
            SCOPED_TRACE(std::string(asCashBack ? "cash back '" : "amount '") + a.text + "'");
            ITransaction transaction;
            transaction.Amount = asCashBack ? "1.00" : a.text;
            transaction.CashBack = asCashBack ? a.text : "0";
            transaction.PaymentMethods = PAYMENT_METHOD_MSR;
            reader->core().clearCommands();
            const bool started = device->startTransaction(transaction);
            if (a.outcome != amounts::Outcome::Cents) {
                EXPECT_FALSE(started);
                EXPECT_TRUE(reader->core().commands().empty());
                continue;
            }
            EXPECT_TRUE(started);
            // Formats the cents as 12 zero-padded digits, for example 150 as "000000000150"; the
            // 16-character buffer holds the 12 digits and the terminating NUL. The fixed 1.00
            // amount appears as "000000000100".
            std::snprintf(digits, sizeof digits, "%012lld", a.cents);
            const std::string amount = asCashBack ? "000000000100" : digits;
            const std::string cashBack = asCashBack ? digits : "000000000000";
            const CommandRecord sent = onlyCommand();
            EXPECT_EQ(sent.extCode, 0x0300);
            // "3C0100" is the time limit, MSR card type 01 and options 00; "000002" is the zero
            // currency followed by reporting option 02.
            EXPECT_EQ(sent.data, bytesOf("3C0100" + amount + "00" + cashBack + "000002"));
            EXPECT_TRUE(control->deviceReset());
        }
    }
}

TEST_F(SwipeCommands, CancelSelectionAndAuthorization) {
    // Outside a transaction the reader refuses both answers: no success is reported.
    EXPECT_FALSE(device->sendSelection(IData(std::string("01"))));
    EXPECT_FALSE(device->sendAuthorization(IData(std::string("8A023030"))));
    // Both refused answers were still sent, so the log holds 0302 and then 0303 in call order;
    // only the reader's refusal made the calls return false.
    const auto refused = commandsOf(reader->core(), 2);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].extCode, 0x0302);
    EXPECT_EQ(refused[1].extCode, 0x0303);
    reader->core().clearCommands();

    ITransaction transaction;
    transaction.Amount = "1.00";
    transaction.PaymentMethods = PAYMENT_METHOD_CONTACT;
    // A contact transaction is started so the reader accepts selection and authorisation. The host
    // log is cleared as well, so the search for the cancel report below sees only reports sent
    // after this point.
    ASSERT_TRUE(device->startTransaction(transaction));
    reader->core().clearCommands();
    reader->hostLog().clear();

    // Each answer's hex text reaches the reader as bytes, unchanged: "0102" as 01 02 and
    // "8A023030" as four bytes. The cancel carries no data.
    const struct {
        const char* name;
        std::function<bool()> call;
        uint16_t code;
        std::vector<uint8_t> data;
    } cases[] = {
        {"selection",
         [&] { return device->sendSelection(IData(std::string("0102"))); },
         0x0302,
         {0x01, 0x02}},
        {"authorization",
         [&] { return device->sendAuthorization(IData(std::string("8A023030"))); },
         0x0303,
         {0x8A, 0x02, 0x30, 0x30}},
        {"cancel", [&] { return device->cancelTransaction(); }, 0x0304, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reader->core().clearCommands();
        EXPECT_TRUE(c.call());
        const CommandRecord sent = onlyCommand();
        EXPECT_TRUE(sent.extended);
        EXPECT_EQ(sent.extCode, c.code);
        EXPECT_EQ(sent.data, c.data);
    }
    // The cancel went out as command 49 with the chunk of 0304 and no data.
    const auto reports = reader->hostLog().of(sim::HostLog::Kind::SetFeature);
    const std::vector<uint8_t> cancelChunk = {0x01, 0x49, 0x06, 0x00, 0x00, 0x03, 0x04, 0x00, 0x00};
    bool seen = false;
    // Searched among all set-feature reports rather than taken as the last one, because the
    // selection and authorisation were sent as reports too.
    for (const auto& r : reports) seen |= r == cancelChunk;
    EXPECT_TRUE(seen);
    // A malformed answer is not sent.
    reader->core().clearCommands();
    // "ABC" has an odd number of hex digits, so it is not a byte string and is refused locally.
    EXPECT_FALSE(device->sendSelection(IData(std::string("ABC"))));
    EXPECT_TRUE(reader->core().commands().empty());
}

TEST_F(SwipeCommands, NFCCommandsCarryTheirFlags) {
    const struct {
        bool last;
        bool encrypt;
        uint8_t flag;
    } cases[] = {
        {false, false, 0x00}, {true, false, 0x01}, {false, true, 0x02}, {true, true, 0x03}};
    // The same four flag combinations are run through all three NFC sends, which share extended
    // command 0330.
    const std::function<bool(IData, bool, bool)> kinds[] = {
        [&](IData d, bool l, bool e) { return device->sendNFCCommand(d, l, e); },
        [&](IData d, bool l, bool e) { return device->sendClassicNFCCommand(d, l, e); },
        [&](IData d, bool l, bool e) { return device->sendDESFireNFCCommand(d, l, e); },
    };
    for (const auto& send : kinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.flag));
            reader->core().clearCommands();
            EXPECT_TRUE(send(IData(std::string("0102")), c.last, c.encrypt));
            const CommandRecord sent = onlyCommand();
            EXPECT_EQ(sent.extCode, 0x0330);
            // Data layout: 17 zero bytes, then the flag byte with last as bit 0 and encrypt as bit
            // 1 (true, true gives 0x03), then the command bytes 01 02.
            std::vector<uint8_t> expected(17, 0x00);
            expected.push_back(c.flag);
            expected.push_back(0x01);
            expected.push_back(0x02);
            EXPECT_EQ(sent.data, expected);
        }
    }
}

TEST_F(SwipeCommands, DateAndTimeGoOutAsSevenBytesOrNotAtAll) {
    // The record is 17 zero bytes, then seven date bytes, then zero padding up to 28 bytes. For
    // the text date, hour 14 is 0x0E and the last byte is 2024 - 2008 = 16, which is 0x10.
    std::vector<uint8_t> expected(17, 0x00);
    for (uint8_t b : {0x03, 0x05, 0x0E, 0x07, 0x09, 0x01, 0x10}) expected.push_back(b);
    expected.resize(28, 0x00);
    EXPECT_TRUE(control->setDateTime(IData(std::string("2024-03-05 14:07:09"))));
    CommandRecord sent = onlyCommand();
    EXPECT_EQ(sent.extCode, 0x030C);
    EXPECT_EQ(sent.data, expected);

    // Four bytes: seconds since 1970, shown in local time.
    reader->core().clearCommands();
    const time_t seconds = 1709647629;
    // The four bytes are 1709647629 written big-endian, 0x65E7270D. The expected bytes come from
    // localtime_r, so the check holds in whatever time zone the test runs.
    EXPECT_TRUE(control->setDateTime(IData(std::vector<unsigned char>{0x65, 0xE7, 0x27, 0x0D})));
    struct tm local = {};
    localtime_r(&seconds, &local);
    sent = onlyCommand();
    ASSERT_EQ(sent.data.size(), 28u);
    EXPECT_EQ(std::vector<uint8_t>(sent.data.begin() + 17, sent.data.begin() + 24),
              (std::vector<uint8_t>{
                  static_cast<uint8_t>(local.tm_mon + 1), static_cast<uint8_t>(local.tm_mday),
                  static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
                  static_cast<uint8_t>(local.tm_sec), static_cast<uint8_t>(local.tm_wday + 1),
                  static_cast<uint8_t>(local.tm_year + 1900 - 2008)}));

    // Dates the reader cannot hold and texts that are no date: false, nothing sent.
    const IData refused[] = {
        IData(std::string("2007-12-31 23:59:59")),
        IData(std::string("2264-01-01 00:00:00")),
        IData(std::string("2024-13-05 14:07:09")),
        IData(std::string("2024-03-05 14:07")),
        IData(std::string("not a date at all")),
        IData(std::vector<unsigned char>{1, 2, 3}),
        IData(std::string("0102")),
    };
    for (const IData& data : refused) {
        SCOPED_TRACE(data.StringValue);
        reader->core().clearCommands();
        EXPECT_FALSE(control->setDateTime(data));
        EXPECT_TRUE(reader->core().commands().empty());
    }
}

TEST_F(SwipeCommands, SynchronousCommandsAnswerWithResultCodeAndLength) {
    // "000103" is command 00, length 01, data 03, as the log check below confirms. The answer is
    // result code 00, length 0x10 = 16 (the serial's length), then the serial's characters as hex,
    // and the text and byte forms agree.
    IResult serial = control->sendSync(IData(std::string("000103")));
    EXPECT_EQ(serial.Status, STATUS_CODE_SUCCESS);
    EXPECT_EQ(serial.Data.StringValue, "0010" + hexOfText(kSerial));
    EXPECT_EQ(serial.Data.ByteArray, bytesOf("0010" + hexOfText(kSerial)));
    CommandRecord sent = onlyCommand();
    EXPECT_EQ(sent.code, 0x00);
    EXPECT_EQ(sent.data, std::vector<uint8_t>{0x03});

    // An unknown property: the reader's status 01, no data.
    IResult unknown = control->sendSync(IData(std::string("000199")));
    EXPECT_EQ(unknown.Status, STATUS_CODE_ERROR);
    // The reader's status 01 followed by length 00.
    EXPECT_EQ(unknown.Data.StringValue, "0100");

    // Extended form through the control: a well-formed text is sent, a malformed one is not.
    reader->core().clearCommands();
    EXPECT_TRUE(control->sendExtendedCommand(IData(std::string("030B0000"))));
    EXPECT_EQ(onlyCommand().extCode, 0x030B);
    reader->core().clearCommands();
    // This text announces two data bytes but carries one, and "0302" has no length at all; both
    // fail before sending, which leaves the log empty.
    EXPECT_FALSE(control->sendExtendedCommand(IData(std::string("03020002AB"))));
    EXPECT_FALSE(control->sendExtendedCommand(IData(std::string("0302"))));
    EXPECT_TRUE(reader->core().commands().empty());

    reader->core().clearCommands();
    // The reset goes out as plain command 02 with no data.
    EXPECT_TRUE(control->deviceReset());
    sent = onlyCommand();
    EXPECT_EQ(sent.code, 0x02);
    EXPECT_TRUE(sent.data.empty());

    // Nothing of this family's user interface exists: false, nothing sent.
    reader->core().clearCommands();
    EXPECT_FALSE(device->requestSignature(30));
    EXPECT_FALSE(device->requestPIN(PINRequest()));
    EXPECT_FALSE(device->requestPAN(PANRequest(), nullptr));
    EXPECT_FALSE(control->displayMessage(1, 10));
    EXPECT_FALSE(control->playSound(IData(std::string("01"))));
    EXPECT_FALSE(control->endSession());
    EXPECT_TRUE(reader->core().commands().empty());

    // A refusal keeps the data the reader sent with it.
    reader->core().scriptAnswer(0x00, 0x05, {0xAA, 0xBB});
    IResult refused = control->sendSync(IData(std::string("000103")));
    EXPECT_EQ(refused.Status, STATUS_CODE_ERROR);
    EXPECT_EQ(refused.Data.StringValue, "0502AABB");

    // Closed: defined failures, nothing sent.
    ASSERT_TRUE(control->close());
    reader->core().clearCommands();
    // Once the control is closed, sendSync yields an error with empty text instead of the reader's
    // status bytes.
    IResult closed = control->sendSync(IData(std::string("000103")));
    EXPECT_EQ(closed.Status, STATUS_CODE_ERROR);
    EXPECT_EQ(closed.Data.StringValue, "");
    EXPECT_FALSE(control->send(IData(std::string("000103"))));
    EXPECT_FALSE(control->deviceReset());
    EXPECT_FALSE(control->sendExtendedCommand(IData(std::string("030B0000"))));
    EXPECT_FALSE(device->cancelTransaction());
    EXPECT_TRUE(reader->core().commands().empty());
}

TEST_F(SwipeCommands, AsynchronousCommandAnswersAsAnEvent) {
    EventRecorder events;
    device->subscribeAll(&events);
    // The asynchronous form returns at once. Its answer arrives as a DeviceResponse event in
    // lowercase hex, whereas sendSync's StringValue above is compared in uppercase.
    EXPECT_TRUE(control->send(IData(std::string("000103"))));
    ASSERT_TRUE(events.waitFor(EVENT_TYPE_DeviceResponse, 1));
    std::string expected = "0010" + hexOfText(kSerial);
    for (char& ch : expected) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(events.of(EVENT_TYPE_DeviceResponse), std::vector<std::string>{expected});
    const CommandRecord sent = onlyCommand();
    EXPECT_EQ(sent.code, 0x00);
    EXPECT_EQ(sent.data, std::vector<uint8_t>{0x03});
    device->unsubscribeAll(nullptr);
}

TEST_F(SwipeCommands, TextThatIsNotACommandIsNotSent) {
    // Empty text, the non-hex "ZZ", the odd-length "001" and a 20000-character non-hex text are
    // all refused. The trace shows only the first 10 characters.
    for (const std::string& text :
         {std::string(), std::string("ZZ"), std::string("001"), std::string(20000, 'G')}) {
        SCOPED_TRACE(text.substr(0, 10));
        EXPECT_FALSE(control->send(IData(text)));
    }
    EXPECT_TRUE(reader->core().commands().empty());
}

TEST_F(SwipeCommands, ConfigurationReadsAndWritesProperties) {
    IDeviceConfiguration* configuration = device->getConfiguration();
    ASSERT_NE(configuration, nullptr);
    // Type 0 takes plain commands: the bytes written after 01 60 come back as 41 42 when read with
    // 00 60, and a write starting 00 99 fails.
    EXPECT_EQ(configuration->setConfigInfo(0, {0x01, 0x60, 0x41, 0x42}, nullptr),
              STATUS_CODE_SUCCESS);
    EXPECT_EQ(configuration->getConfigInfo(0, {0x00, 0x60}),
              (std::vector<unsigned char>{0x41, 0x42}));
    EXPECT_EQ(configuration->setConfigInfo(0, {0x00, 0x99}, nullptr), STATUS_CODE_ERROR);
    // Extended form: result code and length as 16 digits each, then the data.
    const std::vector<unsigned char> kernel = configuration->getConfigInfo(1, {0x03, 0x0B, 0, 0});
    ASSERT_GT(kernel.size(), 16u);
    EXPECT_EQ(std::vector<unsigned char>(kernel.begin(), kernel.begin() + 8),
              std::vector<unsigned char>(8, 0x00));
    EXPECT_EQ(std::string(kernel.begin() + 16, kernel.begin() + 22), "EMV L2");
    // The length announces 0005 bytes but no data follows.
    EXPECT_EQ(configuration->setConfigInfo(1, {0x03, 0x0B, 0x00, 0x05}, nullptr), STATUS_CODE_ERROR)
        << "length and data disagree: nothing sent";

    reader->core().clearCommands();
    // Firmware, files, configuration type 2 and key type 7 fail without sending any command.
    EXPECT_EQ(configuration->updateFirmware(1, {1, 2, 3}, nullptr), STATUS_CODE_ERROR);
    EXPECT_EQ(configuration->sendFile({1}, {1, 2, 3}, nullptr), STATUS_CODE_UNAVAILABLE);
    EXPECT_EQ(configuration->setConfigInfo(2, {0x00}, nullptr), STATUS_CODE_UNAVAILABLE);
    EXPECT_TRUE(configuration->getKeyInfo(7, {}).empty());
    EXPECT_EQ(configuration->updateKeyInfo(7, {1}, nullptr), STATUS_CODE_UNAVAILABLE);
    EXPECT_TRUE(reader->core().commands().empty());
    // Key commands by type (the simulated reader knows none of them).
    const uint8_t keyCommands[] = {0x19, 0x22, 0x41, 0x21};
    for (uint8_t type = 0; type < 4; ++type) {
        reader->core().clearCommands();
        EXPECT_EQ(configuration->updateKeyInfo(type, {0xAB}, nullptr), STATUS_CODE_ERROR);
        const CommandRecord sent = onlyCommand();
        EXPECT_EQ(sent.code, keyCommands[type]);
        EXPECT_EQ(sent.data, std::vector<uint8_t>{0xAB});
    }
}

}  // namespace
