// Transactions and card-holder entry as the simulated reader receives them: for each request,
// the exact message on the wire (from the reader's host log); amounts converted exactly; texts
// that are not amounts refused before anything is sent.
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>

#include "../AmountTexts.h"
#include "AsterOpsSupport.h"

using namespace asterops;

namespace {

class AsterTransactions : public OpenReader {
  protected:
    // Answers every command the tests send with status 0, so each request counts as taken. The
    // reader sends no further flow that could add messages after the one being checked.
    void SetUp() override {
        OpenReader::SetUp();
        // Every command is taken; no transaction flow follows.
        for (std::uint16_t id :
             {0x1001, 0x1008, 0x1802, 0x1004, 0x2001, 0x2002, 0x1801, 0x1100, 0x1101, 0x1102}) {
            answer(id, 0);
        }
    }
    // The last whole message the reader received; checked against the command with the
    // parameters of `formatted`, built by the reader's own wire code with the same number.
    void expectLastMessage(std::uint16_t id, const std::string& formatted) {
        // Waits up to 5 s for any command with this id in the host log. A failed ASSERT here ends
        // only this helper, and the caller's loop goes on.
        ASSERT_TRUE(hostLog().waitUntil(
            [&](const std::vector<sim::HostLog::Entry>& entries) {
                for (const auto& e : entries) {
                    auto m = sim::orb::parseMessage(e.data);
                    if (m && m->kind == sim::orb::Kind::Command && m->id == id) return true;
                }
                return false;
            },
            sim::Millis(5000)));
        // The last wire message is compared whole. Only its sequence number is taken from the
        // wire, because buildCommand is given message->number. The text "id,tag=hex,..." is turned
        // into parameters by paramsOf.
        const Bytes last = wire().back();
        auto message = sim::orb::parseMessage(last);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->id, id);
        EXPECT_EQ(hexOf(last),
                  hexOf(sim::orb::buildCommand(id, message->number, paramsOf(formatted))));
    }
};

// The baseline request that each case changes. Timeout 60 appears as 82=3C. Amount "1.00" becomes
// 100 cents, 9F02 06 000000000100. Cash back "0" gives an all-zero 9F03, and type 0 gives 9C0100.
ITransaction sale() {
    ITransaction t;
    t.Timeout = 60;
    t.PaymentMethods = PAYMENT_METHOD_MSR | PAYMENT_METHOD_CONTACT | PAYMENT_METHOD_CONTACTLESS;
    t.EMVOnly = true;
    t.QuickChip = true;
    t.Amount = "1.00";
    t.CashBack = "0";
    t.TransactionType = 0;
    return t;
}

// Gives the hex text of n copies of b, used to spell long tag values in the expected messages.
std::string bytesText(std::size_t n, unsigned char b) {
    return hexOf(Bytes(n, b));
}

struct TransactionCase {
    const char* name;
    std::function<void(ITransaction&)> set;
    std::string formatted;  // the command text the message must carry
};

// In A3, 81 follows MSR, 82 follows contact and 83 follows contactless, one byte each. Without
// EMVOnly, 81 becomes 80.
const std::string kPlainA3 = "A3=810101820101830101";
const std::string kZeroAmounts = "9F02060000000001009F03060000000000009C0100";

