// C API of the swipe-reader library: card-field getters, device information, EMV transaction
// and configuration commands, extended commands and the TLV rendering of the card record. All
// act on the single-device reader.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "ErrorCodes.h"
#include "MsrDataParser.h"
#include "SdkExport.h"
#include "StrixApi.h"
#include "stdafx.h"
#include "strix.h"

using namespace strixapi;

extern "C" {
SDK_EXPORT int _VantorMode = 0;
}

namespace {

// Allocated once and never freed, so the lock is still usable by a call made during static
// destruction; it guards the serial cache below.
std::mutex& serialLock() {
    static std::mutex& m = *new std::mutex();
    return m;
}
// Cached device serial for GetDeviceSerial: empty means not read yet, and clearCachedSerial
// empties it so the reader is asked again. Read and written only under serialLock.
std::string& DeviceSerialNumberBuffer() {
    static std::string& s = *new std::string();
    return s;
}

// Fixed-width record fields need not end with a terminator; strnlen stops at `width`, so a full
// 4-character array holding "ABCD" gives "ABCD" without reading past the array.
std::string field(const char* text, size_t width) {
    return std::string(text, strnlen(text, width));
}
// Passing sizeof of the member itself keeps the width in step with the array's declared size.
#define STRIX_FIELD(record, name) field((record).name, sizeof((record).name))

// The text of one card field, "" when no card data is ready.
template <class F>
std::string cardField(F pick) {
    // The record is read afresh on every call; `pick` runs only when readyCardRecord reports card
    // data.
    VLMSRDATA r;
    if (!readyCardRecord(r)) return "";
    return pick(r);
}

// Copies a card field to a caller buffer. *BufferLength is the buffer's capacity on entry; 0 (or
// less) means the caller gave none and the buffer holds the field's fixed width, `width`
// characters with the terminator. A text that does not fit is refused rather than written past
// the buffer's end.
long copyField(char* Buffer, int* BufferLength, std::string (*pick)(const VLMSRDATA&),
               size_t width) {
    VLMSRDATA r;
    if (!readyCardRecord(r)) return 1;
    std::string text = pick(r);
    // Checked after the record, so with no card ready the result is 1 even for a null buffer or
    // length.
    if (Buffer == nullptr || BufferLength == nullptr) return ERROR_INVALID_PARAMETERS;
    // Example: *BufferLength 0 and a 20-character field width give a capacity of 20, the fixed
    // width with its terminator.
    const size_t capacity = *BufferLength > 0 ? static_cast<size_t>(*BufferLength) : width;
    // `>=` leaves room for the terminator: with capacity 10, a 10-character text is refused and
    // *BufferLength is set to 10, the length the text needs without its terminator.
    if (text.size() >= capacity) {
        *BufferLength = static_cast<int>(text.size());
        return ERROR_BUFFER_INSUFFICIENT;
    }
    // size() + 1 copies the terminator too.
    std::memcpy(Buffer, text.c_str(), text.size() + 1);
    *BufferLength = static_cast<int>(text.size());
    return 0;
}

// Builds a parser from the three masked tracks and the encode type of a fresh record; "" when no
// card data is ready.
std::string parserAttribute(const char* name) {
    VLMSRDATA r;
    if (!readyCardRecord(r)) return "";
    std::string t1 = STRIX_FIELD(r, m_szTrack1DataMasked);
    std::string t2 = STRIX_FIELD(r, m_szTrack2DataMasked);
    std::string t3 = STRIX_FIELD(r, m_szTrack3DataMasked);
    MsrDataParser parser(t1.c_str(), t2.c_str(), t3.c_str(),
                         static_cast<int>(r.m_dwCardEncodeType));
    return parser.GetAttribute(name);
}

// The answer's data whatever the reader's status (the status is the result code); "" when the
// reader did not answer.
std::string answer(const std::string& text, long* rc = nullptr) {
    // The capacity passed to LYNXSendCommand; zero-filled, so the text ends at the first zero byte
    // and is "" when nothing is written.
    std::vector<char> result(26112, '\0');
    long r = LYNXSendCommand(const_cast<char*>(text.c_str()), static_cast<long>(text.size()),
                             result.data(), static_cast<long>(result.size()));
    // The status is handed out whether or not the reader accepted the command.
    if (rc != nullptr) *rc = r;
    return result.data();
}

std::string answerWithLength(const std::string& text) {
    std::vector<char> result(26112, '\0');
    LYNXSendCommandWithLength(const_cast<char*>(text.c_str()), static_cast<long>(text.size()),
                              result.data(), static_cast<long>(result.size()));
    return result.data();
}

// The answer's data of an accepted command, "" otherwise: device information is never taken
// from a refusal.
std::string command(const std::string& text, long* rc = nullptr) {
    // The status still reaches the caller when the data is dropped, so GetBatteryLevel can tell a
    // refusal from an empty answer.
    long r = 0;
    std::string data = answer(text, &r);
    if (rc != nullptr) *rc = r;
    return r == 0 ? data : std::string();
}

// Only the low byte is kept, as two lowercase digits: 0x1A5 gives "a5", 7 gives "07".
std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02x", v & 0xFF);
    return b;
}

