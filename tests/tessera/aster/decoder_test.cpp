// What a message-schema reader sends becomes events: a table of messages (sent by the simulated
// reader) and the events each gives, in order, on every link; the replies the decoder sends to
// the reader; and the captured signature, fetched from the reader and delivered as an event.
#include <algorithm>

#include "AsterTestSupport.h"

using namespace astertest;
using sim::orb::OrbReader;
using sim::orb::Params;

namespace {

// One table entry. The name appears in the failure trace, the message is sent raw by the simulated
// reader, and the events are the exact list, in order, that must reach the recorder.
struct Row {
    std::string name;
    Bytes message;
    std::vector<Event> events;
};

// These small builders pair an event type with its expected text, to keep the table below
// readable.
Event ts(const std::string& status) {
    return {EVENT_TYPE_TransactionStatus, status};
}
Event feature(const std::string& text) {
    return {EVENT_TYPE_FeatureStatus, text};
}
Event user(const std::string& text) {
    return {EVENT_TYPE_UserEvent, text};
}
Event deviceEvent(const std::string& text) {
    return {EVENT_TYPE_DeviceEvent, text};
}
Event nfc(const std::string& text) {
    return {EVENT_TYPE_NFCEvent, text};
}
// For events whose text is the hex of the payload bytes.
Event of(EventType type, const Bytes& bytes) {
    return {type, hexOf(bytes)};
}
Event operation(const std::string& text) {
    return {EVENT_TYPE_OperationStatus, text};
}

// A notification: its raw event first, then the decoded ones.
Row notification(std::string name, std::uint16_t core, std::uint32_t code, Params params,
                 std::vector<Event> decoded) {
    // The simulator encodes the notification, and the hex of those same bytes is the text expected
    // for the raw DeviceNotification event.
    Row row{std::move(name), sim::orb::buildNotification(core, 1, code, params), {}};
    row.events.push_back({EVENT_TYPE_DeviceNotification, hexOf(row.message)});
    row.events.insert(row.events.end(), decoded.begin(), decoded.end());
    return row;
}

// A response: the decoded events, then the raw one.
Row response(std::string name, std::uint16_t command, std::uint32_t status, Params params,
             std::vector<Event> decoded, bool container = false) {
    // The container flag is passed straight to buildResponse. Here the raw event comes after the
    // decoded ones, the reverse of notifications.
    Row row{std::move(name), sim::orb::buildResponse(command, 1, status, params, container),
            std::move(decoded)};
    row.events.push_back({EVENT_TYPE_DeviceResponse, hexOf(row.message)});
    return row;
}

// A file message: its raw event first.
Row file(std::string name, Bytes message, std::vector<Event> decoded) {
    // The message is taken as already built, so rows can pass files from buildFile with any
    // content.
    Row row{std::move(name), std::move(message), {}};
    row.events.push_back({EVENT_TYPE_DeviceDataFile, hexOf(row.message)});
    row.events.insert(row.events.end(), decoded.begin(), decoded.end());
    return row;
}

// Indexed by the entry status byte 01 to 06. Index 0 is never read, and 05 and 06 both give
// status_failed.
const char* const kFeatureStatus[] = {
    "",
    "status_timed_out",
    "status_hardware_na",
    "status_cancelled",
    "status_error",
    "status_failed",
    "status_failed",
};

// Builds the whole table: first the fixed rows, then generated rows for card sources, outcomes,
// entry statuses, NFC answers and files. The test sends the rows one at a time in this order.
std::vector<Row> rows() {
    using sim::orb::tlv;
    const Bytes barcode = tlv(0xDF74, ascii("0123456789"));
    const Bytes tagData = tlv(0xDF79, {0x04, 0xA1, 0xB2, 0xC3});
    const Bytes entry = tlv(0xF5, tlv(0x99, {0x12, 0x34}));
    const Bytes panEntry = tlv(0xDFDF59, {0x55, 0x66});
    // These payloads come from the simulator's own builders, and the rows expect them forwarded
    // whole as hex.
    const Bytes arqc = OrbReader::arqcData(sim::orb::Card(), 1000, 0, 0);
    const Bytes batch = OrbReader::batchData(sim::orb::Card(), 1000, sim::orb::Outcome::Approved);
    // A result record (after its two-byte length) that carries a captured signature.
    Bytes record = tlv(0x8A, ascii("00"));
    const Bytes capture = tlv(0xDFDF3E, {0x5A, 0x5B, 0x5C});
    record.insert(record.end(), capture.begin(), capture.end());
    const Bytes wrapped = tlv(0x70, record);
    // The two-byte length is written high byte first, so a wrapped size of 300 would give 01 2C.
    Bytes batchWithSignature = {static_cast<std::uint8_t>(wrapped.size() >> 8),
                                static_cast<std::uint8_t>(wrapped.size() & 0xFF)};
    batchWithSignature.insert(batchWithSignature.end(), wrapped.begin(), wrapped.end());

    // Some expected texts are empty: the feature prefix for the display timeout, NFCData when DF79
    // is absent, and BarCodeData with no data. Rows with no decoded events still expect their raw
    // event.
    std::vector<Row> r = {
        // Core 0101: cards, bar codes and NFC tags.
        notification("card inserted", 0x0101, 0x10010200, {}, {ts("card_inserted")}),
        notification("card removed", 0x0101, 0x10010300, {}, {ts("card_removed")}),
        notification("card swiped", 0x0101, 0x08010100, {}, {ts("card_swiped")}),
        notification("contact card detected", 0x0101, 0x10010400, {}, {ts("card_detected")}),
        notification("contactless card detected", 0x0101, 0x20010400, {}, {ts("card_detected")}),
        notification("bar code read", 0x0101, 0x30010100, {}, {ts("barcode_read")}),
        notification("bar code data 02", 0x0101, 0x30080102, {{0x84, barcode}},
                     {of(EVENT_TYPE_BarCodeData, barcode)}),
        notification("bar code data 01", 0x0101, 0x30080101, {{0x84, barcode}},
                     {of(EVENT_TYPE_BarCodeData, barcode)}),
        notification("bar code data 00", 0x0101, 0x30080100, {{0x84, barcode}},
                     {of(EVENT_TYPE_BarCodeData, barcode)}),
        notification("bar code in a transaction", 0x0101, 0x20011002, {{0x84, barcode}},
                     {ts("barcode_read," + hexOf(barcode))}),
        notification("bar code in a transaction, no data", 0x0101, 0x20011002, {},
                     {ts("barcode_read")}),
        notification("ultralight", 0x0101, 0x20010401, {}, {nfc("nfc_mifare_ultralight")}),
        notification("classic 1K", 0x0101, 0x20010402, {}, {nfc("mifare_classic_1K")}),
        notification("classic 4K", 0x0101, 0x20010403, {}, {nfc("mifare_classic_4K")}),
        notification("desfire", 0x0101, 0x20010404, {}, {nfc("mifare_desfire")}),
        notification("tag data", 0x0101, 0x20080402, {{0x84, tagData}},
                     {{EVENT_TYPE_NFCData, "04A1B2C3"}}),
        notification("tag data without DF79", 0x0101, 0x20080402, {{0x84, tlv(0xDF7A, {1})}},
                     {{EVENT_TYPE_NFCData, ""}}),
        notification("tag data without P84", 0x0101, 0x20080402, {}, {}),
        notification("tag removed", 0x0105, 0x20500000, {}, {nfc("tag_removed")}),
        notification("unknown code on 0101", 0x0101, 0x10019900, {}, {}),

        // Core 1803: user interface.
        notification("display cleared", 0x1803, 0x02010000, {}, {{EVENT_TYPE_DisplayMessage, ""}}),
        notification("display text 01", 0x1803, 0x02010100, {{0x83, ascii("PLEASE WAIT")}},
                     {{EVENT_TYPE_DisplayMessage, "PLEASE WAIT"}}),
        notification("display text 02", 0x1803, 0x02010200, {{0x83, ascii("THANK YOU")}},
                     {{EVENT_TYPE_DisplayMessage, "THANK YOU"}}),
        notification("display 0203", 0x1803, 0x02030000, {}, {}),

        // Core 1805: card-holder entry features.
        notification("signature timed out", 0x1805, 0x01010201, {},
                     {feature("feature_signature_capture,status_timed_out")}),
        notification("no signature hardware", 0x1805, 0x01010202, {},
                     {feature("feature_signature_capture,status_hardware_na")}),
        notification("display timed out", 0x1805, 0x02010000, {}, {feature(",status_timed_out")}),
        notification("scanned 00", 0x1805, 0x04030100, {{0x84, barcode}},
                     {of(EVENT_TYPE_BarCodeData, barcode)}),
        notification("scanned 01", 0x1805, 0x04030101, {{0x84, barcode}},
                     {of(EVENT_TYPE_BarCodeData, barcode)}),
        notification("scanned 02", 0x1805, 0x04030102, {{0x84, barcode}},
                     {of(EVENT_TYPE_BarCodeData, barcode)}),
        notification("scan timed out", 0x1805, 0x04030201, {},
                     {feature("feature_scan_bar_code,status_timed_out")}),
        notification("PIN data", 0x1805, 0x01020101, {{0x84, entry}},
                     {of(EVENT_TYPE_PINData, entry)}),
        notification("PAN data 01", 0x1805, 0x03020101, {{0x84, panEntry}},
                     {of(EVENT_TYPE_PANData, panEntry)}),
        notification("PAN data 02", 0x1805, 0x03020102, {{0x84, panEntry}},
                     {of(EVENT_TYPE_PANData, panEntry)}),
        notification("entry 07 is not a status", 0x1805, 0x01020207, {}, {}),

        // Core 0105: the EMV transaction's state.
        notification("technical fallback", 0x0105, 0x10020002, {}, {ts("technical_fallback")}),
        notification("technical fallback 0F", 0x0105, 0x10020F02, {}, {ts("technical_fallback")}),
        notification("data entered", 0x0105, 0x07040000, {}, {ts("data_entered")}),
        notification("cancelled", 0x0105, 0x07030500, {}, {ts("transaction_cancelled")}),
        notification("msr fallback", 0x0105, 0x10020503, {}, {ts("msr_fallback")}),
        notification("msr fallback, any b1", 0x0105, 0x10027703, {}, {ts("msr_fallback")}),
        notification("timed out", 0x0105, 0x20010000, {}, {ts("timed_out")}),
        notification("error", 0x0105, 0x10030000, {}, {ts("transaction_error")}),
        notification("approved with signature", 0x0105, 0x10020201, {},
                     {ts("transaction_approved"), ts("signature_capture_requested")}),
        notification("b1 0B: nothing", 0x0105, 0x10020B00, {}, {}),
        notification("b1 0B, b0 01: the signature only", 0x0105, 0x10020B01, {},
                     {ts("signature_capture_requested")}),
        notification("completed", 0x0105, 0x10040000, {}, {ts("transaction_completed")}),
        notification("completed with signature", 0x0105, 0x08040001, {},
                     {ts("transaction_completed"), ts("signature_capture_requested")}),
        notification("unknown state", 0x0105, 0x10050000, {}, {}),

        // Core 1001: device and user events.
        notification("reset occurred", 0x1001, 0x00000000, {},
                     {deviceEvent("device_reset_occurred")}),
        notification("reset will occur", 0x1001, 0x00010000, {},
                     {deviceEvent("device_reset_will_occur")}),
        notification("contactless presented", 0x1001, 0x01000000, {},
                     {user("contactless_card_presented")}),
        notification("contactless removed", 0x1001, 0x01010000, {},
                     {user("contactless_card_removed")}),
        notification("ultralight presented with data", 0x1001, 0x01000100, {{0x81, tagData}},
                     {user("nfc_mifare_ultralight_presented"), {EVENT_TYPE_NFCData, "04A1B2C3"}}),
        notification("ultralight presented without data", 0x1001, 0x01000100, {},
                     {user("nfc_mifare_ultralight_presented")}),
        notification("ultralight presented, no DF79", 0x1001, 0x01000100,
                     {{0x81, tlv(0xDF7A, {1})}}, {user("nfc_mifare_ultralight_presented")}),
        notification("ultralight removed", 0x1001, 0x01010100, {{0x81, tagData}},
                     {user("nfc_mifare_ultralight_removed")}),
        notification("1K presented", 0x1001, 0x01000200, {{0x81, tagData}},
                     {user("mifare_classic_1k_presented"), {EVENT_TYPE_NFCData, "04A1B2C3"}}),
        notification("1K removed", 0x1001, 0x01010200, {}, {user("mifare_classic_1k_removed")}),
        notification("4K presented", 0x1001, 0x01000300, {{0x81, tagData}},
                     {user("mifare_classic_4k_presented"), {EVENT_TYPE_NFCData, "04A1B2C3"}}),
        notification("4K removed", 0x1001, 0x01010300, {}, {user("mifare_classic_4k_removed")}),
        notification("DESFire presented", 0x1001, 0x01000400, {{0x81, tagData}},
                     {user(UserEventBuilder::TESSERAUE_MIFARE_DESFIRE_PRESENTED),
                      {EVENT_TYPE_NFCData, "04A1B2C3"}}),
        notification("DESFire removed", 0x1001, 0x01010400, {},
                     {user(UserEventBuilder::TESSERAUE_MIFARE_DESFIRE_REMOVED)}),
        notification("card seated", 0x1001, 0x01020000, {}, {user("card_seated")}),
        notification("card unseated", 0x1001, 0x01030000, {}, {user("card_unseated")}),
        notification("card swiped", 0x1001, 0x01040000, {}, {user("card_swiped")}),
        notification("touch presented", 0x1001, 0x01050000, {}, {user("touch_presented")}),
        notification("touch removed", 0x1001, 0x01060000, {}, {user("touch_removed")}),
        notification("bar code 00", 0x1001, 0x01070000, {{0x84, barcode}},
                     {user("barcode_read"), of(EVENT_TYPE_BarCodeData, barcode)}),
        notification("bar code 01", 0x1001, 0x01070001, {{0x84, barcode}},
                     {user("barcode_read"), of(EVENT_TYPE_BarCodeData, barcode)}),
        notification("bar code 02 without data", 0x1001, 0x01070002, {},
                     {user("barcode_read"), {EVENT_TYPE_BarCodeData, ""}}),
        notification("temperature low", 0x1001, 0x04000000, {},
                     {deviceEvent("device_temperature_low")}),
        notification("temperature high", 0x1001, 0x04000100, {},
                     {deviceEvent("device_temperature_high")}),
        notification("1001 02000000", 0x1001, 0x02000000, {}, {}),
        notification("1001 03000000", 0x1001, 0x03000000, {}, {}),
        notification("1001 03010000", 0x1001, 0x03010000, {}, {}),

        // Core 0205: secure entry.
        notification("PIN and PAN", 0x0205, 0x01020101, {{0x84, panEntry}},
                     {of(EVENT_TYPE_PANData, panEntry), of(EVENT_TYPE_PINData, panEntry)}),
        notification("PIN only", 0x0205, 0x01020101, {{0x84, entry}},
                     {of(EVENT_TYPE_PINData, entry)}),
        notification("secure PAN 01", 0x0205, 0x03020101, {{0x84, panEntry}},
                     {of(EVENT_TYPE_PANData, panEntry)}),
        notification("secure PAN 02", 0x0205, 0x03020102, {{0x84, panEntry}},
                     {of(EVENT_TYPE_PANData, panEntry)}),
        notification("scan status is not a secure entry", 0x0205, 0x04020201, {}, {}),

        notification("unknown core", 0x0999, 0x10010200, {}, {}),

        // Responses: the operation status by the status code's top byte, then the raw event.
        response("done", 0x1001, 0x00000000, {},
                 {operation("operation_done,00001001,Operation Done,00000000")}),
        response("started", 0x1001, 0x01000005, {},
                 {operation("operation_started,00001001,Operation Started,01000005")}),
        response("warning", 0x1001, 0x40000000, {},
                 {operation("operation_warning,00001001,Operation Warning,40000000"),
                  operation("operation_done,00001001,Operation Done,40000000")}),
        response("started with a warning", 0x1804, 0x41000000, {},
                 {operation("operation_started,00001804,Operation Started,41000000"),
                  operation("operation_warning,00001804,Operation Warning,41000000")}),
        response("failed", 0xD101, 0x80000001, {},
                 {operation("operation_failed,0000D101,Operation Failed,80000001")}),
        response("running then failed", 0x1001, 0x81000002, {},
                 {operation("operation_started,00001001,Operation Running,81000002"),
                  operation("operation_failed,00001001,Operation Failed,81000002")}),
        response("container status", 0x1001, 0x40000003, {},
                 {operation("operation_warning,00001001,Operation Warning,40000003"),
                  operation("operation_done,00001001,Operation Done,40000003")},
                 true),
        response("other top byte", 0x1001, 0x20000000, {}, {}),
    };

    // Every card source of the EMV notifications.
    for (std::uint32_t source : {0x08u, 0x10u, 0x20u}) {
        const std::string s = std::to_string(source);
        // The card source fills the top byte, so source 0x10 gives the codes 0x10080202 and
        // 0x10080302.
        r.push_back(notification("authorization request " + s, 0x0101, source << 24 | 0x080202,
                                 {{0x84, arqc}}, {of(EVENT_TYPE_AuthorizationRequest, arqc)}));
        r.push_back(notification("transaction result " + s, 0x0101, source << 24 | 0x080302,
                                 {{0x84, batch}}, {of(EVENT_TYPE_TransactionResult, batch)}));
    }
    // In this row the record after the length prefix holds DFDF3E, so a Signature event with that
    // element's value follows the TransactionResult.
    r.push_back(notification(
        "transaction result with a signature", 0x0101, 0x10080302, {{0x84, batchWithSignature}},
        {of(EVENT_TYPE_TransactionResult, batchWithSignature), {EVENT_TYPE_Signature, "5A5B5C"}}));

    // Transaction outcomes by b1.
    const char* const outcomes[] = {
        "try_another_interface", "transaction_approved",     "transaction_declined",
        "transaction_failed",    "transaction_not_accepted", "transaction_approved",
        "quick_chip_deferred",   "transaction_failed",       "transaction_not_accepted",
        "transaction_cancelled",
    };
    for (std::uint32_t b1 = 1; b1 <= 10; ++b1) {
        // b1 fills the second-lowest byte. For example, b1 3 gives 0x10020300 and outcomes[2],
        // transaction_declined; b1 2 and 6 both give transaction_approved.
        r.push_back(notification("outcome " + std::to_string(b1), 0x0105, 0x10020000 | b1 << 8, {},
                                 {ts(outcomes[b1 - 1])}));
    }

    // Entry statuses 01 to 06 of PIN, PAN and bar-code entry.
    for (std::uint32_t xx = 1; xx <= 6; ++xx) {
        const std::string status = kFeatureStatus[xx];
        // For xx 3 the PIN entry code is 0x01020203, and the expected text is
        // feature_pin_entry,status_cancelled. Core 0205 gets PIN and PAN rows only, because its
        // scan status gives nothing, as a fixed row above shows.
        r.push_back(notification("PIN entry " + std::to_string(xx), 0x1805, 0x01020200 | xx, {},
                                 {feature("feature_pin_entry," + status)}));
        r.push_back(notification("PAN entry " + std::to_string(xx), 0x1805, 0x03020200 | xx, {},
                                 {feature("feature_pan_entry," + status)}));
        r.push_back(notification("scan " + std::to_string(xx), 0x1805, 0x04020200 | xx, {},
                                 {feature("feature_scan_bar_code," + status)}));
        r.push_back(notification("secure PIN entry " + std::to_string(xx), 0x0205, 0x01020200 | xx,
                                 {}, {feature("feature_pin_entry," + status)}));
        r.push_back(notification("secure PAN entry " + std::to_string(xx), 0x0205, 0x03020200 | xx,
                                 {}, {feature("feature_pan_entry," + status)}));
    }

    // Answers to the NFC commands.
    const Bytes rapdu = {0x90, 0x00};
    const auto started = [](const char* command, const char* status) {
        // Command "1100" with status "01000000" gives operation_started,00001100,Operation
        // Started,01000000.
        return operation(std::string("operation_started,0000") + command + ",Operation Started," +
                         status);
    };
    // In these answers the first byte of parameter 81 decides the event: 00 forwards parameter 82
    // as an NFCResponse, while 01 gives failed.
    r.push_back(response("NFC answered", 0x1100, 0x01000000, {{0x81, {0x00}}, {0x82, rapdu}},
                         {started("1100", "01000000"), of(EVENT_TYPE_NFCResponse, rapdu)}));
    r.push_back(response("NFC refused", 0x1100, 0x01000000, {{0x81, {0x01}}, {0x82, rapdu}},
                         {started("1100", "01000000"), nfc("failed")}));
    // A done status in place of started also gives failed, even though 81 holds 00.
    r.push_back(
        response("NFC done is no answer", 0x1100, 0x00000000, {{0x81, {0x00}}},
                 {operation("operation_done,00001100,Operation Done,00000000"), nfc("failed")}));
    r.push_back(response("classic answered", 0x1101, 0x01000000,
                         {{0x81, {0x00, 0x12}}, {0x82, rapdu}},
                         {started("1101", "01000000"), of(EVENT_TYPE_NFCResponse, rapdu)}));
    r.push_back(response("classic failed", 0x1101, 0x01000000, {{0x81, {0x01}}},
                         {started("1101", "01000000"), nfc("failed")}));
    // For this command, 02 followed by two bytes reports authentication_failed with those bytes,
    // 1234.
    r.push_back(response("classic authentication", 0x1101, 0x01000000, {{0x81, {0x02, 0x12, 0x34}}},
                         {started("1101", "01000000"), nfc("authentication_failed,1234")}));
    r.push_back(response("classic other", 0x1101, 0x01000000, {{0x81, {0x07}}},
                         {started("1101", "01000000"), nfc("failed")}));
    r.push_back(response(
        "classic failed status", 0x1101, 0x80000000, {{0x81, {0x00}}},
        {operation("operation_failed,00001101,Operation Failed,80000000"), nfc("failed")}));
    // The DESFire command expects 91 00 in parameter 81; a lone 91 gives failed.
    r.push_back(response("DESFire answered", 0x1102, 0x01000000,
                         {{0x81, {0x91, 0x00}}, {0x82, rapdu}},
                         {started("1102", "01000000"), of(EVENT_TYPE_NFCResponse, rapdu)}));
    r.push_back(response("DESFire short status", 0x1102, 0x01000000, {{0x81, {0x91}}},
                         {started("1102", "01000000"), nfc("failed")}));

    // A message of none of the kinds reads as a response with status FF and command 0.
    r.push_back({"not a message",
                 {0x01, 0x02, 0x03},
                 {operation("operation_done,00000000,Operation Done,000000FF"),
                  {EVENT_TYPE_DeviceResponse, "010203"}}});

    // File messages, the captured signature among them.
    const Bytes signature = {0x10, 0x20, 0x30, 0x40, 0x50};
    // Only the file marked by the reader and carrying kSignatureFileId yields a Signature event.
    // The unmarked file and the file with another identifier give just their raw event.
    const Bytes signatureFile = OrbReader::signatureFile(signature);
    using sim::orb::buildFile;
    const std::uint32_t id = sim::orb::kSignatureFileId;
    r.push_back(file("signature file", buildFile(0xD821, id, signatureFile, 0, true),
                     {of(EVENT_TYPE_Signature, signature)}));
    r.push_back(file("signature file not marked by the reader",
                     buildFile(0xD821, id, signatureFile, 0, false), {}));
    r.push_back(file("another file", buildFile(0xD821, 0x01000001, signatureFile, 0, true), {}));
    // Eight zero bytes come before any element in these files; with nothing after them no
    // Signature is raised.
    r.push_back(file("header only", buildFile(0xD821, id, Bytes(8, 0x00), 0, true), {}));
    Bytes noCapture(8, 0x00);
    const Bytes other = tlv(0xCF, {0x01});
    noCapture.insert(noCapture.end(), other.begin(), other.end());
    r.push_back(file("no capture element", buildFile(0xD821, id, noCapture, 0, true), {}));
    Bytes noPoints(8, 0x00);
    // A CE element without 82 still raises a Signature event, with empty text, whereas a file
    // without CE raises none.
    const Bytes emptyCapture = tlv(0xCE, tlv(0x83, {0x01}));
    noPoints.insert(noPoints.end(), emptyCapture.begin(), emptyCapture.end());
    r.push_back(file("capture without points", buildFile(0xD821, id, noPoints, 0, true),
                     {{EVENT_TYPE_Signature, ""}}));
    Bytes oddPoints(8, 0x00);
    // The five point bytes 00 11 00 22 00 are expected as 1122; the final unpaired byte adds
    // nothing to the text.
    const Bytes odd = tlv(0xCE, tlv(0x82, {0x00, 0x11, 0x00, 0x22, 0x00}));
    oddPoints.insert(oddPoints.end(), odd.begin(), odd.end());
    r.push_back(file("odd number of point bytes", buildFile(0xD821, id, oddPoints, 0, true),
                     {{EVENT_TYPE_Signature, "1122"}}));
    return r;
}

// Marks the end of what a test sent: the reader sends it last, and it gives only its raw event.
const Bytes kMarker = sim::orb::buildNotification(0x7F7F, 0, 0x7F7F7F7F, {});

// Parameterised over the link, so every test here runs once on each link listed at the end.
class AsterDecoder : public ::testing::TestWithParam<Link> {
  protected:
    void SetUp() override {
        sim = std::make_unique<SimReader>(GetParam());
        device = sim->device();
        ASSERT_NE(device, nullptr);
        device->subscribeAll(&recorder);
        // Taken before open so that the release test can check the thread count falls back to this
        // value.
        threadsBeforeOpen = testsupport::runningThreads();
        ASSERT_TRUE(device->getDeviceControl()->open());
        ASSERT_TRUE(sim->waitHost());
        // Events raised while opening are dropped, so each test sees only what it caused.
        recorder.clear();
    }
    void TearDown() override {
        CoreAPI::releaseDevice(device);
        sim.reset();
    }
    // Sends message, then the marker, and returns the events before the marker.
    std::vector<Event> eventsOf(const Bytes& message) {
        recorder.clear();
        // The marker lets the method know that all earlier events have arrived without a fixed
        // sleep. This relies on events being delivered in the order the reader sent them.
        sim->reader().sendRaw(message);
        sim->reader().sendRaw(kMarker);
        const std::string marker = hexOf(kMarker);
        // A timeout returns an empty list. Every row expects at least its raw event, so a timeout
        // shows up as a mismatch.
        if (!recorder.waitFor(EVENT_TYPE_DeviceNotification, &marker)) return {};
        std::vector<Event> events = recorder.events();
        // The marker is last, since waitFor returned on it and it gives only its raw event.
        events.pop_back();
        return events;
    }

