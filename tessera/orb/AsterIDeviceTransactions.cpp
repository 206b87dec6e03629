// The transaction and card-holder-entry operations of AsterIDevice: each builds one command,
// sends it through the device's control and reports whether the reader took it. What follows
// (card events, status, entered data) arrives later as notifications, decoded by onDeviceData.
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "ASNOne.h"
#include "family/Amount.h"
#include "orb/AsterIDevice.h"
#include "stdafx.h"

namespace TESSERA {

namespace {

constexpr int kTwelveDigits = 12;  // a 6-byte EMV numeric amount
constexpr int kEightDigits = 8;    // a 4-byte amount (the tips)

// Formats in two passes: the first vsnprintf call with a null buffer only measures the text, and
// the second writes it into a string of exactly that size. The second pass needs the va_copy
// because the first pass consumes args. Writing size + 1 bytes fills the string's own terminator
// slot. A negative size, which is a formatting error, gives an empty string.
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    return text;
}

}  // namespace

// Builds the text of command 1001 as comma-separated tag=value hex fields: 82 is the timeout, A3
// the readers, 84 the options, an optional A4 the tips and tax, 86 the amounts, transaction type
// and extra EMV tags, and AC the final message. For example, an amount converted to 1234 cents
// appears as 9F0206000000001234.
std::string AsterIDevice::transactionCommandText(const ITransaction& t) {
    // Amounts first: a text that is not an amount stops the transaction before anything is built.
    const long long amount = amountInCentsOrThrow(t.Amount, kTwelveDigits);
    const long long cashBack = amountInCentsOrThrow(t.CashBack, kTwelveDigits);

    // Readers.
    const int methods = t.PaymentMethods;
    // For transactions that are not EMV-only, the MSR byte is 0x80 whether or not the MSR method
    // is set. Only EMV-only transactions send 0x01 or 0x00 here.
    unsigned msr = (methods & PAYMENT_METHOD_MSR) ? 0x01 : 0x00;
    if (!t.EMVOnly) msr = 0x80;
    const unsigned contact = (methods & PAYMENT_METHOD_CONTACT) ? 0x01 : 0x00;
    // Requesting both contactless and NFC gives 0x03.
    unsigned contactless = (methods & PAYMENT_METHOD_CONTACTLESS) ? 0x01 : 0x00;
    if (methods & PAYMENT_METHOD_NFC) contactless |= 0x02;
    unsigned barCode = 0x0000;
    if (methods & PAYMENT_METHOD_BARCODE) barCode = 0x0100;
    // If both barcode bits are set, the encrypted value 0x0101 wins because it is assigned last.
    if (methods & PAYMENT_METHOD_BARCODE_ENCRYPTED) barCode = 0x0101;
    std::string readers;
    // Manual entry takes precedence over everything else: tags 81, 82 and 83 are sent as 00,
    // barcode is dropped, and tag 84 carries three bytes: format, type and sound.
    if (methods & PAYMENT_METHOD_MANUAL_ENTRY) {
        readers = printed("8101008201008301008403%02X%02X%02X", t.ManualEntryFormat,
                          t.ManualEntryType, t.ManualEntrySound);
    } else if (barCode != 0) {
        readers = printed("8101%02X8201%02X8301%02X8502%04X", msr, contact, contactless, barCode);
    } else {
        readers = printed("8101%02X8201%02X8301%02X", msr, contact, contactless);
    }

    // Options.
    unsigned options = 0x0002;
    if (t.QuickChip) options |= 0x0001;
    // This bit applies only when the contact reader is enabled.
    if (t.PreventMSRSignatureForCardWithICC && contact == 0x01) options |= 0x0004;
    if (t.DisplayAmountForQuickChip) options |= 0x0008;
    // Full protocol sets 0x8000, and the mode is shifted into the high byte. For example, mode 2
    // with full protocol gives 0x8200. Requesting both wallets gives 0x3000 | vasBits.
    const unsigned vasBits = (t.AppleVASProtocol == VASProtocol_Full ? 0x8000u : 0u) |
                             ((static_cast<unsigned>(t.AppleVASMode) << 8) & 0xFFFFu);
    if (methods & PAYMENT_METHOD_APPLE_VAS) options |= 0x1000 | vasBits;
    if (methods & PAYMENT_METHOD_GOOGLE_VAS) options |= 0x2000 | vasBits;

    // Additional EMV data.
    std::string emvData;
    // The order of this table fixes the order of the tags in the output.
    const std::pair<const char*, const std::vector<unsigned char>*> additional[] = {
        {"5F2A", &t.CurrencyCode},        {"5F36", &t.CurrencyExponent},
        {"9F15", &t.MerchantCategory},    {"9F7C", &t.MerchantCustomData},
        {"9F53", &t.TransactionCategory}, {"9F16", &t.MerchantID},
    };
    for (const auto& item : additional) {
        // A field with no bytes is left out entirely rather than sent with length zero.
        if (item.second->empty()) continue;
        emvData += item.first;
        emvData += I2TLVLength(item.second->size());
        emvData += BV2H(*item.second);
    }

    // Final message.
    std::string finalMessage;
    // A nonzero override sends an empty tag 81 plus tag 82 with the message code. Suppression
    // alone sends only the empty 81. Otherwise AC= stays empty.
    if (t.OverrideFinalTransactionMessage != 0) {
        finalMessage = printed("81008201%02X", t.OverrideFinalTransactionMessage);
    } else if (t.SuppressThankYouMessage) {
        finalMessage = "8100";
    }

    // Tips and tax.
    std::string tipsAndTax;
    // Length 1F is 31 bytes: one mode byte plus six tips of 5 bytes each (one display-mode byte
    // and 4 amount bytes, written as 8 digits). All six tips are always written.
    if (t.TipMode != 0) {
        const std::pair<unsigned char, const std::string*> tips[] = {
            {t.Tip1DisplayMode, &t.Tip1Value}, {t.Tip2DisplayMode, &t.Tip2Value},
            {t.Tip3DisplayMode, &t.Tip3Value}, {t.Tip4DisplayMode, &t.Tip4Value},
            {t.Tip5DisplayMode, &t.Tip5Value}, {t.Tip6DisplayMode, &t.Tip6Value},
        };
        tipsAndTax = printed(",A4=811F%02X", t.TipMode);
        for (const auto& tip : tips) {
            tipsAndTax +=
                printed("%02X%08lld", tip.first, amountInCentsOrThrow(*tip.second, kEightDigits));
        }
    }
    // Without tips, tax opens its own A4 field. The leading comma lets tipsAndTax sit directly
    // after the 84 field.
    if (!t.TaxAmount.empty()) {
        if (tipsAndTax.empty()) tipsAndTax = ",A4=";
        tipsAndTax += printed("8206%012lld", amountInCentsOrThrow(t.TaxAmount, kTwelveDigits));
    }

    return printed("1001,82=%02X,A3=%s,84=%04X%s,86=9F0206%012lld9F0306%012lld9C01%02X%s,AC=%s",
                   t.Timeout, readers.c_str(), options, tipsAndTax.c_str(), amount, cashBack,
                   t.TransactionType, emvData.c_str(), finalMessage.c_str());
}