// Decimal digits, at most 12, left-padded with zeros and packed two digits per byte.
bool bcdAmount(const char* text, std::string& hex) {
    std::string s = text != nullptr ? text : "";
    // More than 12 digits cannot be packed into the six bytes and are refused.
    if (s.size() > 12) return false;
    for (char c : s) {
        // Signs, spaces and decimal points are refused along with letters.
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    // Example: "1250" becomes "000000001250", twelve characters for six bytes.
    hex = std::string(12 - s.size(), '0') + s;  // BCD digits read as hex are the digits
    return true;
}

// An empty text passes, since no character fails; callers that need data check emptiness
// themselves.
bool isHex(const std::string& s) {
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// resize pads with '0' to exactly 32 characters and cuts a longer serial to its first 32, so "ABC"
// becomes "ABC" followed by 29 zeros.
std::string dsn(const char* deviceSerialNumber) {
    std::string s = deviceSerialNumber != nullptr ? deviceSerialNumber : "";
    s.resize(32, '0');
    return s;
}
std::string orEmpty(const char* s) {
    return s != nullptr ? s : "";
}

// Command text in this order: the code (with its colon), MAC type, slot, operation, database
// selector, the 32-character serial, then the objects and CMUT as given; a null pointer adds
// nothing.
std::string setConfig(const char* code, unsigned char macType, unsigned char slotNumber,
                      unsigned char operation, unsigned char databaseSelector,
                      const char* deviceSerialNumber, const char* objectsToWrite,
                      const char* CMUT) {
    return std::string(code) + hex2(macType) + hex2(slotNumber) + hex2(operation) +
           hex2(databaseSelector) + dsn(deviceSerialNumber) + orEmpty(objectsToWrite) +
           orEmpty(CMUT);
}
// The read form carries no MAC type, serial or CMUT: code, slot, operation, database selector,
// then the tags as given.
std::string getConfig(const char* code, unsigned char slotNumber, unsigned char operation,
                      unsigned char databaseSelector, const char* tagsToRead) {
    return std::string(code) + hex2(slotNumber) + hex2(operation) + hex2(databaseSelector) +
           orEmpty(tagsToRead);
}

// BER length of n bytes.
std::string berLength(unsigned long n) {
    // Uppercase hex. Examples: 5 gives "05", 200 gives "81C8", 300 gives "82012C"; lengths above
    // 0xFFFFFF keep their low 32 bits after "84".
    char b[16];
    if (n < 128) {
        std::snprintf(b, sizeof b, "%02lX", n);
    } else if (n < 0x100) {
        std::snprintf(b, sizeof b, "81%02lX", n);
    } else if (n < 0x10000) {
        std::snprintf(b, sizeof b, "82%04lX", n);
    } else if (n < 0x1000000) {
        std::snprintf(b, sizeof b, "83%06lX", n);
    } else {
        std::snprintf(b, sizeof b, "84%08lX", n & 0xFFFFFFFFul);
    }
    return b;
}
std::string tlv(const char* tag, unsigned long length, const std::string& valueHex) {
    // The length is the caller's byte count and is not checked against valueHex, so callers pass
    // half the hex length or a length taken from the record.
    return std::string(tag) + berLength(length) + valueHex;
}

// Never freed, like serialLock; guards extendedResponse.
std::mutex& responseLock() {
    static std::mutex& m = *new std::mutex();
    return m;
}
// The last extended answer, kept for the application.
std::string& extendedResponse() {
    static std::string& s = *new std::string();
    return s;
}

}  // namespace

namespace strixapi {
// Empties the cache under its lock; the next GetDeviceSerial queries the reader again.
void clearCachedSerial() {
    std::lock_guard<std::mutex> g(serialLock());
    DeviceSerialNumberBuffer().clear();
}
}  // namespace strixapi

extern "C" {

// Card fields.
#define STRIX_LYNX_GETTER(lynxName, plainName, member)                                       \
    SDK_EXPORT long lynxName(char* Buffer, int* BufferLength) {                              \
        return copyField(                                                                    \
            Buffer, BufferLength, [](const VLMSRDATA& r) { return STRIX_FIELD(r, member); }, \
            sizeof(VLMSRDATA::member));                                                      \
    }                                                                                        \
    SDK_EXPORT const char* plainName(void) {                                                 \
        return STATIC_STRING(                                                                \
            cardField([](const VLMSRDATA& r) { return STRIX_FIELD(r, member); }));           \
    }

// Each line defines two exported functions: a LYNX one that copies the field into the caller's
// buffer through copyField, and a plain one that returns the field text, "" with no card ready.
STRIX_LYNX_GETTER(LYNXGetMaskedTracks, GetMaskedTracks, m_szCardDataMasked)
STRIX_LYNX_GETTER(LYNXGetTrack1Masked, GetTrack1Masked, m_szTrack1DataMasked)
STRIX_LYNX_GETTER(LYNXGetTrack2Masked, GetTrack2Masked, m_szTrack2DataMasked)
STRIX_LYNX_GETTER(LYNXGetTrack3Masked, GetTrack3Masked, m_szTrack3DataMasked)
STRIX_LYNX_GETTER(LYNXGetTrack1, GetTrack1, m_szTrack1Data)
STRIX_LYNX_GETTER(LYNXGetTrack2, GetTrack2, m_szTrack2Data)
STRIX_LYNX_GETTER(LYNXGetTrack3, GetTrack3, m_szTrack3Data)
STRIX_LYNX_GETTER(LYNXGetFluxmark, GetFluxmark, m_szFluxmarkData)
STRIX_LYNX_GETTER(LYNXGetFluxmarkStatus, GetFluxmarkStatus, m_szFluxmarkStatus)
STRIX_LYNX_GETTER(LYNXGetSessionID, GetSessionID, m_szDUKPTSessionID)
STRIX_LYNX_GETTER(LYNXGetKSN, GetKSN, m_szDUKPTKSN)
#undef STRIX_LYNX_GETTER

SDK_EXPORT long LYNXGetDeviceSerial(char* Buffer, int* BufferLength) {
    // Only the buffer form reads the serial from the card record; GetDeviceSerial asks the reader
    // instead.
    return copyField(
        Buffer, BufferLength,
        [](const VLMSRDATA& r) { return STRIX_FIELD(r, m_szDeviceSerialNumber); },
        sizeof(VLMSRDATA::m_szDeviceSerialNumber));
}

SDK_EXPORT const char* GetPAN(void) {
    return STATIC_STRING(cardField([](const VLMSRDATA& r) { return STRIX_FIELD(r, m_szPAN); }));
}
SDK_EXPORT long GetPANLength(void) {
    return static_cast<long>(
        cardField([](const VLMSRDATA& r) { return STRIX_FIELD(r, m_szPAN); }).size());
}
SDK_EXPORT int GetCardPANLength(void) {
    return static_cast<int>(GetPANLength());
}
SDK_EXPORT const char* GetCardIIN(void) {
    std::string pan = cardField([](const VLMSRDATA& r) { return STRIX_FIELD(r, m_szPAN); });
    // Six leading characters only when the PAN has at least six; a shorter PAN gives "".
    return STATIC_STRING(pan.size() > 5 ? pan.substr(0, 6) : "");
}
SDK_EXPORT const char* GetCardLast4(void) {
    std::string pan = cardField([](const VLMSRDATA& r) { return STRIX_FIELD(r, m_szPAN); });
    // Example: a 16-character PAN gives its characters 12 to 15; fewer than four give "".
    return STATIC_STRING(pan.size() > 3 ? pan.substr(pan.size() - 4) : "");
}
SDK_EXPORT const char* GetCardName(void) {
    return STATIC_STRING(parserAttribute("Name"));
}
SDK_EXPORT const char* GetFirstName(void) {
    return STATIC_STRING(parserAttribute("FirstName"));
}
SDK_EXPORT const char* GetLastName(void) {
    return STATIC_STRING(parserAttribute("Surname"));
}
SDK_EXPORT const char* GetMiddleName(void) {
    // Each attribute call reads its own record and builds its own parser.
    std::string middle = parserAttribute("MiddleInitial");
    std::string suffix = parserAttribute("Suffix");
    // Both present are joined by a space, "J" and "JR" giving "J JR"; otherwise the one present is
    // returned, or "".
    return STATIC_STRING(!middle.empty() && !suffix.empty() ? middle + " " + suffix
                                                            : middle + suffix);
}
SDK_EXPORT const char* GetCardExpDate(void) {
    return STATIC_STRING(parserAttribute("ExpirationDate"));
}
SDK_EXPORT const char* GetExpDate(void) {
    return GetCardExpDate();
}
SDK_EXPORT const char* GetExpDateYear(void) {
    // The first two characters are returned as the year; substr(0, 2) of an empty text is "", and
    // a one-character text is returned whole.
    std::string e = parserAttribute("ExpirationDate");
    return STATIC_STRING(e.substr(0, 2));
}
SDK_EXPORT const char* GetExpDateMonth(void) {
    std::string e = parserAttribute("ExpirationDate");
    // The two characters after the year, as the month; a three-character text gives just its last
    // one.
    return STATIC_STRING(e.size() > 2 ? e.substr(2, 2) : "");
}
SDK_EXPORT const char* GetCardServiceCode(void) {
    return STATIC_STRING(parserAttribute("ServiceCode"));
}
SDK_EXPORT const char* GetTrackDecodeStatus(void) {
    return STATIC_STRING(cardField([](const VLMSRDATA& r) {
        char b[16];
        // Each status is cut to its low byte and printed as two lowercase digits: statuses 0, 1
        // and 2 give "000102".
        std::snprintf(b, sizeof b, "%02lx%02lx%02lx", r.m_dwTrack1DcdStatus & 0xFF,
                      r.m_dwTrack2DcdStatus & 0xFF, r.m_dwTrack3DcdStatus & 0xFF);
        return std::string(b);
    }));
}
SDK_EXPORT const char* GetTrack1DecodeStatus(void) {
    return STATIC_STRING(
        cardField([](const VLMSRDATA& r) { return std::to_string(r.m_dwTrack1DcdStatus); }));
}
SDK_EXPORT const char* GetTrack2DecodeStatus(void) {
    return STATIC_STRING(
        cardField([](const VLMSRDATA& r) { return std::to_string(r.m_dwTrack2DcdStatus); }));
}
SDK_EXPORT const char* GetTrack3DecodeStatus(void) {
    return STATIC_STRING(
        cardField([](const VLMSRDATA& r) { return std::to_string(r.m_dwTrack3DcdStatus); }));
}
SDK_EXPORT const char* GetEncodeType(void) {
    return STATIC_STRING(
        cardField([](const VLMSRDATA& r) { return std::to_string(r.m_dwCardEncodeType); }));
}
SDK_EXPORT const char* GetEncryptionStatus(void) {
    return STATIC_STRING(cardField([](const VLMSRDATA& r) {
        char b[24];
        // At least four lowercase hex digits, more when the value is larger; the buffer holds any
        // long.
        std::snprintf(b, sizeof b, "%04lx", r.m_dwEncryptionStatus);
        return std::string(b);
    }));
}
SDK_EXPORT long GetFluxmarkLength(void) {
    VLMSRDATA r;
    // 0 when no card data is ready.
    return readyCardRecord(r) ? r.m_dwFluxmarkLength : 0;
}

// Device information.
SDK_EXPORT const char* GetFirmware(void) {
    // The whole accepted answer; "" when the reader refuses or does not answer.
    return STATIC_STRING(command("0000"));
}
SDK_EXPORT const char* GetDevicePartNumber(void) {
    std::string r = command("0000");
    // The first 16 characters of the same answer that GetFirmware returns; a shorter answer gives
    // "".
    return STATIC_STRING(r.size() >= 16 ? r.substr(0, 16) : "");
}
SDK_EXPORT const char* GetDeviceSerial(void) {
    {
        std::lock_guard<std::mutex> g(serialLock());
        // A cached serial is returned without talking to the reader.
        if (!DeviceSerialNumberBuffer().empty()) return STATIC_STRING(DeviceSerialNumberBuffer());
    }
    // Queried without the lock held, so two first callers may both ask the reader; the later write
    // wins. A refused query yields "", which leaves the cache empty and the next call asks again.
    std::string text = H2ASCII(command("0003"));
    // Kept to at most 127 characters.
    text = text.substr(0, 127);
    std::lock_guard<std::mutex> g(serialLock());
    DeviceSerialNumberBuffer() = text;
    return STATIC_STRING(text);
}
SDK_EXPORT const char* GetCapTracks(void) {
    return STATIC_STRING(command("0005"));
}
SDK_EXPORT const char* GetCapCardova20Encryption(void) {
    std::string r = command("0036");
    // atol reads the leading decimal digits of the answer, so a refused command ("") gives "0".
    return STATIC_STRING(std::atol(r.c_str()) > 0 ? "1" : "0");
}
SDK_EXPORT const char* GetCapMagStripeEncryption(void) {
    std::string r = command("15");
    // Here the parsed value must exceed 1, not 0, to report "1".
    return STATIC_STRING(std::atol(r.c_str()) > 1 ? "1" : "0");
}
SDK_EXPORT long GetBatteryLevel(void) {
    try {
        long rc = 0;
        std::string r = command("45", &rc);
        // The first command's answer counts only when accepted, non-empty and all hex; it is then
        // parsed as a hexadecimal number.
        if (rc == 0 && !r.empty() && isHex(r)) return std::stol(r, nullptr, 16);
        r = command("4601000005");
        // Fallback: the answer must start with "010100" and the rest must be hex to be parsed.
        if (r.size() > 6 && r.compare(0, 6, "010100") == 0 && isHex(r.substr(6))) {
            return std::stol(r.substr(6), nullptr, 16);
        }
    } catch (...) {
    }
    // 100 when neither command gives a reading, or when parsing throws, e.g. stol out of range on
    // a long hex text.
    return 100;
}
SDK_EXPORT int TerminateBLEConnection(void) {
    char result[128] = {0};
    char cmd[] = "4601000B";
    // The command is passed with its length of 8 characters and a 128-byte answer buffer.
    long rc = LYNXSendCommand(cmd, 8, result, sizeof result);
    // Waits a second only after an accepted command; the status is returned either way.
    if (rc == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    return static_cast<int>(rc);
}
SDK_EXPORT const char* GetDeviceName(void) {
    CRConfigTable c = openedConfig();
    // The description of the opened reader's configuration, cut at its fixed width.
    return STATIC_STRING(field(c.strDesc, sizeof c.strDesc));
}
SDK_EXPORT const char* GetProductID(void) {
    long pid = 0;
    LYNXGetPID(&pid);
    char b[24];
    // At least four lowercase hex digits, e.g. 0x1A gives "001a"; LYNXGetPID's own return value is
    // not looked at.
    std::snprintf(b, sizeof b, "%04lx", pid);
    return STATIC_STRING(b);
}
SDK_EXPORT int GetVANTORMode(void) {
    return _VantorMode;
}
SDK_EXPORT void SetVANTORMode(int mode) {
    _VantorMode = mode;
}
SDK_EXPORT bool IsDeviceEMV(void) {
    // A disconnected reader is never reported as EMV, before any product ID is read.
    if (!IsDeviceConnected()) return false;
    std::string pid = GetProductID();
    static const char* const emv[] = {"0019", "0119", "001a", "001A", "001c",
                                      "001C", "011c", "011C", "001d", "001D",
                                      "001e", "001E", "001f", "001F", "0000"};
    if (pid.empty()) return true;
    for (const char* p : emv) {
        // Exact text match against the table's entries.
        if (pid == p) return true;
    }
    return false;
}

// Extended commands.
SDK_EXPORT int SendExtendedCommand(const char* lpCmd) {
    try {
        std::string cmd = lpCmd != nullptr ? lpCmd : "";
        // Fewer than eight characters cannot hold the four command and four length characters; any
        // non-hex character is refused too.
        if (cmd.size() <= 7 || !isHex(cmd)) return ERROR_INVALID_PARAMETERS;
        unsigned long length = std::stoul(cmd.substr(4, 4), nullptr, 16);
        std::string data = cmd.substr(8);
        // Example: "03000002ABCD" has length 2 and data "ABCD", four characters, so it is sent as
        // "0300:ABCD".
        if (data.size() != 2 * length) return ERROR_INVALID_PARAMETERS;
        std::string text = cmd.substr(0, 4) + ":" + data;
        std::vector<char> result(26112, '\0');
        long rc = LYNXSendCommand(const_cast<char*>(text.c_str()), static_cast<long>(text.size()),
                                  result.data(), static_cast<long>(result.size()));
        if (rc == 0) {
            std::string hex = result.data();
            char head[16];
            // Header of the stored answer: the result code and the answer's byte count, four
            // lowercase hex digits each; a result code 0 and a 6-character answer give "00000003".
            std::snprintf(head, sizeof head, "%04x%04x", GetResultCode() & 0xFFFF,
                          static_cast<unsigned>(hex.size() / 2) & 0xFFFF);
            std::string answer = head + hex;
            {
                std::lock_guard<std::mutex> g(responseLock());
                // Stored under its lock before the delegate is told, so the stored answer is in
                // place when OnExtendedResponse runs.
                extendedResponse() = answer;
            }
            localDelegate().OnExtendedResponse(answer);
        }
        // A refused command stores nothing and notifies no one; its status is returned.
        return static_cast<int>(rc);
    } catch (...) {
        // Any exception from parsing or allocation becomes ERROR_UNKNOWN.
        return ERROR_UNKNOWN;
    }
}

// EMV transaction.
SDK_EXPORT const char* StartTransaction(unsigned char timeLimit, unsigned char cardType,
                                        unsigned char option, const char* amount,
                                        unsigned char transactionType, const char* cashBack,
                                        const char* currencyCode, unsigned char mode) {
    localDelegate().clearNotify();
    std::string amountHex, cashBackHex;
    std::string currency = currencyCode != nullptr ? currencyCode : "";
    if (!bcdAmount(amount, amountHex) || !bcdAmount(cashBack, cashBackHex) ||
        currency.size() != 4 || !isHex(currency)) {
        // A text the record cannot hold is refused: sending a cut amount would charge a
        // different sum.
        SingleDevice& s = single();
        std::shared_lock<std::shared_mutex> g(s.lock);
        if (s.engine != nullptr) {
            std::lock_guard<std::mutex> serial(s.engine->lock);
            // The refusal is recorded as the transaction's result under the engine's command lock,
            // just as a sent command's result is; with no reader open nothing is recorded.
            finishTransaction(s.engine, s.openId, ERROR_INVALID_PARAMETERS);
        }
        return STATIC_STRING("");
    }
    // Six one-byte fields, two six-byte amounts and a two-byte currency: 38 hex characters, 19
    // bytes, which is the 0x13 length that SendExtendedCommand checks.
    std::string record = hex2(timeLimit) + hex2(cardType) + hex2(option) + amountHex +
                         hex2(transactionType) + cashBackHex + currency + hex2(mode);
    // SendExtendedCommand's status is not returned; this function gives "" whatever happens.
    SendExtendedCommand(("03000013" + record).c_str());
    return STATIC_STRING("");
}
SDK_EXPORT const char* GetTransactionProgress(int) {
    // The argument is unnamed and not used; the text is whatever waitForNotify returns.
    return STATIC_STRING(localDelegate().waitForNotify());
}
SDK_EXPORT const char* CancelTransaction(void) {
    return STATIC_STRING(answerWithLength("4906000003040000"));
}
SDK_EXPORT const char* SetUserSelectionResult(unsigned char status, unsigned char selection) {
    // Status and selection are appended as one byte each.
    return STATIC_STRING(answerWithLength("4908000003020002" + hex2(status) + hex2(selection)));
}
SDK_EXPORT const char* SetAcquirerResponse(const char* response) {
    // The acquirer response is appended as given, with no check of its text.
    return STATIC_STRING(answer("0303:" + orEmpty(response)));
}

// EMV configuration.
SDK_EXPORT const char* SetTerminalConfiguration(unsigned char macType, unsigned char slotNumber,
                                                unsigned char operation,
                                                unsigned char databaseSelector,
                                                const char* deviceSerialNumber,
                                                const char* objectsToWrite, const char* CMUT) {
    // Set and get pairs share setConfig and getConfig; only the code before the colon tells them
    // apart.
    return STATIC_STRING(answer(setConfig("0305:", macType, slotNumber, operation, databaseSelector,
                                          deviceSerialNumber, objectsToWrite, CMUT)));
}
SDK_EXPORT const char* GetTerminalConfiguration(unsigned char slotNumber, unsigned char operation,
                                                unsigned char databaseSelector,
                                                const char* tagsToRead) {
    // Returns the reader's answer data whatever its status, as answer does.
    return STATIC_STRING(
        answer(getConfig("0306:", slotNumber, operation, databaseSelector, tagsToRead)));
}
SDK_EXPORT const char* SetApplicationConfiguration(unsigned char macType, unsigned char slotNumber,
                                                   unsigned char operation,
                                                   unsigned char databaseSelector,
                                                   const char* deviceSerialNumber,
                                                   const char* objectsToWrite, const char* CMUT) {
    // Same layout as SetTerminalConfiguration under another code.
    return STATIC_STRING(answer(setConfig("0307:", macType, slotNumber, operation, databaseSelector,
                                          deviceSerialNumber, objectsToWrite, CMUT)));
}
SDK_EXPORT const char* GetApplicationConfiguration(unsigned char slotNumber,
                                                   unsigned char operation,
                                                   unsigned char databaseSelector,
                                                   const char* tagsToRead) {
    // Same layout as GetTerminalConfiguration under another code.
    return STATIC_STRING(
        answer(getConfig("0308:", slotNumber, operation, databaseSelector, tagsToRead)));
}
SDK_EXPORT const char* SetAcquirerCAPublicKey(unsigned char macType, unsigned char slotNumber,
                                              unsigned char operation,
                                              unsigned char databaseSelector,
                                              const char* deviceSerialNumber,
                                              const char* objectsToWrite, const char* CMUT) {
    // Same layout as SetTerminalConfiguration under another code.
    return STATIC_STRING(answer(setConfig("0309:", macType, slotNumber, operation, databaseSelector,
                                          deviceSerialNumber, objectsToWrite, CMUT)));
}
SDK_EXPORT const char* GetAcquirerCAPublicKey(unsigned char slotNumber, unsigned char operation,
                                              unsigned char databaseSelector,
                                              const char* tagsToRead) {
    // Same layout as GetTerminalConfiguration under another code.
    return STATIC_STRING(
        answer(getConfig("030a:", slotNumber, operation, databaseSelector, tagsToRead)));
}
SDK_EXPORT const char* GetKernelInformation(unsigned char Mode) {
    // The mode is sent as one byte after the code.
    return STATIC_STRING(answer("030b:" + hex2(Mode)));
}
SDK_EXPORT const char* SetDateTime(unsigned char macType, const char* deviceSerialNumber,
                                   unsigned char byteMonth, unsigned char byteDay,
                                   unsigned char byteHour, unsigned char byteMinute,
                                   unsigned char byteSecond, unsigned char byteWeekDay,
                                   unsigned char byteYear, const char* CMUT) {
    // Unlike setConfig, the serial is appended as given, neither padded nor cut; the fields follow
    // in month, day, hour, minute, second, weekday, year order.
    return STATIC_STRING(answer("030C:" + hex2(macType) + orEmpty(deviceSerialNumber) +
                                hex2(byteMonth) + hex2(byteDay) + hex2(byteHour) +
                                hex2(byteMinute) + hex2(byteSecond) + hex2(byteWeekDay) +
                                hex2(byteYear) + orEmpty(CMUT)));
}
SDK_EXPORT const char* GetDateTime(void) {
    // Sent through the length-carrying path, like CancelTransaction.
    return STATIC_STRING(answerWithLength("49060000030D0000"));
}
SDK_EXPORT const char* CommitConfiguration(unsigned char database) {
    // The database is appended as one byte.
    return STATIC_STRING(answerWithLength("49070000030E0001" + hex2(database)));
}
SDK_EXPORT void SetLEDState(unsigned char state) {
    // The answer is discarded; the caller learns nothing of its status.
    answerWithLength("4D01" + hex2(state));
}

// The card record as BER-TLV.
SDK_EXPORT const char* GetTLVPayload(void) {
    SingleDevice& s = single();
    VLMSRDATA r;
    bool encrypting;
    {
        // Record and encryption flag are read under one shared lock, so both come from the same
        // engine; "" when no reader is open.
        std::shared_lock<std::shared_mutex> g(s.lock);
        if (s.engine == nullptr) return STATIC_STRING("");
        r = s.engine->getCardData();
        encrypting = s.engine->getConfigTable().dwEncryptionCapable == 1;
    }
    // Tracks of encrypting readers are hex already; plain track characters are turned into hex
    // so that each value has the length its item announces.
    auto track = [&](const std::string& t) { return encrypting ? t : ASCII2H(t); };
    std::string fluxStatus = STRIX_FIELD(r, m_szFluxmarkStatus);
    std::string ksn = STRIX_FIELD(r, m_szDUKPTKSN);
    // Track and fluxmark lengths come from the record's length fields, not from the text; the
    // fluxmark data is used as stored.
    std::string items = tlv("DFDF37", r.m_dwTrack1Length, track(STRIX_FIELD(r, m_szTrack1Data))) +
                        tlv("DFDF39", r.m_dwTrack2Length, track(STRIX_FIELD(r, m_szTrack2Data))) +
                        tlv("DFDF3B", r.m_dwTrack3Length, track(STRIX_FIELD(r, m_szTrack3Data))) +
                        tlv("DFDF3C", r.m_dwFluxmarkLength, STRIX_FIELD(r, m_szFluxmarkData)) +
                        tlv("DFDF3D", fluxStatus.size() / 2, fluxStatus) +
                        tlv("DFDF50", ksn.size() / 2, ksn);
    // F4 wraps the six items, its length being half the items' hex length.
    std::string f4 = tlv("F4", items.size() / 2, items);
    std::string serial = STRIX_FIELD(r, m_szDeviceSerialNumber);
    // One byte per serial character, so the character count is the length.
    std::string content = tlv("DFDF25", serial.size(), ASCII2H(serial)) + f4;
    // Outer FA item over the serial item and F4; e.g. a 300-character content is 150 bytes and
    // gets length "8196".
    return STATIC_STRING(tlv("FA", content.size() / 2, content));
}

}  // extern "C"