    std::unique_ptr<SimReader> sim;
    IDevice* device = nullptr;
    Recorder recorder;
    int threadsBeforeOpen = 0;
};

}  // namespace

TEST_P(AsterDecoder, EveryMessageGivesItsEventsInOrder) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // eventsOf clears the recorder first, so each row is checked on its own.
        EXPECT_EQ(eventsOf(row.message), row.events);
    }
}

// For these six codes the decoder itself requests the data, and each code must produce the fixed
// command bytes listed.
TEST_P(AsterDecoder, TransactionNotificationsFetchTheirDataWithFixedMessages) {
    const struct {
        std::uint32_t code;
        const char* message;
    } cases[] = {
        {0x08080201, "AAFF81040101101084051010810102"},
        {0x10080201, "AAFF81040101101084051010810102"},
        {0x20080201, "AAFF81040101101084051010810102"},
        {0x08080301, "AAFF81040101101084051010810103"},
        {0x10080301, "AAFF81040101101084051010810103"},
        {0x20080301, "AAFF81040101101084051010810103"},
    };
    // Counts the 0x1010 commands across both passes of every case, so each wait is for the next
    // command.
    std::size_t sent = 0;
    for (const auto& c : cases) {
        // Without a subscriber as well: the fetch does not depend on anyone listening.
        for (bool subscribed : {true, false}) {
            SCOPED_TRACE(std::to_string(c.code) + (subscribed ? " subscribed" : " alone"));
            if (subscribed) {
                device->subscribeAll(&recorder);
            } else {
                // In this pass no recorder is subscribed, so only the sent command is checked.
                device->unsubscribeAll(nullptr);
            }
            recorder.clear();
            const Bytes note = sim::orb::buildNotification(0x0101, 1, c.code, {});
            sim->reader().sendRaw(note);
            ASSERT_TRUE(sim->reader().waitForCommand(0x1010, ++sent, 5000ms));
            EXPECT_EQ(hexOf(sim->commands(0x1010).back().raw), c.message);
            if (!subscribed) continue;
            // The notification raises nothing but its raw event; the reader's answers to the
            // fetches pass the decoder as well. Events reach the subscriber on the device's
            // delivery thread, possibly after the fetch went out.
            const std::string rawText = hexOf(note);
            ASSERT_TRUE(recorder.waitFor(EVENT_TYPE_DeviceNotification, &rawText));
            const std::vector<Event> events = recorder.events();
            // Exactly one raw event for the notification; any other event must be a status or
            // response from the fetch.
            EXPECT_EQ(std::count(events.begin(), events.end(),
                                 Event{EVENT_TYPE_DeviceNotification, hexOf(note)}),
                      1);
            const Event raw{EVENT_TYPE_DeviceNotification, hexOf(note)};
            for (const Event& e : events) {
                EXPECT_TRUE(e.type == EVENT_TYPE_OperationStatus ||
                            e.type == EVENT_TYPE_DeviceResponse || e == raw)
                    << e;
            }
        }
    }
}

