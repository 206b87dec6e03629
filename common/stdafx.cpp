/*
 * Converts byte buffers to upper-case hex and back, formats integers as hex of fixed or minimal
 * width, and provides small string helpers: repeat, case, test, split, trim, escape, UTF-8 to wide
 * and back, and sleep. BV2H, B2H and ASCII2H go through hexOf and B2HInto, which fill a buffer
 * sized once, sixteen bytes at a time with SSE2 and from a table of digit pairs otherwise. Hex
 * text is read through H2BV, which uses the h2iInstance tables in the SDK_TESSERA_VARIANT build
 * and a digit table with a strtoul fallback otherwise. H2B and H2ASCII build on H2BV. The tables
 * are constant, so the functions share no changing state.
 */
#include "stdafx.h"

#include <cctype>
#include <chrono>
#include <codecvt>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The two hex digits of every byte value, so that a byte is written with one two-byte store.
struct HexPairs {
    // Indexed by byte value: pair[b] holds the high digit and then the low digit, with no
    // terminator, so pair[0x3C] is '3','C'.
    char pair[256][2];
    constexpr HexPairs() : pair() {
        for (int b = 0; b < 256; ++b) {
            pair[b][0] = kHexDigits[b >> 4];
            pair[b][1] = kHexDigits[b & 0x0F];
        }
    }
};
// constexpr makes this constant-initialised, so the tail loop of B2HInto never sees an unfilled
// table, whatever order static objects start in.
constexpr HexPairs kHexPairs;

// Appends one byte as two upper-case digits. I2HEX, UL2HEX and the h2i tables use it where the
// output grows a piece at a time.
void appendHex(std::string& out, unsigned char b) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0F]);
}

// Upper-case hex of `size` bytes, written into a string sized once.
std::string hexOf(const unsigned char* data, size_t size) {
    // The string holds two characters per byte, filled in place. For size 0 B2HInto is skipped, so
    // the data pointer of an empty vector is never read.
    std::string out(size * 2, '\0');
    if (size > 0) B2HInto(data, size, &out[0]);
    return out;
}

#ifndef SDK_TESSERA_VARIANT
// Value of each character as a hex digit, or -1.
struct DigitTable {
    // A value of -1 marks a character that is not a hex digit. Upper- and lower-case letters are
    // both accepted.
    signed char value[256];
    constexpr DigitTable() : value() {
        for (int c = 0; c < 256; ++c) value[c] = -1;
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<signed char>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<signed char>(c - 'A' + 10);
        for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<signed char>(c - 'a' + 10);
    }
};
constexpr DigitTable kDigits;

int digitValue(char c) {
    // The unsigned char cast keeps characters above 127 from indexing with a negative value.
    return kDigits.value[static_cast<unsigned char>(c)];
}
#endif
}  // namespace

void B2HInto(const unsigned char* data, std::size_t size, char* out) {
    size_t i = 0;
#ifdef __SSE2__
    // 16 bytes at a time: split each byte into its nibbles, interleave them (high first) and turn
    // each nibble into its digit ('0' + n, plus 7 more from 10 on).
    const __m128i low4 = _mm_set1_epi8(0x0F);
    // nine is the last nibble that maps to a decimal digit. letterGap is 7, the distance from the
    // character after '9' to 'A'.
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i letterGap = _mm_set1_epi8('A' - '0' - 10);
    auto digits = [&](__m128i nibbles) {
        // cmpgt sets all bits in the lanes whose nibble is above 9, and the mask adds 7 only
        // there. For nibble 10, '0' + 10 is ':', and adding 7 gives 'A'.
        const __m128i gap = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), letterGap);
        return _mm_add_epi8(_mm_add_epi8(nibbles, zero), gap);
    };
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // The 16-bit shift pulls bits of the neighbouring byte into each byte's top nibble. The
        // mask removes them, leaving the byte's high nibble.
        const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low4);
        const __m128i low = _mm_and_si128(bytes, low4);
        // unpacklo interleaves high and low nibbles of bytes 0..7 in output order, giving their 16
        // characters. unpackhi does the same for bytes 8..15 at out + 2*i + 16.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                         digits(_mm_unpacklo_epi8(high, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16),
                         digits(_mm_unpackhi_epi8(high, low)));
    }
#endif
    // Copies the bytes left after the 16-byte blocks as digit pairs from the table. Without SSE2,
    // every byte is handled here.
    for (; i < size; ++i) std::memcpy(out + 2 * i, kHexPairs.pair[data[i]], 2);
}