std::vector<TransactionCase> transactionCases() {
    // In 84, the low byte changes with the flags here: 03 with QuickChip, 02 without it, and 0F
    // with the amount shown and the chip signature rule.
    return {
        {"plain sale", [](ITransaction&) {},
         "1001,82=3C,A3=810101820101830101,84=0003,86=" + kZeroAmounts + ",AC="},
        {"not EMV only: MSR byte 80", [](ITransaction& t) { t.EMVOnly = false; },
         "1001,82=3C,A3=810180820101830101,84=0003,86=" + kZeroAmounts + ",AC="},
        {"not EMV only without the MSR bit",
         [](ITransaction& t) {
             // Without EMVOnly, 81 is 80 even when MSR is not among the methods.
             t.EMVOnly = false;
             t.PaymentMethods = PAYMENT_METHOD_CONTACT;
         },
         "1001,82=3C,A3=810180820101830100,84=0003,86=" + kZeroAmounts + ",AC="},
        {"cash back",
         [](ITransaction& t) {
             // 20.00 and 5.00 become 2000 and 500 cents, and type 0x09 appears as 9C0109.
             t.Amount = "20.00";
             t.CashBack = "5.00";
             t.TransactionType = 0x09;
             t.QuickChip = false;
         },
         "1001,82=3C," + kPlainA3 + ",84=0002,86=9F02060000000020009F03060000000005009C0109,AC="},
        {"quick chip with amount shown and no MSR signature for chip cards",
         [](ITransaction& t) {
             t.DisplayAmountForQuickChip = true;
             t.PreventMSRSignatureForCardWithICC = true;
         },
         "1001,82=3C," + kPlainA3 + ",84=000F,86=" + kZeroAmounts + ",AC="},
        {"no MSR signature needs the contact reader",
         [](ITransaction& t) {
             // With MSR alone there is no contact reader, so the signature flag leaves 84 at 0003.
             t.PreventMSRSignatureForCardWithICC = true;
             t.PaymentMethods = PAYMENT_METHOD_MSR;
         },
         "1001,82=3C,A3=810101820100830100,84=0003,86=" + kZeroAmounts + ",AC="},
        {"NFC alone", [](ITransaction& t) { t.PaymentMethods = PAYMENT_METHOD_NFC; },
         "1001,82=3C,A3=810100820100830102,84=0003,86=" + kZeroAmounts + ",AC="},
        {"NFC and contactless",
         [](ITransaction& t) {
             // NFC shows in 83 as bit 02 and contactless as 01, so both together give 03.
             t.PaymentMethods = PAYMENT_METHOD_NFC | PAYMENT_METHOD_CONTACTLESS;
         },
         "1001,82=3C,A3=810100820100830103,84=0003,86=" + kZeroAmounts + ",AC="},
        {"bar code",
         [](ITransaction& t) { t.PaymentMethods = PAYMENT_METHOD_BARCODE | PAYMENT_METHOD_MSR; },
         "1001,82=3C,A3=81010182010083010085020100,84=0003,86=" + kZeroAmounts + ",AC="},
        {"encrypted bar code wins over plain",
         [](ITransaction& t) {
             // A bar code adds 85 02 01 xx, where xx is 01 if the encrypted form is among the
             // methods and 00 otherwise.
             t.PaymentMethods = PAYMENT_METHOD_BARCODE | PAYMENT_METHOD_BARCODE_ENCRYPTED;
         },
         "1001,82=3C,A3=81010082010083010085020101,84=0003,86=" + kZeroAmounts + ",AC="},
        {"manual entry turns the readers off",
         [](ITransaction& t) {
             // Manual entry sets 81, 82 and 83 to 00 even though contact is asked for. It adds 84
             // 03 with the format, type and sound bytes in that order.
             t.PaymentMethods = PAYMENT_METHOD_MANUAL_ENTRY | PAYMENT_METHOD_CONTACT;
             t.ManualEntryFormat = 0x01;
             t.ManualEntryType = 0x02;
             t.ManualEntrySound = 0x03;
         },
         "1001,82=3C,A3=8101008201008301008403010203,84=0003,86=" + kZeroAmounts + ",AC="},
        {"Apple VAS, full protocol, dual mode",
         [](ITransaction& t) { t.PaymentMethods |= PAYMENT_METHOD_APPLE_VAS; },
         "1001,82=3C," + kPlainA3 + ",84=9203,86=" + kZeroAmounts + ",AC="},
        {"Google VAS, URL protocol, VAS only",
         [](ITransaction& t) {
             // VAS changes only the first byte of 84: 92 for Apple with the default protocol and
             // mode, 23 for Google with URL and VAS only.
             t.PaymentMethods = PAYMENT_METHOD_CONTACTLESS | PAYMENT_METHOD_GOOGLE_VAS;
             t.AppleVASProtocol = VASProtocol_URL;
             t.AppleVASMode = VASMode_VASOnly;
         },
         "1001,82=3C,A3=810100820100830101,84=2303,86=" + kZeroAmounts + ",AC="},
        {"tips, mode 1, six zero tips",
         [](ITransaction& t) {
             // A4 tag 81 has length 0x1F = 31, one mode byte followed by six entries. Each entry
             // is a display-mode byte and a 4-byte BCD value in cents: 1 + 6 × 5 = 31.
             t.TipMode = 1;
             t.Tip1DisplayMode = 1;
             t.Tip2DisplayMode = 2;
             t.Tip3DisplayMode = 3;
             t.Tip4DisplayMode = 4;
             t.Tip5DisplayMode = 5;
             t.Tip6DisplayMode = 6;
             t.Tip1Value = t.Tip2Value = t.Tip3Value = t.Tip4Value = t.Tip5Value = t.Tip6Value =
                 "0";
         },
         "1001,82=3C," + kPlainA3 +
             ",84=0003,A4=811F01010000000002000000000300000000040000000005000000000600000000,86=" +
             kZeroAmounts + ",AC="},
        {"tips, mode 2, amounts",
         [](ITransaction& t) {
             // Traced in cents: 0.29 → 00000029, 19.99 → 00001999, 10 → 00001000, 15 → 00001500,
             // 999999.99 → 99999999, and 0.001 → 00000000 because the part below a cent is
             // dropped.
             t.TipMode = 2;
             t.Tip1Value = "0.29";
             t.Tip2Value = "19.99";
             t.Tip3Value = "10";
             t.Tip4Value = "15";
             t.Tip5Value = "999999.99";
             t.Tip6Value = "0.001";
         },
         "1001,82=3C," + kPlainA3 +
             ",84=0003,A4=811F02000000002900000019990000001000000000150000999999990000000000,86=" +
             kZeroAmounts + ",AC="},
        {"tips, mode 3, with display modes",
         [](ITransaction& t) {
             // Display modes pass through unchanged. Tip 1 gives 10 00000100 and tip 6 gives FF
             // 00000250, while the unset modes stay 00.
             t.TipMode = 3;
             t.Tip1DisplayMode = 0x10;
             t.Tip6DisplayMode = 0xFF;
             t.Tip1Value = "1";
             t.Tip2Value = t.Tip3Value = t.Tip4Value = t.Tip5Value = "0";
             t.Tip6Value = "2.5";
         },
         "1001,82=3C," + kPlainA3 +
             ",84=0003,A4=811F0310000001000000000000000000000000000000000000000000FF00000250,86=" +
             kZeroAmounts + ",AC="},
        {"tax alone", [](ITransaction& t) { t.TaxAmount = "2.50"; },
         "1001,82=3C," + kPlainA3 + ",84=0003,A4=8206000000000250,86=" + kZeroAmounts + ",AC="},
        {"tax with tips",
         [](ITransaction& t) {
             t.TipMode = 1;
             t.Tip1Value = t.Tip2Value = t.Tip3Value = t.Tip4Value = t.Tip5Value = t.Tip6Value =
                 "0";
             // Tax is A4 tag 82 with a 6-byte BCD value: 2.50 gives 000000000250. It follows the
             // tip entry inside the same A4.
             t.TaxAmount = "2.50";
         },
         "1001,82=3C," + kPlainA3 +
             ",84=0003,A4=811F01000000000000000000000000000000000000000000000000000000000000" +
             "8206000000000250,86=" + kZeroAmounts + ",AC="},
        {"currency code",
         [](ITransaction& t) {
             // The currency code is added to the end of 86 as 5F2A 02 0840.
             t.CurrencyCode = {0x08, 0x40};
         },
         "1001,82=3C," + kPlainA3 + ",84=0003,86=" + kZeroAmounts + "5F2A020840,AC="},
        {"the longest additional EMV tags",
         [](ITransaction& t) {
             t.CurrencyCode = Bytes(2, 0x09);
             t.CurrencyExponent = Bytes(1, 0x02);
             t.MerchantCategory = Bytes(2, 0x59);
             // Lengths over 127 use the long form of the length. 300 bytes give 82 01 2C, and 200
             // bytes give 81 C8.
             t.MerchantCustomData = Bytes(300, 0xC7);
             t.TransactionCategory = Bytes(1, 0x52);
             t.MerchantID = Bytes(200, 0x4D);
         },
         "1001,82=3C," + kPlainA3 + ",84=0003,86=" + kZeroAmounts +
             "5F2A0209095F3601029F150259599F7C82012C" + bytesText(300, 0xC7) + "9F5301529F1681C8" +
             bytesText(200, 0x4D) + ",AC="},
        {"thank-you message suppressed", [](ITransaction& t) { t.SuppressThankYouMessage = true; },
         "1001,82=3C," + kPlainA3 + ",84=0003,86=" + kZeroAmounts + ",AC=8100"},
        {"final message overridden",
         [](ITransaction& t) {
             // Suppression puts AC=8100, and an override adds 82 01 followed by its value, so 5
             // gives 820105.
             t.SuppressThankYouMessage = true;
             t.OverrideFinalTransactionMessage = 5;
         },
         "1001,82=3C," + kPlainA3 + ",84=0003,86=" + kZeroAmounts + ",AC=8100820105"},
        {"amount 0.29", [](ITransaction& t) { t.Amount = "0.29"; },
         "1001,82=3C," + kPlainA3 + ",84=0003,86=9F02060000000000299F03060000000000009C0100,AC="},
        {"amount 19.99", [](ITransaction& t) { t.Amount = "19.99"; },
         "1001,82=3C," + kPlainA3 + ",84=0003,86=9F02060000000019999F03060000000000009C0100,AC="},
        {"below the cent dropped, not rounded", [](ITransaction& t) { t.Amount = "4.359"; },
         "1001,82=3C," + kPlainA3 + ",84=0003,86=9F02060000000004359F03060000000000009C0100,AC="},
        {"largest amount", [](ITransaction& t) { t.Amount = "9999999999.99"; },
         "1001,82=3C," + kPlainA3 + ",84=0003,86=9F02069999999999999F03060000000000009C0100,AC="},
    };
}

