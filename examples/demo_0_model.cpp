// A first look at libtessera's object model, using nothing but the public headers and the
// shared library: the API version, the connection types in both directions, how the texts
// that arrive with events are read back into enumerators with the builders, and how the byte
// payloads of message-schema readers decode into records.
#include <cstdio>
#include <string>

#include "tessera/Tessera.h"

using namespace TESSERA;

namespace {

void printConnectionTypes() {
    std::printf("\nConnection types (value, text written, read back from the lower-case text):\n");
    // Walks every integer from TSR_USB to TSR_LIGHTNING, casting each to the enumeration, then
    // writes its text and reads it back.
    for (int value = TSR_USB; value <= TSR_LIGHTNING; ++value) {
        const auto type = static_cast<TSR_DEVICE_CONNECTION_TYPE>(value);
        const std::string text = CoreAPI::getConnectionTypeString(type);
        std::string lower;
        // Lowers ASCII capitals by adding 32, so 'U' becomes 'u'. The read-back then shows what
        // getConnectionTypeFromString makes of text not written exactly as getConnectionTypeString
        // returns it.
        for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        std::printf("  %2d  %-16s %-16s -> %d\n", value, text.c_str(), lower.c_str(),
                    CoreAPI::getConnectionTypeFromString(lower));
    }
    // The printed number is whatever the lookup returns for a name that has no type.
    std::printf("  An unknown text such as \"FireWire\" reads as %d (USB).\n",
                CoreAPI::getConnectionTypeFromString("FireWire"));
}

void printFamilies() {
    std::printf("\nDevice families:\n");
    // Each family is paired with the label printed for it. ORB is also the family whose payloads
    // printPayloads decodes.
    const struct {
        TSR_DEVICE_TYPE type;
        const char* name;
    } families[] = {{SWR, "SWR (swipe readers)"},
                    {PPSWR, "PPSWR"},
                    {CMF, "CMF"},
                    {ORB, "ORB (message-schema readers)"}};
    for (const auto& family : families) {
        std::string types;
        for (auto t : CoreAPI::getConnectionTypes(family.type)) {
            // The separator goes before every type except the first.
            types += (types.empty() ? "" : ", ") + CoreAPI::getConnectionTypeString(t);
        }
        // A family with no connection types prints "(none served)" in place of an empty list.
        std::printf("  %-30s connection types: %s\n", family.name,
                    types.empty() ? "(none served)" : types.c_str());
    }
}

// What a subscriber does with the text of an event: pick the builder by the event type.
void explain(EventType type, const std::string& text) {
    // Every event is printed as its type number and text. Only the types in the switch are then
    // read back with a builder; the rest stop after this line.
    std::printf("  %-2d \"%s\"\n", type, text.c_str());
    switch (type) {
        case EVENT_TYPE_ConnectionState:
            std::printf("       connection state %d\n", ConnectionStateBuilder::GetValue(text));
            break;
        case EVENT_TYPE_TransactionStatus:
            std::printf("       transaction status %d, detail \"%s\"\n",
                        TransactionStatusBuilder::GetStatusCode(text),
                        TransactionStatusBuilder::GetDetailData(text).c_str());
            break;
        case EVENT_TYPE_UserEvent:
            std::printf("       user event %d\n", UserEventBuilder::GetValue(text));
            break;
        case EVENT_TYPE_DeviceEvent:
            std::printf("       device event %d\n", DeviceEventBuilder::GetValue(text));
            break;
        case EVENT_TYPE_NFCEvent:
            std::printf("       NFC event %d\n", NFCEventBuilder::GetValue(text));
            break;
        case EVENT_TYPE_FeatureStatus: {
            // The text holds feature and status split at the first comma, so "a,b" reads feature
            // "a" and status "b". With no comma, substr(0, npos) takes the whole text as the
            // feature and the status is empty.
            const auto comma = text.find(',');
            std::printf("       feature %d, status %d\n",
                        FeatureStatusBuilder::GetDeviceFeature(text.substr(0, comma)),
                        FeatureStatusBuilder::GetFeatureStatus(
                            comma == std::string::npos ? "" : text.substr(comma + 1)));
            break;
        }
        default:
            break;
    }
}

void printEvents() {
    std::printf(
        "\nEvent texts and what the builders read from them (event type, text; the\n"
        "numbers are enumerator values, see tessera/Enumerations.h):\n");
    // Texts made with the builders' own constants and GetString sit beside hand-written ones, such
    // as "card_inserted, 01 " with its blanks. The output shows how the builders read both kinds.
    explain(EVENT_TYPE_ConnectionState, ConnectionStateBuilder::TESSERACS_CONNECTED);
    explain(EVENT_TYPE_TransactionStatus,
            TransactionStatusBuilder::GetString(TransactionApproved, "0300130000"));
    explain(EVENT_TYPE_TransactionStatus, "card_inserted, 01 ");
    explain(EVENT_TYPE_UserEvent, UserEventBuilder::TESSERAUE_CARD_SWIPED);
    explain(EVENT_TYPE_TransactionStatus, TransactionStatusBuilder::TESSERATS_CARD_SWIPED);
    explain(EVENT_TYPE_UserEvent,
            UserEventBuilder::GetString(TSR_USER_EVENT_MifareDESFirePresented));
    explain(EVENT_TYPE_DeviceEvent, "device_temperature_high,52C");
    explain(EVENT_TYPE_NFCEvent, NFCEventBuilder::GetString(TESSERANFCE_MifareClassic1K));
    explain(EVENT_TYPE_FeatureStatus,
            FeatureStatusBuilder::FEATURE_PIN_ENTRY + "," + FeatureStatusBuilder::STATUS_TIMED_OUT);
}

// Upper-case hex, two digits per byte with the high nibble first; an empty vector gives an empty
// string.
std::string hexOf(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

void printPayloads() {
    std::printf(
        "\nPayload bytes of message-schema (ORB) readers, decoded with the data builders:\n");
    // A PIN block in an F5 container: format (DFDF71), block (99), KSN (DFDF41), type (DFDF42).
    const std::vector<unsigned char> pinEvent = {0xF5, 0x1D, 0xDF, 0xDF, 0x71, 0x01, 0x00, 0x99,
                                                 0x08, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE,
                                                 0xF0, 0xDF, 0xDF, 0x41, 0x05, 0xFF, 0xFF, 0x01,
                                                 0x02, 0x03, 0xDF, 0xDF, 0x42, 0x01, 0x01};
    // The length 0x1D counts the 29 bytes after it. These are DFDF71 01 00 (5 bytes), 99 08 and
    // the eight block bytes (10), DFDF41 05 and the five KSN bytes (9), and DFDF42 01 01 (5).
    const PINData pin = PINDataBuilder::GetPINData(ORB, pinEvent);
    std::printf("  PIN data      block %s, KSN %s, format %d, encryption %d\n",
                hexOf(pin.PINBlock).c_str(), hexOf(pin.KSN).c_str(), pin.Format,
                pin.EncryptionType);
    // Clear bar-code data (DF74) "QR-42".
    const std::vector<unsigned char> barCodeEvent = {0xDF, 0x74, 0x05, 'Q', 'R', '-', '4', '2'};
    // The family is passed with the bytes, and each family reads them by its own rules. The SWR
    // call below prints how many bytes that family gets from the same input.
    const BarCodeData barCode = BarCodeBuilder::GetBarCodeData(ORB, barCodeEvent);
    std::printf("  bar code      \"%s\" (encrypted: %s)\n",
                std::string(barCode.Data.begin(), barCode.Data.end()).c_str(),
                barCode.Encrypted ? "yes" : "no");
    std::printf("  the same bytes from a swipe reader (SWR) decode to nothing: %zu bytes\n",
                BarCodeBuilder::GetBarCodeData(SWR, barCodeEvent).Data.size());
    // An NFC response: two-byte length, then the tag's answer in DF7A.
    const std::vector<unsigned char> nfcResponse = {0x00, 0x06, 0xDF, 0x7A, 0x03, 0x04, 0x90, 0x00};
    // The leading 00 06 counts the six bytes after it: DF 7A, length 03, then 04 90 00.
    const NFCRAPDUData response = ORBAPI::getNFCRAPDUData(nfcResponse);
    std::printf("  NFC response  %s carries data %s\n", hexOf(response.Response).c_str(),
                hexOf(response.Data).c_str());
    // Configuration items are addressed by six numbers; the reader wants them as nested TLV.
    const ConfigurationInfo item = ConfigurationInfo::fromASN1Oid("2.2.1.1.1.4");
    std::printf("  configuration 2.2.1.1.1.4  type %d, request %s\n", item.configType,
                hexOf(item.OidAndValue).c_str());
}

}  // namespace

// Where libtessera found the two device libraries (the files tried, in order).
void printDeviceLibraries() {
    std::printf("\nDevice libraries:\n%s", DeviceLibraries::describe().c_str());
}

int main() {
    // TESSERA_VERSION_STRING comes from the headers, while the API version comes from a call into
    // the loaded library.
    std::printf("libtessera %s, API version %d\n", TESSERA_VERSION_STRING,
                CoreAPI::getAPIVersion());
    // Each section prints on its own and none stops the next. main returns 0 once all of them have
    // run.
    printDeviceLibraries();
    printConnectionTypes();
    printFamilies();
    printEvents();
    printPayloads();
    return 0;
}
