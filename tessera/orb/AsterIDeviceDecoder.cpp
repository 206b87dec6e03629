// The decoder of AsterIDevice: every complete message a message-schema reader sends (response,
// notification or file message, as hex) becomes the events of the device's subscriber, in the
// order below, on liborbdev's delivery thread. No state is kept between messages.
#include <cstdint>
#include <list>

#include "AsterAPIFrameWork.h"
#include "TLV.h"
#include "family/AdapterErrors.h"
#include "orb/AsterIDevice.h"
#include "stdafx.h"
#include "tessera/DeviceEventBuilder.h"
#include "tessera/NFCEventBuilder.h"
#include "tessera/TransactionStatusBuilder.h"
#include "tessera/UserEventBuilder.h"

namespace TESSERA {

namespace {

namespace coreid {
// Compared with the low 16 bits of the notification id, because decodeNotification masks
// getNotificationId with 0xFFFF; higher bits of the id play no part in the routing.
constexpr unsigned kTransaction = 0x0101;
constexpr unsigned kTransactionStatus = 0x0105;
constexpr unsigned kUserInterface = 0x1803;
constexpr unsigned kEntry = 0x1805;
constexpr unsigned kEvents = 0x1001;
constexpr unsigned kSecureEntry = 0x0205;
}  // namespace coreid

// The fixed messages that fetch the data a transaction notification announces: the
// authorisation request (P81 = 02) and the batch data (P81 = 03).
const char kFetchAuthorizationRequest[] = "AAFF81040101101084051010810102";
// Both messages are sent with DeviceControl.send, which does not wait for an answer. On a closed
// device, or for text that is not command hex, send returns false and nothing is sent; the callers
// ignore that result.
const char kFetchBatchData[] = "AAFF81040101101084051010810103";

// The status byte of an entry feature notification (xx of 0x..0202xx).
bool featureStatusOf(unsigned reason, FeatureStatus& status) {
    // Only the low byte of the code is passed in. Reasons 05 and 06 both give Failed. Any other
    // value, 00 included, returns false and leaves status untouched, so the caller raises no
    // feature-status event. Example: 0x01020203 gives reason 03, which is Cancelled.
    switch (reason) {
        case 0x01:
            status = TSR_FEATURE_STATUS_TimedOut;
            return true;
        case 0x02:
            status = TSR_FEATURE_STATUS_HardwareNA;
            return true;
        case 0x03:
            status = TSR_FEATURE_STATUS_Cancelled;
            return true;
        case 0x04:
            status = TSR_FEATURE_STATUS_Error;
            return true;
        case 0x05:
        case 0x06:
            status = TSR_FEATURE_STATUS_Failed;
            return true;
        default:
            return false;
    }
}

// The value of a tag in the nested reading of hex TLV.
std::string nestedTag(const std::string& hex, const char* tag) {
    // Used where the wanted tag may sit inside a constructed element, such as DF79 in a tag record
    // or DFDF3E in a transaction result. Callers treat an empty result as the tag being absent.
    return TLV::getTagValue(TLV::parseTLVData(hex), tag);
}

// Codes that differ only in their first byte (08 swipe, 10 contact, 20 contactless).
bool isEmvFamily(unsigned code, unsigned family) {
    // Example: 0x10080202 has source 0x10 and low bits 0x080202, so it matches family 0x080202.
    // 0x40080202 has the same low bits but source 0x40, so it does not match.
    const unsigned source = code >> 24;
    return (code & 0x00FFFFFFu) == family && (source == 0x08 || source == 0x10 || source == 0x20);
}

}  // namespace

void AsterIDevice::onDeviceData(std::string data) {
    // Nothing may reach liborbdev's delivery thread: a failing binding call ends the decoding of
    // this message only.
    runCatchingAll([&] {
        // The notification test comes first and the file test second; anything that is neither is
        // decoded as a response. A throw from a binding call stops the remaining events of this
        // message only, and events already raised stay raised.
        if (asterSdk.isNotification(data, 0, 0)) {
            decodeNotification(data);
        } else if (asterSdk.isFile(data)) {
            decodeFile(data);
        } else {
            decodeResponse(data);
        }
    });
}

// Every transaction-state string is raised as a TransactionStatus event. Some callers append extra
// data after a comma, such as the bar code for 0x20011002.
void AsterIDevice::sendTransactionStatus(const std::string& status) {
    sendEvent(EVENT_TYPE_TransactionStatus, IData(status));
}

// ---- File messages ------------------------------------------------------------------------------

void AsterIDevice::decodeFile(const std::string& data) {
    // The raw file is always reported first, so the subscriber sees every file even when no
    // signature is taken from it.
    sendEvent(EVENT_TYPE_DeviceDataFile, IData(data));

    // The captured signature: a file the reader sends (type byte 84) with the identifier
    // 01000000, after an 8-byte header a CE element whose 82 element holds byte pairs; the
    // signature is the second byte of each pair.
    const std::vector<unsigned char> header =
        AsterAPIFrameWork::Parse(data).GetParameterByTag(0x81);
    // Header byte 0 must be 84 and bytes 4 to 7 must be 01 00 00 00; bytes 1 to 3 are not checked.
    // A shorter header, or any other file, ends here with only the DeviceDataFile event.
    if (header.size() < 8 || header[0] != 0x84 || header[4] != 0x01 || header[5] != 0x00 ||
        header[6] != 0x00 || header[7] != 0x00) {
        return;
    }
    const std::string payload = asterSdk.getFilePayload(data);
    // The payload is hex, so the 8-byte header takes 16 characters. A payload of 16 characters or
    // fewer has nothing after the header.
    if (payload.size() <= 16) return;
    // Flat parsing: CE is looked up at the top level of the payload, and 82 at the top level of
    // CE's value. A missing CE ends here without a Signature event.
    const std::string capture = TLV::getTagValue(TLV::parseTLVDataFlat(payload.substr(16)), "CE");
    if (capture.empty()) return;
    const std::vector<unsigned char> pairs =
        H2BV(TLV::getTagValue(TLV::parseTLVDataFlat(capture), "82"));
    std::vector<unsigned char> signature;
    signature.reserve(pairs.size() / 2);
    // Keeps the odd-indexed bytes: 10 A1 10 A2 10 A3 gives A1 A2 A3. A trailing byte without its
    // partner is dropped. An empty 82 value still raises a Signature event, with no data.
    for (size_t i = 1; i < pairs.size(); i += 2) signature.push_back(pairs[i]);
    sendEvent(EVENT_TYPE_Signature, IData(signature));
}

// ---- Responses ----------------------------------------------------------------------------------

void AsterIDevice::decodeResponse(const std::string& data) {
    // The top byte of the status decides which operation-status events are raised. Each of them
    // carries the command id and the full status as text.
    const unsigned status = asterSdk.getStatusCode(data);
    const unsigned command = asterSdk.getResponseCommandID(data);
    const unsigned top = status >> 24;
    const std::string operation = UL2HEX8(command);
    const std::string device = UL2HEX8(status);

    // Example: status 0x41000012 has top byte 0x41, so Started and then Warning are sent. A top
    // byte outside the six listed sends no operation status, but the DeviceResponse event below is
    // still raised.
    switch (top) {
        case 0x00:
            sendOperationStatus(TSR_OS_Done, operation, "Operation Done", device);
            break;
        case 0x01:
            sendOperationStatus(TSR_OS_Started, operation, "Operation Started", device);
            break;
        case 0x40:
            sendOperationStatus(TSR_OS_Warning, operation, "Operation Warning", device);
            sendOperationStatus(TSR_OS_Done, operation, "Operation Done", device);
            break;
        case 0x41:
            sendOperationStatus(TSR_OS_Started, operation, "Operation Started", device);
            sendOperationStatus(TSR_OS_Warning, operation, "Operation Warning", device);
            break;
        case 0x80:
            sendOperationStatus(TSR_OS_Failed, operation, "Operation Failed", device);
            break;
        case 0x81:
            sendOperationStatus(TSR_OS_Started, operation, "Operation Running", device);
            sendOperationStatus(TSR_OS_Failed, operation, "Operation Failed", device);
            break;
        default:
            break;
    }

    // Answers to the NFC commands.
    if (command == 0x1100 || command == 0x1101 || command == 0x1102) {
        const std::string result = asterSdk.getResponseParameter(data, "81");
        // When parameter 81 is empty, substr(0, 2) gives "", so an empty result never counts as
        // answered for 1101.
        const std::string lead = result.substr(0, 2);
        bool answered = false;
        // Only a response with top byte 01 can count as answered. Command 1100 needs parameter 81
        // to be exactly "00", 1101 needs only its first byte to be "00", and 1102 accepts any four
        // hex digits.
        if (top == 0x01) {
            if (command == 0x1100) answered = result == "00";
            if (command == 0x1101) answered = lead == "00";
            if (command == 0x1102) answered = result.size() == 4;
        }
        if (answered) {
            sendEvent(EVENT_TYPE_NFCResponse, IData(asterSdk.getResponseParameter(data, "82")));
        } else if (command == 0x1101 && top == 0x01 && lead == "02") {
            sendEvent(EVENT_TYPE_NFCEvent,
                      IData(NFCEventBuilder::TESSERATS_NFC_AUTHENTICATION_FAILED + "," +
                            result.substr(2)));
        } else {
            sendEvent(EVENT_TYPE_NFCEvent, IData(NFCEventBuilder::TESSERATS_NFC_COMMAND_FAILED));
        }
    }

    // Raised for every response, after the operation-status and NFC events, so whoever waits for
    // the raw response has already received the decoded events.
    sendEvent(EVENT_TYPE_DeviceResponse, IData(data));
}

// ---- Notifications ------------------------------------------------------------------------------

void AsterIDevice::decodeNotification(const std::string& data) {
    // The raw notification goes out first. The decoders are then tried in a fixed order, each
    // returning true when it claims the notification, so at most one of them raises further
    // events.
    sendEvent(EVENT_TYPE_DeviceNotification, IData(data));
    const unsigned code = asterSdk.getNotificationCode(data);
    const unsigned core = asterSdk.getNotificationId(data) & 0xFFFFu;

    if (decodeTransactionNotification(data, code, core)) return;
    // Checked after the transaction decoder, which rejects core 0105, and before
    // decodeStatusNotification. That decoder would read this code as b2 = 0x50, match no branch
    // and send nothing.
    if (core == coreid::kTransactionStatus && code == 0x20500000u) {
        sendEvent(EVENT_TYPE_NFCEvent, IData(NFCEventBuilder::TESSERATS_NFC_TAG_REMOVED));
        return;
    }
    if (decodeEntryNotification(data, code, core)) return;
    if (decodeStatusNotification(code, core)) return;
    decodeUserNotification(data, code, core);
}

// Core 0101: card movements, bar codes, NFC tags and the EMV transaction notifications.
bool AsterIDevice::decodeTransactionNotification(const std::string& data, unsigned code,
                                                 unsigned core) {
    // Only core 0101 is handled here; returning false passes every other core to the next decoder.
    if (core != coreid::kTransaction) return false;
    // P reads a notification parameter by its hex tag; in most codes below, tag 84 carries the
    // data.
    auto P = [&](const char* tag) { return asterSdk.getNotificationParameter(data, tag); };
    using TS = TransactionStatusBuilder;
    switch (code) {
        case 0x10010200u:
            sendTransactionStatus(TS::TESSERATS_CARD_INSERTED);
            return true;
        case 0x10010300u:
            sendTransactionStatus(TS::TESSERATS_CARD_REMOVED);
            return true;
        case 0x08010100u:
            sendTransactionStatus(TS::TESSERATS_CARD_SWIPED);
            return true;
        case 0x10010400u:
        case 0x20010400u:
            sendTransactionStatus(TS::TESSERATS_CARD_DETECTED);
            return true;
        case 0x30010100u:
            sendTransactionStatus(TS::TESSERATS_BARCODE_READ);
            return true;
        case 0x30080102u:
        case 0x30080101u:
        case 0x30080100u:
            sendEvent(EVENT_TYPE_BarCodeData, IData(P("84")));
            return true;
        // When 84 is empty, only the plain status is sent, with no trailing comma.
        case 0x20011002u: {
            const std::string barcode = P("84");
            sendTransactionStatus(TS::TESSERATS_BARCODE_READ +
                                  (barcode.empty() ? std::string() : "," + barcode));
            return true;
        }
        case 0x20010401u:
            sendEvent(EVENT_TYPE_NFCEvent, IData(NFCEventBuilder::TESSERATS_NFC_MIFARE_ULTRALIGHT));
            return true;
        case 0x20010402u:
            sendEvent(EVENT_TYPE_NFCEvent, IData(NFCEventBuilder::TESSERATS_NFC_MIFARE_CLASSIC));
            return true;
        case 0x20010403u:
            sendEvent(EVENT_TYPE_NFCEvent, IData(NFCEventBuilder::TESSERATS_NFC_MIFARE_CLASSIC_4K));
            return true;
        case 0x20010404u:
            sendEvent(EVENT_TYPE_NFCEvent, IData(NFCEventBuilder::TESSERATS_NFC_MIFARE_DESFIRE));
            return true;
        case 0x20080402u: {
            const std::string tag = P("84");
            // An empty parameter 84 sends no event, but the notification is still claimed.
            if (!tag.empty()) sendEvent(EVENT_TYPE_NFCData, IData(nestedTag(tag, "DF79")));
            return true;
        }
        default:
            break;
    }

    // The exact codes above are matched first; the EMV families are tested only afterwards. For
    // example, 0x20080202 is a contactless authorisation request and 0x10080302 a contact result.
    if (isEmvFamily(code, 0x080202u)) {
        sendEvent(EVENT_TYPE_AuthorizationRequest, IData(P("84")));
        return true;
    }
    if (isEmvFamily(code, 0x080302u)) {
        const std::string result = P("84");
        sendEvent(EVENT_TYPE_TransactionResult, IData(result));
        // The result record (after its two-byte length) may carry the signature captured
        // during the transaction.
        if (result.size() > 4) {
            // substr(4) skips the two-byte length, which is four hex digits. A result of four
            // characters or fewer has no record to search.
            const std::string signature = nestedTag(result.substr(4), "DFDF3E");
            if (!signature.empty()) sendEvent(EVENT_TYPE_Signature, IData(signature));
        }
        return true;
    }
    // These two codes only announce that data is ready: the fixed fetch message is sent and no
    // event is raised here.
    if (isEmvFamily(code, 0x080201u)) {
        DeviceControl.send(IData(std::string(kFetchAuthorizationRequest)));
        return true;
    }
    if (isEmvFamily(code, 0x080301u)) {
        DeviceControl.send(IData(std::string(kFetchBatchData)));
        return true;
    }
    // Unknown core 0101 codes fall through to the later decoders. None of those handles core 0101,
    // so such codes end with only the DeviceNotification event.
    return false;
}

// Cores 1803 (user interface), 1805 (card-holder entry features) and 0205 (secure entry).
bool AsterIDevice::decodeEntryNotification(const std::string& data, unsigned code, unsigned core) {
    auto P = [&](const char* tag) { return asterSdk.getNotificationParameter(data, tag); };
    // Splits the code into its low byte and the rest: 0x01020204 gives reason 04 (Error) and
    // withoutReason 0x01020200 (PIN entry).
    const unsigned reason = code & 0xFFu;
    const unsigned withoutReason = code & 0xFFFFFF00u;
    FeatureStatus status = TSR_FEATURE_STATUS_NoStatus;

    // Every core 1803 code is claimed, including those the switch ignores, so unknown
    // user-interface codes raise no further event.
    if (core == coreid::kUserInterface) {
        switch (code) {
            case 0x02010000u:
                sendEvent(EVENT_TYPE_DisplayMessage, IData(std::string()));
                break;
            case 0x02010100u:
            case 0x02010200u:
                // Parameter 83 is hex text turned into ASCII for the event, while code 0x02010000
                // sends an empty message.
                sendEvent(EVENT_TYPE_DisplayMessage, IData(H2ASCII(P("83"))));
                break;
            case 0x02020000u:
                sendEvent(EVENT_TYPE_InputRequest, IData(data));
                break;
            default:
                break;
        }
        return true;
    }

    if (core == coreid::kEntry) {
        switch (code) {
            case 0x01010101u:
                // The reader captured a signature: fetch its file; the file message that
                // follows is decoded into the signature event.
                requestSignatureFetch();
                return true;
            case 0x01010201u:
                sendFeatureStatusEvent(TSR_DEVICE_FEATURE_SignatureCapture,
                                       TSR_FEATURE_STATUS_TimedOut);
                return true;
            case 0x01010202u:
                sendFeatureStatusEvent(TSR_DEVICE_FEATURE_SignatureCapture,
                                       TSR_FEATURE_STATUS_HardwareNA);
                return true;
            case 0x02010000u:
                sendFeatureStatusEvent(TSR_DEVICE_FEATURE_DisplayMessage,
                                       TSR_FEATURE_STATUS_TimedOut);
                return true;
            case 0x04030100u:
            case 0x04030101u:
            case 0x04030102u:
                sendEvent(EVENT_TYPE_BarCodeData, IData(P("84")));
                return true;
            case 0x04030201u:
                sendFeatureStatusEvent(TSR_DEVICE_FEATURE_ScanBarCode, TSR_FEATURE_STATUS_TimedOut);
                return true;
            case 0x01020101u:
                sendEvent(EVENT_TYPE_PINData, IData(P("84")));
                return true;
            case 0x03020101u:
            case 0x03020102u:
                sendEvent(EVENT_TYPE_PANData, IData(P("84")));
                return true;
            default:
                break;
        }
        // Codes not listed above are read as feature statuses. Only the three prefixes give an
        // event, and a reason that featureStatusOf does not know gives none, yet the notification
        // is still claimed.
        if (featureStatusOf(reason, status)) {
            if (withoutReason == 0x01020200u) {
                sendFeatureStatusEvent(TSR_DEVICE_FEATURE_PINEntry, status);
            } else if (withoutReason == 0x03020200u) {
                sendFeatureStatusEvent(TSR_DEVICE_FEATURE_PANEntry, status);
            } else if (withoutReason == 0x04020200u) {
                sendFeatureStatusEvent(TSR_DEVICE_FEATURE_ScanBarCode, status);
            }
        }
        return true;
    }

    if (core == coreid::kSecureEntry) {
        if (code == 0x01020101u) {
            const std::string entry = P("84");
            // A PIN entry whose parameter 84 also holds DFDF59 is reported first as PAN data and
            // then, with the same data, as PIN data.
            if (!nestedTag(entry, "DFDF59").empty()) sendEvent(EVENT_TYPE_PANData, IData(entry));
            sendEvent(EVENT_TYPE_PINData, IData(entry));
        } else if (code == 0x03020101u || code == 0x03020102u) {
            sendEvent(EVENT_TYPE_PANData, IData(P("84")));
        } else if (featureStatusOf(reason, status)) {
            if (withoutReason == 0x01020200u) {
                sendFeatureStatusEvent(TSR_DEVICE_FEATURE_PINEntry, status);
            } else if (withoutReason == 0x03020200u) {
                sendFeatureStatusEvent(TSR_DEVICE_FEATURE_PANEntry, status);
            }
        }
        return true;
    }
    // Cores outside these three go on to decodeStatusNotification.
    return false;
}

// Core 0105: the state of the EMV transaction, read from the code's bytes b3 b2 b1 b0.
bool AsterIDevice::decodeStatusNotification(unsigned code, unsigned core) {
    if (core != coreid::kTransactionStatus) return false;
    using TS = TransactionStatusBuilder;
    // Example: 0x10020503 gives b3b2 0x1002, b2 02, b1 05 and b0 03, so it takes the msr_fallback
    // branch before any b2 test.
    const unsigned b3b2 = code >> 16;
    const unsigned b2 = (code >> 16) & 0xFFu;
    const unsigned b1 = (code >> 8) & 0xFFu;
    const unsigned b0 = code & 0xFFu;

    // The exact codes are tested first. 0x10020002 has b2 02 and would otherwise reach the outcome
    // table, where b1 00 sends nothing.
    if (code == 0x10020002u || code == 0x10020F02u) {
        sendTransactionStatus(TS::TESSERATS_TECHNICAL_FALLBACK);
    } else if (code == 0x07040000u) {
        sendTransactionStatus(TS::TESSERATS_DATA_ENTERED);
    } else if (code == 0x07030500u) {
        sendTransactionStatus(TS::TESSERATS_TRANSACTION_CANCELLED);
    } else if (b3b2 == 0x1002u && b0 == 0x03) {
        sendTransactionStatus("msr_fallback");
    } else if (b2 == 0x01) {
        sendTransactionStatus(TS::TESSERATS_TIMED_OUT);
    } else if (b2 == 0x03) {
        sendTransactionStatus(TS::TESSERATS_TRANSACTION_ERROR);
    } else if (b2 == 0x02) {
        // Indexed by b1; index 00 and any b1 above 0A send no outcome. Example: 0x03020201 sends
        // the approved status and, because b0 is 01, the signature-capture request after it.
        static const std::string* const kOutcomes[] = {
            nullptr,
            &TS::TESSERATS_TRY_ANOTHER_INTERFACE,     // 01
            &TS::TESSERATS_TRANSACTION_APPROVED,      // 02
            &TS::TESSERATS_TRANSACTION_DECLINED,      // 03
            &TS::TESSERATS_TRANSACTION_FAILED,        // 04
            &TS::TESSERATS_TRANSACTION_NOT_ACCEPTED,  // 05
            &TS::TESSERATS_TRANSACTION_APPROVED,      // 06
            &TS::TESSERATS_QUICK_CHIP_DEFERRED,       // 07
            &TS::TESSERATS_TRANSACTION_FAILED,        // 08
            &TS::TESSERATS_TRANSACTION_NOT_ACCEPTED,  // 09
            &TS::TESSERATS_TRANSACTION_CANCELLED,     // 0A
        };
        if (b1 < sizeof kOutcomes / sizeof kOutcomes[0] && kOutcomes[b1] != nullptr) {
            sendTransactionStatus(*kOutcomes[b1]);
        }
        if (b0 == 0x01) sendTransactionStatus(TS::TESSERATS_SIGNATURE_CAPTURE_REQUESTED);
    } else if (b2 == 0x04) {
        sendTransactionStatus(TS::TESSERATS_TRANSACTION_COMPLETED);
        if (b0 == 0x01) sendTransactionStatus(TS::TESSERATS_SIGNATURE_CAPTURE_REQUESTED);
    }
    // Every core 0105 code is claimed, matched or not, so none of them reaches
    // decodeUserNotification.
    return true;
}

// Core 1001: device and user events.
bool AsterIDevice::decodeUserNotification(const std::string& data, unsigned code, unsigned core) {
    if (core != coreid::kEvents) return false;
    using UE = UserEventBuilder;
    using DE = DeviceEventBuilder;
    // Each row matches one exact code. A row with tagData also sends the tag's data after its text
    // event.
    struct Row {
        unsigned code;
        EventType type;
        const std::string* text;
        bool tagData;  // followed by the tag's data
    };
    static const Row kRows[] = {
        {0x00000000u, EVENT_TYPE_DeviceEvent, &DE::TESSERADE_DEVICE_RESET_OCCURRED, false},
        {0x00010000u, EVENT_TYPE_DeviceEvent, &DE::TESSERADE_DEVICE_RESET_WILL_OCCUR, false},
        {0x01000000u, EVENT_TYPE_UserEvent, &UE::TESSERAUE_CONTACTLESS_CARD_PRESENTED, false},
        {0x01010000u, EVENT_TYPE_UserEvent, &UE::TESSERAUE_CONTACTLESS_CARD_REMOVED, false},
        {0x01000100u, EVENT_TYPE_UserEvent, &UE::TESSERAUE_NFC_MIFARE_ULTRALIGHT_PRESENTED, true},
        {0x01010100u, EVENT_TYPE_UserEvent, &UE::TESSERAUE_NFC_MIFARE_ULTRALIGHT_REMOVED, false},
        {0x01000200u, EVENT_TYPE_UserEvent, &UE::TESSERAUE_MIFARE_CLASSIC_1K_PRESENTED, true},
        {0x01010200u, EVENT_TYPE_UserEvent, &UE::TESSERAUE_MIFARE_CLASSIC_1K_REMOVED, false},
        {0x01000300u, EVENT_TYPE_UserEvent, &UE::TESSERAUE_MIFARE_CLASSIC_4K_PRESENTED, true},
        {0x01010300u, EVENT_TYPE_UserEvent, &UE::TESSERAUE_MIFARE_CLASSIC_4K_REMOVED, false},
        {0x01000400u, EVENT_TYPE_UserEvent, &UE::TESSERAUE_MIFARE_DESFIRE_PRESENTED, true},
        {0x01010400u, EVENT_TYPE_UserEvent, &UE::TESSERAUE_MIFARE_DESFIRE_REMOVED, false},
        {0x01020000u, EVENT_TYPE_UserEvent, &UE::TESSERAUE_CARD_SEATED, false},
        {0x01030000u, EVENT_TYPE_UserEvent, &UE::TESSERAUE_CARD_UNSEATED, false},
        {0x01040000u, EVENT_TYPE_UserEvent, &UE::TESSERAUE_CARD_SWIPED, false},
        {0x01050000u, EVENT_TYPE_UserEvent, &UE::TESSERAUE_TOUCH_PRESENTED, false},
        {0x01060000u, EVENT_TYPE_UserEvent, &UE::TESSERAUE_TOUCH_REMOVED, false},
        {0x04000000u, EVENT_TYPE_DeviceEvent, &DE::TESSERADE_DEVICE_TEMPERATURE_LOW, false},
        {0x04000100u, EVENT_TYPE_DeviceEvent, &DE::TESSERADE_DEVICE_TEMPERATURE_HIGH, false},
    };
    // The first row with the code wins, and a match ends the decoding of the message.
    for (const Row& row : kRows) {
        if (row.code != code) continue;
        sendEvent(row.type, IData(*row.text));
        if (row.tagData) sendTagData(data);
        return true;
    }
    // Bar-code codes raise a bar-code-read user event followed by the bar-code data from parameter
    // 84.
    if (code == 0x01070000u || code == 0x01070001u || code == 0x01070002u) {
        sendEvent(EVENT_TYPE_UserEvent, IData(UE::TESSERAUE_BARCODE_READ));
        sendEvent(EVENT_TYPE_BarCodeData, IData(asterSdk.getNotificationParameter(data, "84")));
    }
    // Unmatched core 1001 codes are still claimed and raise nothing beyond DeviceNotification.
    return true;
}

// The data of an NFC tag presented (DF79 inside parameter 81), when there is any.
void AsterIDevice::sendTagData(const std::string& data) {
    // The tag record comes from parameter 81 here, not 84. An empty parameter, or a record without
    // DF79, sends nothing, leaving only the user event.
    const std::string tag = asterSdk.getNotificationParameter(data, "81");
    if (tag.empty()) return;
    const std::string value = nestedTag(tag, "DF79");
    if (!value.empty()) sendEvent(EVENT_TYPE_NFCData, IData(value));
}

}  // namespace TESSERA