// Opens only when closed. A failed open shows up as false because isOpen is checked again
// afterwards.
bool AsterIDevice::openIfNeeded() {
    if (!DeviceControl.isOpen()) DeviceControl.open();
    return DeviceControl.isOpen();
}

// Success here depends only on the transport status of sendSync; the reader's own status code is
// not inspected, unlike in sendFormattedAccepted. An empty built message means the build failed,
// so nothing is sent.
bool AsterIDevice::sendCommandObject(unsigned short commandId,
                                     const AsterIDeviceControl::CommandParams& params) {
    const std::string message = AsterIDeviceControl::buildCommandMessage(commandId, params);
    if (message.empty()) return false;
    return DeviceControl.sendSync(IData(message)).Status == STATUS_CODE_SUCCESS;
}

bool AsterIDevice::sendFormattedAccepted(const std::string& formatted) {
    const std::string message = AsterIDeviceControl::formattedCommandMessage(formatted);
    if (message.empty()) return false;
    const IResult result = DeviceControl.sendSync(IData(message));
    // Taken only when the reader answered, and answered with status 0.
    return result.Status == STATUS_CODE_SUCCESS &&
           asterSdk.getStatusCode(result.Data.StringValue) == 0;
}

// The DeviceEntry guard lives for the whole call. An amount that fails to convert throws out of
// transactionCommandText before the device is opened or anything is sent.
bool AsterIDevice::startTransaction(ITransaction& transaction) {
    DeviceEntry entry(this);
    if (!openIfNeeded()) return false;
    return sendFormattedAccepted(transactionCommandText(transaction));
}

bool AsterIDevice::cancelTransaction() {
    DeviceEntry entry(this);
    if (!openIfNeeded()) return false;
    return sendFormattedAccepted("1008");
}