// Each case says which exception the request must throw.
struct RefusedCase {
    const char* name;
    std::function<void(ITransaction&)> set;
    bool outOfRange;  // else std::invalid_argument
};

std::vector<RefusedCase> refusedCases() {
    return {
        {"amount -1", [](ITransaction& t) { t.Amount = "-1"; }, true},
        {"amount abc", [](ITransaction& t) { t.Amount = "abc"; }, false},
        {"empty amount", [](ITransaction& t) { t.Amount = ""; }, false},
        {"amount with trailing text", [](ITransaction& t) { t.Amount = "12abc"; }, false},
        {"amount of 13 digits", [](ITransaction& t) { t.Amount = "10000000000"; }, true},
        {"huge exponent", [](ITransaction& t) { t.Amount = "1e400"; }, false},
        {"negative cash back", [](ITransaction& t) { t.CashBack = "-0.01"; }, true},
        {"tip not a number",
         [](ITransaction& t) {
             t.TipMode = 1;
             t.Tip1Value = "x";
         },
         false},
        {"tip over 8 digits",
         [](ITransaction& t) {
             t.TipMode = 1;
             t.Tip1Value = t.Tip2Value = t.Tip3Value = t.Tip4Value = t.Tip5Value = t.Tip6Value =
                 "0";
             // 1000000 is 100000000 cents, nine digits, which does not fit the 8 digits of a tip
             // value.
             t.Tip3Value = "1000000";
         },
         true},
        {"tax not a number", [](ITransaction& t) { t.TaxAmount = "2,50"; }, false},
    };
}

}  // namespace