TEST_P(AsterDecoder, ACapturedSignatureIsFetchedAndDelivered) {
    // Bytes across the whole range, including 00, 7F, 80 and FF, must come back unchanged in the
    // Signature event.
    const Bytes signature = {0x01, 0x7F, 0x80, 0xFF, 0x00, 0x42};
    sim->reader().setFile(sim::orb::kSignatureFileId, OrbReader::signatureFile(signature));
    // This notification makes the decoder request the signature file itself.
    sim->reader().notify(0x1805, 0x01010101);
    ASSERT_TRUE(recorder.waitFor(EVENT_TYPE_Signature));
    EXPECT_EQ(recorder.texts(EVENT_TYPE_Signature), std::vector<std::string>{hexOf(signature)});

    // The fetch: D821 for file 01000000; its response and the file pass the decoder too.
    auto requests = sim->commands(0xD821);
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_NE(requests[0].inner.byTag(0x81), nullptr);
    // The request names file 01000000 under tag 81 and carries 01 under tag 87.
    EXPECT_EQ(hexOf(*requests[0].inner.byTag(0x81)), "01000000");
    ASSERT_NE(requests[0].inner.byTag(0x87), nullptr);
    EXPECT_EQ(hexOf(*requests[0].inner.byTag(0x87)), "01");
    std::vector<EventType> types;
    for (const auto& e : recorder.events()) types.push_back(e.type);
    // The order shows that the fetch follows the notification's raw event, and that the Signature
    // follows the file event.
    EXPECT_EQ(types, (std::vector<EventType>{EVENT_TYPE_DeviceNotification,
                                             EVENT_TYPE_OperationStatus, EVENT_TYPE_DeviceResponse,
                                             EVENT_TYPE_DeviceDataFile, EVENT_TYPE_Signature}));
    EXPECT_EQ(recorder.texts(EVENT_TYPE_OperationStatus),
              std::vector<std::string>{"operation_done,0000D821,Operation Done,00000000"});
}