#ifdef SDK_TESSERA_VARIANT
h2i::h2i() {
    for (int i = 0; i < 256; ++i) {
        CharToHex[i].clear();
        appendHex(CharToHex[i], static_cast<unsigned char>(i));
        CharToByte[i] = 0;
    }
    // Only 0-9, A-F and a-f get values. Every other character stays 0, so toByte reads "G5" as
    // 0x05.
    for (int c = '0'; c <= '9'; ++c) CharToByte[c] = c - '0';
    for (int c = 'A'; c <= 'F'; ++c) CharToByte[c] = c - 'A' + 10;
    for (int c = 'a'; c <= 'f'; ++c) CharToByte[c] = c - 'a' + 10;
}
const h2i h2iInstance;
#endif

std::string BV2H(const std::vector<unsigned char>& bytes) {
    return hexOf(bytes.data(), bytes.size());
}

std::string B2H(const unsigned char* buffer, int length) {
    // A null buffer or a zero or negative length gives an empty string.
    if (buffer == nullptr || length <= 0) return "";
    try {
        return hexOf(buffer, static_cast<size_t>(length));
    } catch (...) {
        return "";
    }
}

std::vector<unsigned char> H2BV(const std::string& hex) {
    return H2BV(hex.data(), hex.size());
}

std::vector<unsigned char> H2BV(const char* hex, std::size_t length) {
    std::vector<unsigned char> out;
    if (hex == nullptr) return out;
#ifdef SDK_TESSERA_VARIANT
    // This variant returns nothing for an odd length and reads every pair through the lookup
    // table.
    if (length % 2 != 0) return out;
    out.resize(length / 2);
    for (size_t i = 0; i < length; i += 2) out[i / 2] = h2iInstance.toByte(hex[i], hex[i + 1]);
#else
    // An odd length leaves the last digit as a byte of its own, so "ABC" gives 0xAB, 0x0C.
    out.resize((length + 1) / 2);
    H2BInto(hex, length, out.data());
#endif
    return out;
}

#ifndef SDK_TESSERA_VARIANT
void H2BInto(const char* hex, std::size_t length, unsigned char* out) {
    // out must hold (length + 1) / 2 bytes. Each step writes out[i / 2] from hex[i] and hex[i +
    // 1].
    for (size_t i = 0; i < length; i += 2) {
        const int high = digitValue(hex[i]);
        const int low = i + 1 < length ? digitValue(hex[i + 1]) : -1;
        if (high >= 0 && low >= 0) {
            out[i / 2] = static_cast<unsigned char>(high << 4 | low);
            continue;
        }
        // Any other pair (or the lone last digit) is read as strtoul reads it: leading blanks
        // and a sign are accepted and conversion stops at the first non-hex character.
        char pair[3] = {hex[i], i + 1 < length ? hex[i + 1] : '\0', '\0'};
        // "G1" stops at G and gives 0, and " 7" gives 7. "-1" gives ULONG_MAX, cut to 0xFF. A lone
        // last "C" gives 0x0C.
        out[i / 2] = static_cast<unsigned char>(std::strtoul(pair, nullptr, 16) & 0xFF);
    }
}
#endif

void H2B(std::string hex, unsigned char* buffer, int* length) {
    std::vector<unsigned char> bytes = H2BV(std::move(hex));
    int n = static_cast<int>(bytes.size());
    // Copies only when a buffer is given, is large enough and there are bytes to copy. *length
    // always ends as the byte count, so a call with a null buffer measures. length itself must not
    // be null.
    if (buffer != nullptr && *length >= n && n > 0) std::copy(bytes.begin(), bytes.end(), buffer);
    *length = n;
}

std::string I2HEX(int value) {
    // Zero and every negative value give "00".
    if (value <= 0) return "00";
    std::string out;
    bool started = false;
    // Works in whole bytes from the most significant down, skipping leading zero bytes. So 5 gives
    // "05", 0x100 gives "0100" and 0x12345 gives "012345".
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned char b =
            static_cast<unsigned char>((static_cast<unsigned>(value) >> shift) & 0xFF);
        if (b == 0 && !started) continue;
        started = true;
        appendHex(out, b);
    }
    return out;
}

std::string UL2HEX(unsigned long value) {
    std::string out;
    // Writes the bytes from shift 56 down to 0, keeping leading zeros, so 255 gives
    // "00000000000000FF".
    for (int shift = 56; shift >= 0; shift -= 8)
        appendHex(out, static_cast<unsigned char>((value >> shift) & 0xFF));
    return out;
}

