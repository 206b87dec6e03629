/*
 * Implements the base card-reader engine: open picks an engine class from the config's product id,
 * opens a connection and registers static trampolines that forward its data and connection events
 * to this engine's handlers. Each data event is one card report, handled by getMSRResult: under
 * dataLock it resets both records, parses the report into rawData (parseCardReport), derives its
 * text fields (updateData, extractData), copies them into cardData (copyToMsr), and only then,
 * after the lock is released, notifies the delegate. Commands arrive as hex text, are framed by
 * composeCommand and sent, and responses are turned back into hex by formatPlainResponse. The
 * connection pointer is atomic and swapped with exchange both when it is adopted and when it is
 * closed, so only one close ever deletes it and reports the disconnection.
 */
#include "Cardova.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "CardovaBootLoader.h"
#include "Chexon.h"
#include "ErrorCodes.h"
#include "Kestrel.h"
#include "KestrelBle.h"
#include "KestrelOEMGuardBootLoader.h"
#include "KestrelSerial.h"
#include "MsrDataParser.h"
#include "stdafx.h"
#include "tTorvo.h"
#include "tTorvoBle.h"

namespace {

// Copies text into a fixed-width field, always NUL-terminated, cut to the field's width.
template <size_t N>
void setText(char (&dst)[N], const std::string& src) {
    // Caps n at N-1 so the terminator fits: a char[4] field given "ABCDEF" holds "ABC".
    size_t n = std::min(src.size(), N - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// The NUL-terminated text of a field (never reads past its width).
template <size_t N>
std::string text(const char (&src)[N]) {
    // If the field holds no NUL, strnlen stops at N, so all N characters are returned.
    return std::string(src, strnlen(src, N));
}

// Upper-case hex of n bytes, cut so that the text and its terminator fit the field.
template <size_t N>
void setHex(char (&dst)[N], const unsigned char* src, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    // Each byte takes two characters, so at most (N-1)/2 bytes fit with the terminator. For N =
    // 512 that is 255 bytes: 510 characters, with the NUL at index 510.
    n = std::min(n, (N - 1) / 2);
    for (size_t i = 0; i < n; ++i) {
        dst[2 * i] = digits[src[i] >> 4];
        dst[2 * i + 1] = digits[src[i] & 0x0F];
    }
    dst[2 * n] = '\0';
}

// Makes setHex read the field as unsigned bytes, so a byte of 0x80 or more shifts to a valid digit
// index instead of a negative one.
template <size_t N>
const unsigned char* bytes(const char (&src)[N]) {
    return reinterpret_cast<const unsigned char*>(src);
}

// Any other character gives -1, which makes hexToBytes reject the whole text.
int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Offsets of the card-data report.
constexpr size_t kTrackOffsetsClear[3] = {8, 118, 228};
// Used instead of the clear offsets when configTable.dwEncryptionCapable is 1. The track lengths
// come from bytes 4-6. The clear tracks each have 110 bytes (8+110 = 118, 118+110 = 228, 228+110 =
// 338); the encrypting ones are 112 bytes apart.
constexpr size_t kTrackOffsetsEncrypting[3] = {8, 120, 232};
// parseCardReport treats a report of this many bytes or fewer as carrying no secure fields and
// builds the masked tracks itself.
constexpr int kPlainReportLength = 338;
// The secure fields follow one another: 4 status bytes from 345, a length byte at 349, 128 data
// bytes from 350 up to 478, 16 serial bytes up to 494, 2 status bytes up to 496, 10 KSN bytes up
// to 506, 3 masked lengths up to 509, and three 112-byte masked tracks up to 845.
constexpr size_t kFluxmarkStatusOffset = 345;
constexpr size_t kFluxmarkLengthOffset = 349;
constexpr size_t kFluxmarkOffset = 350;
constexpr size_t kFluxmarkSize = 128;
constexpr size_t kSerialOffset = 478;
constexpr size_t kSerialSize = 16;
constexpr size_t kEncryptionStatusOffset = 494;
constexpr size_t kKsnOffset = 496;
constexpr size_t kKsnSize = 10;
constexpr size_t kMaskedLengthOffset = 506;
constexpr size_t kMaskedTrackOffsets[3] = {509, 621, 733};
constexpr size_t kSessionIdOffset = 845;
constexpr size_t kSessionIdSize = 8;
constexpr size_t kBatteryOffset = 931;

// Masks an account number in place: the first six and the last four digits stay, the ones
// between become '*'. Numbers of ten digits or fewer have nothing between and stay as they are.
void maskNumber(std::string& s, size_t from, size_t to) {
    // to - from is the number of digits. For 16 digits from 0, positions 6 to 11 become '*':
    // "4111111111111111" turns into "411111******1111". Because more than ten digits are required,
    // from+6 is never past to-4.
    if (to - from <= 10) return;
    std::fill(s.begin() + static_cast<long>(from + 6), s.begin() + static_cast<long>(to - 4), '*');
}

// Stars out a track's discretionary data: after a separator, expiry (YYMM) and service code
// (seven characters) stay, the rest up to the end sentinel "?" becomes '*'.
void maskDiscretionary(std::string& s, size_t from) {
    // find gives npos when there is no '?', and min clamps that to the end of the string. The loop
    // starts at from+7, so when seven characters or fewer follow, nothing changes.
    const size_t end = std::min(s.find('?', from), s.size());
    for (size_t i = from + 7; i < end; ++i) s[i] = '*';
}

// A masked copy of a clear track, for readers that send no masked tracks of their own. Financial
// tracks (encode type 0) are masked as readers mask them: track 1 "%B" number "^" name "^" and
// tracks 2/3 ";" number "=" get their number masked and their discretionary data starred out.
// Tracks of other encode types keep everything but the number (a licence's birth date follows
// its expiry). A track of no known layout has every run of more than ten digits masked.
std::string maskClearTrack(const std::string& track, long encodeType) {
    // Characters are only replaced, never added or removed, so the masked copy always has the
    // clear track's length. parseCardReport relies on this.
    std::string out = track;
    // Example: "%B4111111111111111^DOE/JOHN^..." masks the span [2, 18) up to the first caret, and
    // for encode type 0 masks the text after the second caret. A "%B" track with no caret falls
    // through to the digit-run scan below.
    if (track.size() > 2 && track[0] == '%' && (track[1] == 'B' || track[1] == 'b')) {
        const size_t name = track.find('^', 2);
        if (name != std::string::npos) {
            maskNumber(out, 2, name);
            const size_t rest = track.find('^', name + 1);
            if (rest != std::string::npos && encodeType == 0) maskDiscretionary(out, rest + 1);
            return out;
        }
    } else if (!track.empty() && track[0] == ';') {
        // ";4111111111111111=25121010000123?" with encode type 0 becomes
        // ";411111******1111=2512101*******?". Without an '=', the track goes to the digit-run
        // scan.
        const size_t separator = track.find('=', 1);
        if (separator != std::string::npos) {
            maskNumber(out, 1, separator);
            if (encodeType == 0) maskDiscretionary(out, separator + 1);
            return out;
        }
    }
    // Scans runs of digits and hands each run to maskNumber, so only runs longer than ten digits
    // change: "AB12345678901CD" becomes "AB123456*8901CD".
    for (size_t i = 0; i < out.size();) {
        if (!std::isdigit(static_cast<unsigned char>(out[i]))) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < out.size() && std::isdigit(static_cast<unsigned char>(out[j]))) ++j;
        maskNumber(out, i, j);
        i = j;
    }
    return out;
}

}  // namespace

// Indexed by m_dwCardEncodeType; updateData writes an empty text for any value outside 0-6.
const char* const Cardova::card_encode_type_str[7] = {"ISO",   "AAMVA",        "CADL", "BLANK",
                                                      "OTHER", "UNDETERMINED", "NONE"};

// Zeroing the records makes every text field start out terminated, so getters return empty texts
// until a report arrives.
Cardova::Cardova() {
    std::memset(&cardData, 0, sizeof cardData);
    std::memset(&rawData, 0, sizeof rawData);
    std::memset(&configTable, 0, sizeof configTable);
}

Cardova::~Cardova() {
    // close does nothing once connection is null, so destroying an engine that was already closed
    // reports no second disconnection.
    Cardova::close();
}

Cardova* Cardova::open(const char* path, CRConfigTable* config) {
    Cardova* engine = nullptr;
    long pid = config != nullptr ? config->dwPID : -1;
    // Variant engines of further models join this table as they are added.
    switch (pid) {
        case 0x0019:
        case 0x001A:
        case 0x001D:
        case 0x001E:
            engine = new Kestrel();
            break;
        case 0x001C:
        case 0x001F:
            engine = new tTorvo();
            break;
        case 0x011C:
            engine = new tTorvoBle();
            break;
        case 0x0119:
            engine = new KestrelBle();
            break;
        case 0x2251:
            engine = new Chexon();
            break;
        case 0x0012:
            engine = new CardovaBootLoader();
            break;
        case 0x5357:
            engine = new KestrelOEMGuardBootLoader();
            break;
        case 0x0011:
        case 0x0013:
        case 0x0001:
        case 0x0002:
        case 0x0003:
            engine = new Cardova();
            break;
        case 0x0018:
            // Returns before anything is allocated, so no engine exists for this id.
            return nullptr;  // this model has no engine
        default:
            if (path != nullptr && strncasecmp(path, "SERIAL://", 9) == 0)
                engine = new KestrelSerial();
            else
                engine = new Kestrel();
            break;
    }
    // A failed open deletes the engine, so the caller gets either null or an engine that has
    // adopted a connection.
    if (!engine->_open(path, config)) {
        delete engine;
        return nullptr;
    }
    {
        // Taken under dataLock because the handlers registered by _open may already be parsing
        // reports into rawData. getMSRResult keeps this id across its resets. With no config the
        // id is stored as 0, not -1.
        std::lock_guard<std::mutex> guard(engine->dataLock);
        engine->rawData.m_dwDevicePID = config != nullptr ? config->dwPID : 0;
    }
    // Runs last, once the connection and the product id are both in place.
    engine->afterOpen();
    return engine;
}

bool Cardova::_open(const char* path, CRConfigTable* config) {
    // Copied before the connection opens, because every report parsed reads the capability flags
    // from configTable.
    if (config != nullptr)
        configTable = *config;
    else
        std::memset(&configTable, 0, sizeof configTable);
    iConnection* c = iConnection::open(path);
    if (c == nullptr) return false;
    adoptConnection(c);
    // setDelegate also reports CONNECTED when it is given a delegate for a connected engine, so a
    // delegate set after open still hears it.
    if (Cardova_Delegate* d = getDelegate()) d->OnDeviceChange(this, STRIX_STATE_CONNECTED);
    return true;
}

void Cardova::adoptConnection(iConnection* c) {
    // Handlers are registered with this engine as the associated object; the static trampolines
    // cast it back.
    c->registerOnDataEvent(&Cardova::_onData, this);
    c->registerConnectionChanged(&Cardova::_onChanged, this);
    c->setErrorHandler(this);
    // Installs the new connection and deletes any connection held before.
    delete connection.exchange(c);
}

void Cardova::_onData(iConnection* connObject, unsigned char* pData, int dataLen,
                      void* associateObject) {
    // Catches everything so that no exception from a handler crosses into the connection's reading
    // thread.
    try {
        static_cast<Cardova*>(associateObject)->onData(connObject, pData, dataLen);
    } catch (...) {
    }
}

void Cardova::_onChanged(const char* pathScheme, int change, void* associateObject) {
    try {
        static_cast<Cardova*>(associateObject)->onChanged(pathScheme, change);
    } catch (...) {
    }
}

// Each data event is parsed as one complete card report.
void Cardova::onData(iConnection*, unsigned char* pData, int dataLen) {
    getMSRResult(pData, dataLen);
}

void Cardova::onChanged(const char*, int) {
    // Every connection change is reported as a disconnection, whatever the change value is.
    if (Cardova_Delegate* d = getDelegate()) d->OnDeviceChange(this, STRIX_STATE_DISCONNECTED);
}

void Cardova::setError(int code, char* message, void*) {
    if (Cardova_Delegate* d = getDelegate()) d->OnError(this, code, message);
}

void Cardova::close() {
    // Deleting the connection stops and joins its reading thread: no callback follows.
    iConnection* c = connection.exchange(nullptr);
    if (c == nullptr) return;  // already closed: nothing more to report
    // Because of the exchange, when two closes race only one gets the connection, deletes it and
    // reports DISCONNECTED.
    delete c;
    if (Cardova_Delegate* d = getDelegate()) d->OnDeviceChange(this, STRIX_STATE_DISCONNECTED);
}

void Cardova::clear() {
    // Clears only cardData; rawData keeps the last report until the next one replaces it.
    std::lock_guard<std::mutex> guard(dataLock);
    std::memset(&cardData, 0, sizeof cardData);
}

bool Cardova::isConnected() {
    return connection.load() != nullptr;
}

VLMSRDATA Cardova::getCardData() {
    // The copy is made under the lock, so a caller never sees a record that is half written by a
    // report being parsed.
    std::lock_guard<std::mutex> guard(dataLock);
    return cardData;
}

STRIXDATA Cardova::getStrixData() {
    std::lock_guard<std::mutex> guard(dataLock);
    return rawData;
}

void Cardova::setDelegate(Cardova_Delegate* d) {
    // Stored before the check, so events from the reading thread go to the new delegate at once.
    _delegate.store(d);
    if (d != nullptr && isConnected()) d->OnDeviceChange(this, STRIX_STATE_CONNECTED);
}

std::string Cardova::getMsrRawData() {
    return msrRawData.getAll();
}

std::string Cardova::getRawData() {
    iConnection* c = connection.load();
    // Gives an empty string once the engine is closed.
    return c != nullptr ? c->getAll() : "";
}

void Cardova::clearRawData() {
    if (iConnection* c = connection.load()) c->clear();
}

int Cardova::getResultCode() {
    return resultCode.load();
}

void Cardova::setResultCode(int code) {
    resultCode.store(code);
}

// ---- command transaction ----

bool Cardova::hexToBytes(const unsigned char* hex, int hexLen, std::vector<unsigned char>& out) {
    // Reads pairs of digits, and a trailing odd digit is ignored: "A1B" gives {0xA1}. An empty
    // text gives true with an empty vector, which composeCommand then rejects.
    out.clear();
    if (hex == nullptr || hexLen < 0) return false;
    for (int i = 0; i + 1 < hexLen; i += 2) {
        int hi = hexValue(hex[i]);
        int lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

// Frame layout: buffer[0] is left untouched (zero in sendCommand), buffer[1] holds the command
// byte, buffer[2] the number of data bytes, and the data starts at buffer[3]. Example: "0A0102"
// gives 0A 02 01 02 from index 1, and *bufferLen becomes 5.
bool Cardova::composeCommand(unsigned char* hexCmd, int hexCmdLen, unsigned char* buffer,
                             int* bufferLen) {
    std::vector<unsigned char> cmd;
    if (!hexToBytes(hexCmd, hexCmdLen, cmd) || cmd.empty()) return false;
    if (buffer == nullptr || bufferLen == nullptr) return false;
    const int count = static_cast<int>(cmd.size());
    // The length byte cannot describe more than 255 data bytes; longer commands use the
    // extended form.
    if (count + 1 >= *bufferLen || count - 1 > 255) return false;
    buffer[1] = cmd[0];
    buffer[2] = static_cast<unsigned char>(count - 1);
    std::copy(cmd.begin() + 1, cmd.end(), buffer + 3);
    *bufferLen = count + 2;
    return true;
}

int Cardova::sendCommand(unsigned char* command, int commandLength) {
    // Zero-filled, so byte 0, which composeCommand never writes, is sent as 0.
    unsigned char buffer[kCommandBufferSize] = {0};
    int length = kCommandBufferSize;
    // Bad hex and oversized commands are reported before the connection is checked.
    if (!composeCommand(command, commandLength, buffer, &length)) return ERROR_INVALID_PARAMETERS;
    iConnection* c = connection.load();
    if (c == nullptr) return ERROR_DEVICE_NOT_OPEN;
    return c->send(reinterpret_cast<char*>(buffer), length, 1);
}

int Cardova::getResponse(unsigned char* buf, int* BufferLength) {
    if (buf == nullptr || BufferLength == nullptr) return ERROR_INVALID_PARAMETERS;
    iConnection* c = connection.load();
    if (c == nullptr) return ERROR_DEVICE_NOT_OPEN;
    try {
        // Byte 0 is cleared first, so a receive that writes nothing leaves it 0. An exception from
        // receive becomes ERROR_UNKNOWN.
        buf[0] = 0;
        return c->receive(buf, BufferLength);
    } catch (...) {
        return ERROR_UNKNOWN;
    }
}

int Cardova::getResponse(unsigned char* buf, int BufferLength) {
    // This overload throws away the length that the receive reports back.
    int length = BufferLength;
    return getResponse(buf, &length);
}

// Response layout: byte 1 is the status, byte 2 the data length, and the data starts at byte 3.
// Example: {x, 0x00, 0x02, 0xAB, 0xCD} with 5 bytes and a capacity of 5 or more gives the hex of
// AB CD, sets *outLen to 4 and returns 0.
int Cardova::formatPlainResponse(const unsigned char* buf, int BufferLength, char* out,
                                 int* outLen) {
    if (buf == nullptr || out == nullptr || outLen == nullptr) return ERROR_INVALID_PARAMETERS;
    const int capacity = *outLen;
    // Cleared first so that every error return leaves an empty result.
    if (capacity > 0) out[0] = '\0';
    *outLen = 0;
    if (BufferLength < 3) return ERROR_BAD_COMMUNICATION;
    const int status = buf[1];
    const int length = buf[2];
    // Stored before the length checks, so getResultCode shows the status even when the data is
    // then refused.
    resultCode.store(status);
    if (3 + length > BufferLength) return ERROR_BAD_COMMUNICATION;
    // Two characters per byte plus the terminator.
    if (2 * length + 1 > capacity) return ERROR_BUFFER_INSUFFICIENT;
    std::string hex = B2H(buf + 3, length);
    std::memcpy(out, hex.c_str(), hex.size() + 1);
    *outLen = 2 * length;
    return status;
}

int Cardova::MakeHexStringFromResponse(unsigned char* buf, int BufferLength, char* out,
                                       int* outLen) {
    return formatPlainResponse(buf, BufferLength, out, outLen);
}

// ---- card data ----

bool Cardova::parseCardReport(const unsigned char* data, int dataLen) {
    // Runs with dataLock held by getMSRResult and writes only rawData. fits treats a zero length
    // as fitting anywhere. Example: with 338 bytes, clear track 3 at 228 may hold 110 bytes, and
    // 111 fails.
    if (data == nullptr || dataLen < 8) return false;
    const size_t size = static_cast<size_t>(dataLen);
    auto fits = [size](size_t offset, size_t n) { return n == 0 || offset + n <= size; };
    STRIXDATA& r = rawData;

    // Header bytes 1-3 are the per-track decode statuses, 4-6 the track lengths and 7 the encode
    // type; byte 0 is not read.
    r.m_dwTk1DcdStatus = data[1];
    r.m_dwTk2DcdStatus = data[2];
    r.m_dwTk3DcdStatus = data[3];
    r.m_dwCardEncodeType = data[7];
    const bool encrypting = configTable.dwEncryptionCapable == 1;
    const size_t* offsets = encrypting ? kTrackOffsetsEncrypting : kTrackOffsetsClear;
    char* rawTracks[3] = {r.m_szTk1DataRaw, r.m_szTk2DataRaw, r.m_szTk3DataRaw};
    long* lengths[3] = {&r.m_dwTk1Length, &r.m_dwTk2Length, &r.m_dwTk3Length};
    for (int k = 0; k < 3; ++k) {
        const size_t n = data[4 + k];
        // One track running past the report fails the whole report, and getMSRResult then clears
        // both records.
        if (!fits(offsets[k], n)) return false;
        std::memcpy(rawTracks[k], data + offsets[k], n);  // n <= 255 < field width
        rawTracks[k][n] = '\0';
        *lengths[k] = static_cast<long>(n);
    }

    char* masked[3] = {r.m_szTk1DataMasked, r.m_szTk2DataMasked, r.m_szTk3DataMasked};
    long* maskedLengths[3] = {&r.m_dwTk1LengthMasked, &r.m_dwTk2LengthMasked,
                              &r.m_dwTk3LengthMasked};
    if (dataLen <= kPlainReportLength) {
        // No masked tracks in the report: they are made from the clear ones here, so that a
        // masked field never carries a whole card number.
        for (int k = 0; k < 3; ++k) {
            const std::string copy = maskClearTrack(
                std::string(rawTracks[k], static_cast<size_t>(*lengths[k])), r.m_dwCardEncodeType);
            // maskClearTrack keeps the length, so the masked length equals the clear one.
            std::memcpy(masked[k], copy.data(), copy.size());
            masked[k][copy.size()] = '\0';
            *maskedLengths[k] = *lengths[k];
        }
        return true;
    }

    // Secure fields: each is read only when the report carries it completely.
    if (configTable.dwFluxmarkCapable == 1 && fits(kFluxmarkStatusOffset, 4 + 1 + kFluxmarkSize)) {
        const unsigned char* s = data + kFluxmarkStatusOffset;
        r.m_dwFluxmarkStatus = static_cast<long>(s[0] | (s[1] << 8) | (s[2] << 16) |
                                                 (static_cast<unsigned long>(s[3]) << 24));
        // The report holds 128 Fluxmark bytes; a larger announced length is cut to them.
        r.m_dwFluxmarkLength = std::min<long>(data[kFluxmarkLengthOffset], kFluxmarkSize);
        std::memcpy(r.m_szFluxmarkDataRaw, data + kFluxmarkOffset, kFluxmarkSize);
    }
    if (configTable.dwDeviceSerialNumberCapable == 1 && fits(kSerialOffset, kSerialSize)) {
        // Seventeen zero bytes, so the 16 serial bytes stay terminated even when they hold no NUL;
        // setText stops at the first NUL.
        char serial[kSerialSize + 1] = {0};
        std::memcpy(serial, data + kSerialOffset, kSerialSize);
        setText(r.m_szDeviceSerialNumber, serial);
    }
    // Two bytes, low byte first, read whenever they fit and not gated by a capability flag.
    if (fits(kEncryptionStatusOffset, 2))
        r.m_dwEncryptionStatus =
            data[kEncryptionStatusOffset] | (data[kEncryptionStatusOffset + 1] << 8);
    if (configTable.dwDUKPTKSNCapable == 1 && fits(kKsnOffset, kKsnSize))
        std::memcpy(r.m_szDUKPTKSNRaw, data + kKsnOffset, kKsnSize);
    // Reader-sent masked tracks are read only from long reports, so they never compete with
    // derived ones. One that does not fit fails the whole report.
    if (configTable.dwMaskingCapable == 1 && fits(kMaskedLengthOffset, 3)) {
        for (int k = 0; k < 3; ++k) {
            const size_t n = data[kMaskedLengthOffset + k];
            if (!fits(kMaskedTrackOffsets[k], n)) return false;
            std::memcpy(masked[k], data + kMaskedTrackOffsets[k], n);
            masked[k][n] = '\0';
            *maskedLengths[k] = static_cast<long>(n);
        }
    }
    if (configTable.dwSessionIDCapable == 1 && fits(kSessionIdOffset, kSessionIdSize))
        std::memcpy(r.m_szDUKPTSessionIDRaw, data + kSessionIdOffset, kSessionIdSize);
    // Byte 931 needs a report of at least 932 bytes; shorter reports get kBatteryUnknown.
    r.m_dwBatteryLevel = fits(kBatteryOffset, 1) ? data[kBatteryOffset] : kBatteryUnknown;
    return true;
}

void Cardova::getMSRResult(const unsigned char* data, int dataLen) {
    bool ok = false;
    {
        std::lock_guard<std::mutex> guard(dataLock);
        msrRawData.clear();
        if (data != nullptr && dataLen > 0)
            msrRawData.addBinary(data, static_cast<unsigned int>(dataLen));
        // Saved because the memset would wipe the id that open stored.
        const long pid = rawData.m_dwDevicePID;
        std::memset(&rawData, 0, sizeof rawData);
        rawData.m_dwDevicePID = pid;
        std::memset(&cardData, 0, sizeof cardData);
        try {
            ok = parseCardReport(data, dataLen);
            if (ok) {
                STRIXDATA& r = rawData;
                // Set to 1 when any track's decode status has bit 0 set: statuses 0, 1, 0 give 1.
                r.m_dwCardSwipeStatus =
                    ((r.m_dwTk1DcdStatus | r.m_dwTk2DcdStatus | r.m_dwTk3DcdStatus) & 1) ? 1 : 0;
                updateData();
                copyToMsr();
            }
        } catch (...) {
            ok = false;
        }
        if (!ok) {
            // A report that could not be decoded leaves no half-filled record behind.
            std::memset(&rawData, 0, sizeof rawData);
            rawData.m_dwDevicePID = pid;
            std::memset(&cardData, 0, sizeof cardData);
        }
    }
    // Last statement: the delegate may close and delete this engine.
    if (Cardova_Delegate* d = getDelegate())
        d->OnCardUpdate(this, ok ? STRIX_DATA_READY : STRIX_DATA_ERROR);
}

// Runs under dataLock after a successful parse. Encrypted tracks of 1-255 bytes become hex: 255
// bytes make 510 characters plus the NUL, which fits the 512-byte field. A track of length 0 keeps
// the empty text left by the reset.
void Cardova::updateData() {
    STRIXDATA& r = rawData;
    const bool encrypting = configTable.dwEncryptionCapable == 1;
    struct Track {
        char* raw;
        char (*text)[512];
        long length;
    } tracks[3] = {{r.m_szTk1DataRaw, &r.m_szTk1Data, r.m_dwTk1Length},
                   {r.m_szTk2DataRaw, &r.m_szTk2Data, r.m_dwTk2Length},
                   {r.m_szTk3DataRaw, &r.m_szTk3Data, r.m_dwTk3Length}};
    for (Track& t : tracks) {
        if (encrypting) {
            if (t.length > 0 && t.length < 256)
                setHex(*t.text, reinterpret_cast<const unsigned char*>(t.raw),
                       static_cast<size_t>(t.length));
        } else {
            // parseCardReport terminated each raw track at its length of 255 or less, so strnlen
            // finds that NUL.
            setText(*t.text, std::string(t.raw, strnlen(t.raw, 256)));
        }
    }
    // The joined tracks are cut to the field's width by setText.
    setText(r.m_szCardData, text(r.m_szTk1Data) + text(r.m_szTk2Data) + text(r.m_szTk3Data));
    setText(r.m_szCardDataMasked,
            text(r.m_szTk1DataMasked) + text(r.m_szTk2DataMasked) + text(r.m_szTk3DataMasked));
    const long type = r.m_dwCardEncodeType;
    setText(r.m_szCardEncodeType, type >= 0 && type <= 6 ? card_encode_type_str[type] : "");
    // Always converts 8 bytes, whether or not a session id was read.
    setHex(r.m_szDUKPTSessionID, bytes(r.m_szDUKPTSessionIDRaw), kSessionIdSize);
    if (configTable.dwFluxmarkCapable == 1) {
        const unsigned long s = static_cast<unsigned long>(r.m_dwFluxmarkStatus);
        // Written back low byte first, the order in which they were read, so the hex follows the
        // report: status 0x04030201 gives "01020304".
        const unsigned char status[4] = {static_cast<unsigned char>(s & 0xFF),
                                         static_cast<unsigned char>((s >> 8) & 0xFF),
                                         static_cast<unsigned char>((s >> 16) & 0xFF),
                                         static_cast<unsigned char>((s >> 24) & 0xFF)};
        setHex(r.m_szFluxmarkStatus, status, 4);
        if (r.m_dwFluxmarkLength > 0)
            setHex(r.m_szFluxmarkData, bytes(r.m_szFluxmarkDataRaw),
                   static_cast<size_t>(r.m_dwFluxmarkLength));
    }
    setHex(r.m_szDUKPTKSN, bytes(r.m_szDUKPTKSNRaw), kKsnSize);
    extractData();
}

void Cardova::extractData() {
    STRIXDATA& r = rawData;
    // With Fluxmark capability, names and the PAN come from the masked tracks.
    const bool useMasked = configTable.dwFluxmarkCapable == 1;
    const std::string track1 = useMasked ? text(r.m_szTk1DataMasked) : text(r.m_szTk1Data);
    const std::string track2 = useMasked ? text(r.m_szTk2DataMasked) : text(r.m_szTk2Data);
    r.m_szFirstName[0] = r.m_szLastName[0] = r.m_szPAN[0] = '\0';
    r.m_szMonth[0] = r.m_szYear[0] = r.m_szExpDate[0] = '\0';

    // Only a track 1 with a caret has a name field; encode type 1 uses the AAMVA layout.
    if (track1.find('^') != std::string::npos) {
        if (r.m_dwCardEncodeType == 1)
            ExtractNameAAMVA(track1);
        else
            ExtractNameISO(track1);
    }

    // Track 2: ";" PAN "=" YYMM ...
    const size_t start = track2.find(';');
    // Example: ";4111111111111111=2512..." gives PAN "4111111111111111", expiry "2512", year "25"
    // and month "12". The expiry needs four characters after '='.
    const size_t separator =
        start == std::string::npos ? std::string::npos : track2.find('=', start + 1);
    if (separator != std::string::npos) {
        setText(r.m_szPAN, track2.substr(start + 1, separator - start - 1));
        if (track2.size() >= separator + 5) {
            const std::string expiry = track2.substr(separator + 1, 4);
            setText(r.m_szExpDate, expiry);
            setText(r.m_szYear, expiry.substr(0, 2));
            setText(r.m_szMonth, expiry.substr(2, 2));
        }
    }

    // The parser reads the same track 1 as above: for readers that send no masked tracks the
    // masked copy is made here (number masked), and the account number field stays clear as the
    // reader gave it.
    MsrDataParser parser(track1.c_str(), track1.c_str(), track1.c_str(), -1);
    // The parser's values fill only the fields that track 2 left empty.
    const std::string account = parser.GetAttribute("AccountNumber");
    if (r.m_szPAN[0] == '\0' && !account.empty()) setText(r.m_szPAN, account);
    const std::string expiry = parser.GetAttribute("ExpirationDate");
    if (r.m_szExpDate[0] == '\0' && !expiry.empty()) {
        setText(r.m_szExpDate, expiry);
        setText(r.m_szYear, expiry.substr(0, 2));
        setText(r.m_szMonth, expiry.size() > 2 ? expiry.substr(2, 2) : "");
    }
}

// The name is taken between the first caret and the last one, then split at '/'. Example:
// "%B4111^DOE/JOHN ^2512" gives head "%B4111^DOE/JOHN ", field "DOE/JOHN ", first name "JOHN" and
// last name "DOE" after TRIM.
void Cardova::ExtractNameISO(const std::string& track) {
    const size_t last = track.rfind('^');
    const std::string head = track.substr(0, last);
    size_t p = head.find('^');
    if (p == std::string::npos) p = head.find('?');
    if (p == std::string::npos) return;
    const std::string field = head.substr(p + 1);
    const size_t slash = field.find('/');
    if (slash == std::string::npos) return;
    setText(rawData.m_szFirstName, TRIM(field.substr(slash + 1)));
    setText(rawData.m_szLastName, TRIM(field.substr(0, slash)));
}

// The name starts after a caret found before index 16, otherwise at index 16. It runs to the next
// caret, at most 35 characters. Example: a caret at 10 followed by "DOE$JOHN$M^" gives last name
// "DOE" and first name "JOHN"; with no '$', the whole name becomes the first name.
void Cardova::ExtractNameAAMVA(const std::string& track) {
    if (track.empty() || track[0] != '%') return;
    constexpr size_t kNameFrom = 16;
    constexpr size_t kNameWidth = 35;
    const size_t caret = track.find('^');
    const size_t start = (caret != std::string::npos && caret < kNameFrom) ? caret + 1 : kNameFrom;
    if (start >= track.size()) return;
    size_t end = track.find('^', start);
    if (end == std::string::npos) end = track.size();
    const std::string name = track.substr(start, std::min(end - start, kNameWidth));
    const size_t dollar = name.find('$');
    if (dollar == std::string::npos) {
        setText(rawData.m_szFirstName, name);
        return;
    }
    setText(rawData.m_szLastName, name.substr(0, dollar));
    const std::string rest = name.substr(dollar + 1);
    setText(rawData.m_szFirstName, rest.substr(0, rest.find('$')));
}

// Each text goes through text and setText, so it is cut to cardData's own field width and stays
// terminated.
void Cardova::copyToMsr() {
    const STRIXDATA& r = rawData;
    VLMSRDATA& m = cardData;
    setText(m.m_szCardData, text(r.m_szCardData));
    setText(m.m_szCardDataMasked, text(r.m_szCardDataMasked));
    setText(m.m_szTrack1Data, text(r.m_szTk1Data));
    setText(m.m_szTrack2Data, text(r.m_szTk2Data));
    setText(m.m_szTrack3Data, text(r.m_szTk3Data));
    setText(m.m_szTrack1DataMasked, text(r.m_szTk1DataMasked));
    setText(m.m_szTrack2DataMasked, text(r.m_szTk2DataMasked));
    setText(m.m_szTrack3DataMasked, text(r.m_szTk3DataMasked));
    setText(m.m_szFluxmarkData, text(r.m_szFluxmarkData));
    setText(m.m_szCardEncodeType, text(r.m_szCardEncodeType));
    setText(m.m_szFluxmarkStatus, text(r.m_szFluxmarkStatus));
    setText(m.m_szDUKPTSessionID, text(r.m_szDUKPTSessionID));
    setText(m.m_szDeviceSerialNumber, text(r.m_szDeviceSerialNumber));
    setText(m.m_szDUKPTKSN, text(r.m_szDUKPTKSN));
    setText(m.m_szFirstName, text(r.m_szFirstName));
    setText(m.m_szLastName, text(r.m_szLastName));
    setText(m.m_szPAN, text(r.m_szPAN));
    setText(m.m_szMonth, text(r.m_szMonth));
    setText(m.m_szYear, text(r.m_szYear));
    m.m_dwReaderID = r.m_dwDevicePID;
    m.m_dwFluxmarkLength = r.m_dwFluxmarkLength;
    m.m_dwFluxmarkStatus = r.m_dwFluxmarkStatus;
    m.m_dwTrack1Length = r.m_dwTk1Length;
    m.m_dwTrack2Length = r.m_dwTk2Length;
    m.m_dwTrack3Length = r.m_dwTk3Length;
    m.m_dwTrack1LengthMasked = r.m_dwTk1LengthMasked;
    m.m_dwTrack2LengthMasked = r.m_dwTk2LengthMasked;
    m.m_dwTrack3LengthMasked = r.m_dwTk3LengthMasked;
    m.m_dwCardEncodeType = r.m_dwCardEncodeType;
    m.m_dwTrack1DcdStatus = r.m_dwTk1DcdStatus;
    m.m_dwTrack2DcdStatus = r.m_dwTk2DcdStatus;
    m.m_dwTrack3DcdStatus = r.m_dwTk3DcdStatus;
    m.m_dwCardSwipeStatus = r.m_dwCardSwipeStatus;
    m.m_dwBatteryLevel = r.m_dwBatteryLevel;
    m.m_dwEncryptionStatus = r.m_dwEncryptionStatus;
}

// Builds one line of fields in a fixed order, each followed by the delimiter, with the battery
// level last and no delimiter after it. A null delimiter runs the fields together. The record is a
// getCardData copy, so dataLock is held only while it is copied.
std::string Cardova::GetCardDataStr(const char* delimiter) {
    const std::string d = delimiter != nullptr ? delimiter : "";
    const VLMSRDATA m = getCardData();
    std::string s;
    auto num = [&](long v) { s += std::to_string(v) + d; };
    auto txt = [&](const std::string& v) { s += v + d; };
    txt(UL2HEX(static_cast<unsigned long>(m.m_dwReaderID)));
    txt(text(m.m_szDeviceSerialNumber));
    num(m.m_dwCardSwipeStatus);
    num(m.m_dwCardEncodeType);
    num(m.m_dwTrack1DcdStatus);
    num(m.m_dwTrack2DcdStatus);
    num(m.m_dwTrack3DcdStatus);
    txt(text(m.m_szFluxmarkStatus));
    num(m.m_dwTrack1Length);
    num(m.m_dwTrack2Length);
    num(m.m_dwTrack3Length);
    num(m.m_dwTrack1LengthMasked);
    num(m.m_dwTrack2LengthMasked);
    num(m.m_dwTrack3LengthMasked);
    num(m.m_dwFluxmarkLength);
    for (const char* field :
         {m.m_szCardData, m.m_szCardDataMasked, m.m_szDUKPTSessionID, m.m_szDUKPTKSN,
          m.m_szFirstName, m.m_szLastName, m.m_szPAN, m.m_szMonth, m.m_szYear, m.m_szTrack1Data,
          m.m_szTrack2Data, m.m_szTrack3Data, m.m_szTrack1DataMasked, m.m_szTrack2DataMasked,
          m.m_szTrack3DataMasked, m.m_szFluxmarkData})
        txt(field);  // every field of a record from getCardData() is terminated
    s += std::to_string(m.m_dwBatteryLevel);
    return s;
}