TEST_P(AsterTransactions, EachRequestPutsItsExactMessageOnTheWire) {
    for (const auto& c : transactionCases()) {
        SCOPED_TRACE(c.name);
        ITransaction t = sale();
        c.set(t);
        // Each case starts from sale(). Only the last message sent is checked, so each start must
        // be the last thing sent.
        ASSERT_TRUE(device->startTransaction(t));
        expectLastMessage(0x1001, c.formatted);
    }
}

TEST_P(AsterTransactions, TextsThatAreNotAmountsAreRefusedAndNothingIsSent) {
    for (const auto& c : refusedCases()) {
        SCOPED_TRACE(c.name);
        ITransaction t = sale();
        c.set(t);
        const std::size_t before = wire().size();
        if (c.outOfRange) {
            EXPECT_THROW(device->startTransaction(t), std::out_of_range);
        } else {
            EXPECT_THROW(device->startTransaction(t), std::invalid_argument);
        }
        // The amount check happens before sending: no message is added and no 0x1001 ever reaches
        // the reader.
        EXPECT_EQ(wire().size(), before);
    }
    EXPECT_TRUE(sim->commands(0x1001).empty());
}

TEST_P(AsterTransactions, AmountTextsReadAsBothFamiliesReadThem) {
    // The same table as the swipe family's: accepted texts put their cents into 9F02 and 9F03,
    // refused ones throw and send nothing.
    char digits[16];
    // Each text is tried as the amount and as the cash back, while the other field keeps its
    // baseline of 100 cents or zero.
    for (const auto& a : amounts::amountTexts()) {
        for (const bool asCashBack : {false, true}) {
            SCOPED_TRACE(std::string(asCashBack ? "cash back '" : "amount '") + a.text + "'");
            ITransaction t = sale();
            (asCashBack ? t.CashBack : t.Amount) = a.text;
            const std::size_t before = wire().size();
            switch (a.outcome) {
                case amounts::Outcome::Cents: {
                    ASSERT_TRUE(device->startTransaction(t));
                    // The cents are padded to 12 digits, which are the 6 BCD bytes of 9F02 or
                    // 9F03. digits holds these 12 digits and the terminating null.
                    std::snprintf(digits, sizeof digits, "%012lld", a.cents);
                    const std::string amount = asCashBack ? "000000000100" : digits;
                    const std::string cashBack = asCashBack ? digits : "000000000000";
                    expectLastMessage(0x1001, "1001,82=3C," + kPlainA3 + ",84=0003,86=9F0206" +
                                                  amount + "9F0306" + cashBack + "9C0100,AC=");
                    break;
                }
                case amounts::Outcome::NotAnAmount:
                    EXPECT_THROW(device->startTransaction(t), std::invalid_argument);
                    EXPECT_EQ(wire().size(), before);
                    break;
                case amounts::Outcome::OutOfRange:
                    EXPECT_THROW(device->startTransaction(t), std::out_of_range);
                    EXPECT_EQ(wire().size(), before);
                    break;
            }
        }
    }
}