std::string US2HEX4(unsigned short value) {
    char buf[8];
    // Always four digits; "FFFF" plus the terminator fits the buffer.
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(value));
    return buf;
}

std::string UL2HEX8(unsigned long value) {
    // Callers pass 32-bit quantities; a wider value is cut to its low 32 bits rather than
    // overrunning the formatting buffer.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lX", value & 0xFFFFFFFFul);
    return buf;
}

#ifdef SDK_TESSERA_VARIANT
std::string UC2HEX(unsigned char value) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(value));
    return buf;
}
#endif

std::string ASCII2H(std::string text) {
    // Every byte of text is converted, embedded zero bytes included.
    return B2H(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

std::string H2ASCII(std::string hex) {
    int n = 0;
    // This first call only measures: with a null buffer, H2B sets n to the byte count.
    H2B(hex, nullptr, &n);
    // The extra zero byte lets the default variant read the result as a C string.
    std::vector<unsigned char> bytes(static_cast<size_t>(n) + 1, 0);
    H2B(hex, bytes.data(), &n);
#ifdef SDK_TESSERA_VARIANT
    // This variant keeps every byte, zeros included. Odd-length text gives no bytes and so an
    // empty string.
    return std::string(bytes.begin(), bytes.begin() + n);
#else
    // Reading stops at the first zero byte, so "41004200" gives "A".
    return std::string(reinterpret_cast<const char*>(bytes.data()));
#endif
}

std::string DUP(std::string s, int n) {
    std::string out;
    // A zero or negative count gives an empty string. The reserve makes every append fit without
    // reallocating.
    if (n <= 0) return out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string UPPER(std::string s) {
    // The unsigned char cast keeps bytes above 127 valid input for toupper. Case follows the
    // current C locale.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

#ifndef SDK_TESSERA_VARIANT
std::string LOWER(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
#endif

bool ALL(std::string s, std::function<bool(int)> predicate) {
    // Each character reaches the predicate as 0..255. An empty string gives true.
    for (char c : s)
        if (!predicate(static_cast<unsigned char>(c))) return false;
    return true;
}

std::vector<std::string> SPLIT(std::string s, std::string delimiter) {
    std::vector<std::string> out;
    // An empty delimiter gives the whole string as the only item.
    if (delimiter.empty()) {
        out.push_back(s);
        return out;
    }
    size_t start = 0;
    // An empty string gives no items, and a trailing delimiter adds no empty last item: "a,,b,"
    // gives "a", "", "b".
    while (start < s.size()) {
        size_t pos = s.find(delimiter, start);
        if (pos == std::string::npos) {
            out.push_back(s.substr(start));
            break;
        }
        out.push_back(s.substr(start, pos - start));
        start = pos + delimiter.size();
    }
    return out;
}

// Only space and tab count as blank, so the TRIM functions keep newlines and carriage returns.
static bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string TRIMLEFT(std::string s) {
    size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    return s.substr(i);
}

std::string TRIMRIGHT(std::string s) {
    size_t n = s.size();
    while (n > 0 && isBlank(s[n - 1])) --n;
    s.resize(n);
    return s;
}

std::string TRIM(std::string s) {
    return TRIMRIGHT(TRIMLEFT(std::move(s)));
}

std::string ESCAPE(std::string s) {
    std::string out;
    out.reserve(s.size());
    // Quote, backslash, slash and the five named control characters get backslash escapes. Every
    // other byte, other control characters included, is copied unchanged.
    for (char c : s) {
        switch (c) {
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '/':
                out += "\\/";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// std::wstring_convert is deprecated but is the standard UTF-8 codec whose range_error callers
// rely on for malformed input.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::wstring s2ws(const std::string& s) {
    std::wstring_convert<std::codecvt_utf8<wchar_t>> conv;
    return conv.from_bytes(s);
}

std::string ws2s(const std::wstring& s) {
    std::wstring_convert<std::codecvt_utf8<wchar_t>> conv;
    // to_bytes throws std::range_error when a wide character cannot be encoded.
    return conv.to_bytes(s);
}
#pragma GCC diagnostic pop

void SLEEP(int milliseconds) {
    // A zero or negative duration returns at once.
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void DebugOutput(const char*, ...) {}
void DebugOutputProtocol(const char*, ...) {}