TEST_P(AsterDecoder, ReleaseDuringTheSignatureFetchEndsItsWait) {
    // The reader accepts the request for the signature file but does not send it yet.
    OrbReader& reader = sim->reader();
    // A default-constructed Reply answers the request, so the fetch goes on waiting for the file.
    reader.onCommand(0xD821, [](const sim::orb::Message&) {
        return std::optional<sim::orb::Reply>(sim::orb::Reply());
    });
    reader.notify(0x1805, 0x01010101);
    ASSERT_TRUE(reader.waitForCommand(0xD821, 1, 5000ms));
    ASSERT_TRUE(recorder.waitFor(EVENT_TYPE_DeviceResponse));
    // The fetch now waits (up to five seconds) for the file, which comes in three.
    reader.sendFile(0xD821, sim::orb::kSignatureFileId, OrbReader::signatureFile({1, 2, 3}), 3000ms,
                    true);

    // Releasing ends the wait and joins the thread. Had the release waited for the fetch, the
    // file would have arrived and been delivered first.
    CoreAPI::releaseDevice(device);
    device = nullptr;
    EXPECT_TRUE(recorder.texts(EVENT_TYPE_Signature).empty());
    // Every thread started for the device must end, so the count returns to the value taken before
    // open. The failure message prints both counts.
    EXPECT_TRUE(waitForThreadsAtMost(threadsBeforeOpen))
        << testsupport::runningThreads() << " threads, " << threadsBeforeOpen << " before";
    device = sim->device();  // for TearDown
}

// linkName gives each instance the name of its link.
INSTANTIATE_TEST_SUITE_P(Links, AsterDecoder, ::testing::Values(Link::Usb, Link::Tcp, Link::Serial),
                         linkName);