TEST_P(AsterTransactions, StartAndCancelReportWhetherTheReaderTookThem) {
    // A reader that refuses (a non-zero status) or does not answer: the request did not go
    // through, and the caller is told so.
    const struct {
        const char* name;
        std::function<void()> reader;
        bool taken;
    } cases[] = {
        {"status 0", [&] { answer(0x1001, 0), answer(0x1008, 0); }, true},
        {"status 80000003", [&] { answer(0x1001, 0x80000003), answer(0x1008, 0x80000003); }, false},
        {"status 00000001", [&] { answer(0x1001, 1), answer(0x1008, 1); }, false},
        {"no answer",
         [&] {
             for (std::uint16_t id : {0x1001, 0x1008}) {
                 // A handler that returns an empty optional makes the reader take the command
                 // without sending any reply.
                 sim->reader().onCommand(
                     id, [](const sim::orb::Message&) { return std::optional<sim::orb::Reply>(); });
             }
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.reader();
        ITransaction t = sale();
        const std::size_t starts = sim->commands(0x1001).size();
        const std::size_t cancels = sim->commands(0x1008).size();
        // Only status 0 counts as taken. Any other status, and no answer at all, make both calls
        // return false.
        EXPECT_EQ(device->startTransaction(t), c.taken);
        EXPECT_EQ(device->cancelTransaction(), c.taken);
        // Sent once each, whatever the answer.
        EXPECT_EQ(sim->commands(0x1001).size(), starts + 1);
        EXPECT_EQ(sim->commands(0x1008).size(), cancels + 1);
    }
}

TEST_P(AsterTransactions, EntryAndAnswerCommandsCarryTheirParameters) {
    EXPECT_TRUE(device->cancelTransaction());
    expectLastMessage(0x1008, "1008");

    EXPECT_TRUE(device->sendSelection(IData(Bytes{0x02})));
    expectLastMessage(0x1802, "1802,81=02");
    // Only the first two bytes become 81 and 82. The byte 07 does not appear in the message.
    EXPECT_TRUE(device->sendSelection(IData(Bytes{0x03, 0x01, 0x07})));
    expectLastMessage(0x1802, "1802,81=03,82=01");

    EXPECT_TRUE(device->sendAuthorization(IData(Bytes{0x8A, 0x02, 0x30, 0x30})));
    // The authorization data is sent whole as 84, after 81=00.
    expectLastMessage(0x1004, "1004,81=00,84=8A023030");

    EXPECT_TRUE(device->requestPIN(PINRequest(30, 1, 4, 12, 0, 2, "4111111111111111")));
    // 30 becomes 1E, and the lengths 12 and 4 become 0C04. The 16-digit card number is packed into
    // 8 bytes under A1 tag 82.
    expectLastMessage(0x2001, "2001,81=1E,82=01,83=0C04,A1=81011082084111111111111111,85=02");

    PINRequest pin(30, 3, 4, 6, 0, 1, "");
    EXPECT_TRUE(device->requestPAN(
        PANRequest(45,
                   static_cast<PaymentMethods>(PAYMENT_METHOD_MSR | PAYMENT_METHOD_CONTACTLESS)),
        &pin));
    // 45 becomes 2D, and A3 is built from MSR and contactless as in a transaction. The PIN request
    // goes into A4 with lengths 06 and 04, and it has no card number field because its text is
    // empty.
    expectLastMessage(0x2002, "2002,81=2D,A3=810101820100830101,A4=82010383020604850101");

    EXPECT_TRUE(device->requestSignature(20));
    expectLastMessage(0x1801, "1801,81=14");

    const struct {
        std::uint16_t id;
        bool (IDevice::*send)(IData, bool, bool);
    } nfc[] = {{0x1100, &IDevice::sendNFCCommand},
               {0x1101, &IDevice::sendClassicNFCCommand},
               {0x1102, &IDevice::sendDESFireNFCCommand}};
    for (const auto& n : nfc) {
        SCOPED_TRACE(n.id);
        // The flags true and false appear as 82=00 and 83=01. The command id text comes from its
        // two bytes, so 0x1100 gives "1100".
        EXPECT_TRUE((device->*n.send)(IData(Bytes{0x00, 0xA4, 0x04, 0x00}), true, false));
        expectLastMessage(n.id, hexOf({static_cast<unsigned char>(n.id >> 8),
                                       static_cast<unsigned char>(n.id & 0xFF)}) +
                                    ",81=00A40400,82=00,83=01");
    }
}

TEST_P(AsterTransactions, RequestsThatCannotBeMadeSendNothing) {
    const std::size_t before = wire().size();
    // Empty data, and a PAN request without a PIN request, return false before anything is sent.
    EXPECT_FALSE(device->sendSelection(IData(Bytes{})));
    EXPECT_FALSE(device->sendAuthorization(IData(Bytes{})));
    PANRequest pan(45, PAYMENT_METHOD_MSR);
    EXPECT_FALSE(device->requestPAN(pan, nullptr));
    EXPECT_EQ(wire().size(), before);

    // Closed: the entry requests do not open the device, the NFC commands fail to send.
    ASSERT_TRUE(device->getDeviceControl()->close());
    EXPECT_FALSE(device->requestPIN(PINRequest(30, 1, 4, 12, 0, 2, "")));
    PINRequest pin;
    EXPECT_FALSE(device->requestPAN(pan, &pin));
    EXPECT_FALSE(device->sendNFCCommand(IData(Bytes{0x01}), true, false));
    EXPECT_EQ(wire().size(), before);

    // A transaction opens the device again.
    ITransaction t = sale();
    // A transaction reopens the closed device, which reports Connected afterwards.
    EXPECT_TRUE(device->startTransaction(t));
    EXPECT_EQ(device->getConnectionState(), CONNECTION_STATE_Connected);
}

INSTANTIATE_TEST_SUITE_P(Links, AsterTransactions, ::testing::Values(Link::Usb, Link::Tcp),
                         linkName);