// Takes the first two characters as tag 81 and the next two as tag 82 when at least four exist.
// For example, "0301" gives 81=03 and 82=01, while "030" gives only 81=03. Fewer than two
// characters returns false without opening the device.
bool AsterIDevice::sendSelection(IData data) {
    DeviceEntry entry(this);
    if (data.StringValue.size() < 2) return false;
    if (!openIfNeeded()) return false;
    AsterIDeviceControl::CommandParams params = {{0x81, data.StringValue.substr(0, 2)}};
    if (data.StringValue.size() >= 4) params.emplace_back(0x82, data.StringValue.substr(2, 2));
    return sendCommandObject(0x1802, params);
}

// Empty data is rejected before the device is opened. Tag 81 is always 00.
bool AsterIDevice::sendAuthorization(IData data) {
    DeviceEntry entry(this);
    if (data.ByteArray.empty()) return false;
    if (!openIfNeeded()) return false;
    return sendCommandObject(0x1004, {{0x81, "00"}, {0x84, BV2H(data.ByteArray)}});
}

// Unlike the calls above, this neither takes a DeviceEntry nor opens the device; it fails unless
// the device is already open. The PAN block gives the character count in tag 81 and half of it as
// the length of tag 82, followed by the PAN. For example, 16 characters give 810110 8208 and then
// the PAN.
bool AsterIDevice::requestPIN(PINRequest request) {
    if (!DeviceControl.isOpen()) return false;
    const std::size_t panDigits = request.PAN.size();
    const std::string pan = printed("8101%02X82%02X", static_cast<unsigned>(panDigits & 0xFF),
                                    static_cast<unsigned>((panDigits / 2) & 0xFF)) +
                            request.PAN;
    // Tag 83 holds the maximum length byte followed by the minimum length byte.
    return sendCommandObject(0x2001, {{0x81, UC2HEX(request.Timeout)},
                                      {0x82, UC2HEX(request.PINMode)},
                                      {0x83, UC2HEX(request.MaxLength) + UC2HEX(request.MinLength)},
                                      {0xA1, pan},
                                      {0x85, UC2HEX(request.Format)}});
}

// Only the mode, lengths and format are taken from pinRequest; its timeout and PAN are not used.
// The reader flags here ignore EMVOnly, NFC and barcode.
bool AsterIDevice::requestPAN(PANRequest request, PINRequest* pinRequest) {
    if (!DeviceControl.isOpen() || pinRequest == nullptr) return false;
    const int methods = request.PaymentMethods;
    const std::string readers = printed(
        "8101%02X8201%02X8301%02X", (methods & PAYMENT_METHOD_MSR) ? 1 : 0,
        (methods & PAYMENT_METHOD_CONTACT) ? 1 : 0, (methods & PAYMENT_METHOD_CONTACTLESS) ? 1 : 0);
    const std::string pin =
        printed("8201%02X8302%02X%02X8501%02X", pinRequest->PINMode, pinRequest->MaxLength,
                pinRequest->MinLength, pinRequest->Format);
    return sendCommandObject(0x2002,
                             {{0x81, UC2HEX(request.Timeout)}, {0xA3, readers}, {0xA4, pin}});
}

bool AsterIDevice::requestSignature(unsigned char timeout) {
    DeviceEntry entry(this);
    if (!openIfNeeded()) return false;
    return sendCommandObject(0x1801, {{0x81, UC2HEX(timeout)}});
}

// Uses send, not sendSync, so the result is only whether the message went out; no reply is
// awaited. The device is not opened here. The caller's string becomes the value of tag 81
// unchanged, and the two flags become 01 or 00.
bool AsterIDevice::sendNFC(unsigned short commandId, const IData& data, bool lastCommand,
                           bool encrypt) {
    const std::string message =
        AsterIDeviceControl::buildCommandMessage(commandId, {{0x81, data.StringValue},
                                                             {0x82, encrypt ? "01" : "00"},
                                                             {0x83, lastCommand ? "01" : "00"}});
    if (message.empty()) return false;
    return DeviceControl.send(IData(message));
}

// The three NFC variants differ only in command id: 1100, 1101 and 1102.
bool AsterIDevice::sendNFCCommand(IData data, bool lastCommand, bool encrypt) {
    return sendNFC(0x1100, data, lastCommand, encrypt);
}

bool AsterIDevice::sendClassicNFCCommand(IData data, bool lastCommand, bool encrypt) {
    return sendNFC(0x1101, data, lastCommand, encrypt);
}

bool AsterIDevice::sendDESFireNFCCommand(IData data, bool lastCommand, bool encrypt) {
    return sendNFC(0x1102, data, lastCommand, encrypt);
}

}  // namespace TESSERA
