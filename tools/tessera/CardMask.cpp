#include "CardMask.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace cli {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Tags whose values are card data, hidden in every byte.
bool hiddenTag(const Bytes& tag) {
    static const Bytes hidden[] = {
        {0x57},        // track 2 equivalent data
        {0x56},        // track 1 data
        {0x5F, 0x20},  // cardholder name
        {0x5F, 0x24},  // expiry date
        {0x9F, 0x0B},  // cardholder name extended
        {0x9F, 0x1F},  // track 1 discretionary data
        {0x9F, 0x20},  // track 2 discretionary data
        {0x9F, 0x6B},  // track 2 data
        {0x99},        // PIN block
    };
    for (const Bytes& h : hidden)
        if (tag == h) return true;
    return false;
}

struct Element {
    Bytes tag;
    bool constructed = false;
    size_t value = 0;  // offset of the value
    size_t length = 0;
};

// Reads the BER-TLV elements that cover [begin, end) exactly (trailing zero bytes allowed);
// false when the range is not such a list.
bool readList(const Bytes& d, size_t begin, size_t end, std::vector<Element>& out) {
    out.clear();
    size_t i = begin;
    while (i < end) {
        if (d[i] == 0x00) {  // padding ends the list
            for (size_t j = i; j < end; ++j)
                if (d[j] != 0x00) return false;
            break;
        }
        Element e;
        e.constructed = (d[i] & 0x20) != 0;
        e.tag.push_back(d[i]);
        if ((d[i++] & 0x1F) == 0x1F) {
            do {
                if (i >= end || e.tag.size() >= 4) return false;
                e.tag.push_back(d[i]);
            } while (d[i++] & 0x80);
        }
        if (i >= end) return false;
        size_t length = d[i++];
        if (length & 0x80) {
            const size_t count = length & 0x7F;
            if (count == 0 || count > 3 || end - i < count) return false;
            length = 0;
            for (size_t k = 0; k < count; ++k) length = length << 8 | d[i++];
        }
        if (end - i < length) return false;
        e.value = i;
        e.length = length;
        i += length;
        out.push_back(e);
    }
    return !out.empty();
}

// Calls visit(element) for every element at any depth of the TLV found in [begin, end): the
// range itself, or after a two-byte identifier (message frames and inner frames start so). An
// element is looked into when visit answers true. Near the top both readings are walked when
// both parse, so that a reading that parses by chance cannot hide the other.
template <class Visit>
void walk(const Bytes& d, size_t begin, size_t end, int depth, Visit& visit) {
    if (depth > 8 || end <= begin) return;
    std::vector<Element> list;
    bool parsed = false;
    for (size_t skip : {size_t{0}, size_t{2}}) {
        if (end - begin <= skip || (parsed && depth > 1)) break;
        if (!readList(d, begin + skip, end, list)) continue;
        parsed = true;
        for (const Element& e : list) {
            if (visit(e)) walk(d, e.value, e.value + e.length, depth + 1, visit);
        }
    }
}

// Marks a card number of `count` digits stored from `from` (one digit per byte when ascii,
// else two per byte): all but the first six and last four digits.
void markPan(std::vector<bool>& hidden, size_t from, size_t count, bool ascii) {
    const size_t keepFront = count > 12 ? 6 : 0;
    const size_t keepBack = 4;
    if (count <= keepBack) return;
    for (size_t digit = keepFront; digit < count - keepBack; ++digit)
        hidden[from + (ascii ? digit : digit / 2)] = true;
}

std::string maskName(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c != ' ' && c != '/') c = '*';
    return out;
}

// Where a track's fields end: its end sentinel, the start of another track, or a separator of
// the texts around it.
bool fieldEnd(char c) {
    return c == '?' || c == '%' || c == ';' || c == '|' || c == '"' || c == '\n' || c == '\r' ||
           c == '\0';
}

// Marks the card data of a text: every run of 12 or more digits as a card number, and after a
// card number (digits, or digits the reader starred already) the fields of its track: the
// holder's name behind the first '^' (track 1), then the expiry date, service code and
// discretionary data behind the second '^' (track 1) or behind '=' (track 2). Runs in
// `claimed` (card numbers found in the bytes of hex text) are masked there already.
void markText(const std::string& s, std::vector<bool>& hidden, const std::vector<bool>& claimed) {
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        if (!isDigit(s[i]) && s[i] != '*') {
            ++i;
            continue;
        }
        size_t j = i;
        size_t digits = 0;
        while (j < n && (isDigit(s[j]) || s[j] == '*')) digits += isDigit(s[j++]) ? 1 : 0;
        // Digit runs of 12 or more, each part outside the claimed ranges on its own.
        for (size_t a = i; a < j;) {
            if (!isDigit(s[a]) || claimed[a]) {
                ++a;
                continue;
            }
            size_t b = a;
            while (b < j && isDigit(s[b]) && !claimed[b]) ++b;
            if (b - a >= 12) markPan(hidden, a, b - a, true);
            a = b;
        }
        const size_t length = j - i;
        if (length >= 12 && length <= 19 && digits >= 4 && j < n && (s[j] == '^' || s[j] == '=')) {
            size_t k = j + 1;
            if (s[j] == '^') {
                // The holder's name, up to the second '^'.
                while (k < n && s[k] != '^' && !fieldEnd(s[k])) {
                    if (s[k] != ' ' && s[k] != '/') hidden[k] = true;
                    ++k;
                }
                if (k < n && s[k] == '^') ++k;
            }
            // Expiry date, service code and discretionary data, up to the end of the track.
            for (; k < n && !fieldEnd(s[k]) && s[k] != '^' && s[k] != '='; ++k) hidden[k] = true;
            j = k;
        }
        i = j;
    }
}

// A packed-digit value (two digits per byte, padded with F): the number of its digits, or 0
// when the bytes are not such a value.
size_t packedDigits(const Bytes& d, size_t from, size_t length) {
    size_t digits = 0;
    bool padding = false;
    for (size_t k = 0; k < 2 * length; ++k) {
        const unsigned nibble = k % 2 == 0 ? d[from + k / 2] >> 4 : d[from + k / 2] & 0x0F;
        if (nibble == 0x0F) {
            padding = true;
        } else if (nibble > 9 || padding) {
            return 0;
        } else {
            ++digits;
        }
    }
    return digits;
}

// Marks the card data in bytes: card numbers and tracks written as ASCII text, card-number
// elements (5A with packed digits) at any offset, well-formed TLV or not, and the values of
// the EMV tags of card data wherever they sit in BER-TLV. `claimed` gets the card numbers
// found, byte by byte.
void markBytes(const Bytes& d, std::vector<bool>& hidden, std::vector<bool>& claimed) {
    const std::string text(d.begin(), d.end());
    std::vector<bool> none(d.size(), false);
    markText(text, hidden, none);
    for (size_t i = 0; i < d.size();) {
        if (!isDigit(text[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < d.size() && isDigit(text[j])) ++j;
        if (j - i >= 12)
            for (size_t k = i; k < j; ++k) claimed[k] = true;
        i = j;
    }
    // 5A, a length and 12 to 19 packed digits, wherever the element starts: a frame may put
    // any byte before it or after it.
    for (size_t i = 0; i + 2 < d.size(); ++i) {
        const size_t length = d[i + 1];
        if (d[i] != 0x5A || length < 6 || length > 10 || d.size() - (i + 2) < length) continue;
        const size_t digits = packedDigits(d, i + 2, length);
        if (digits < 12 || digits > 19) continue;
        markPan(hidden, i + 2, digits, false);
        for (size_t k = i; k < i + 2 + length; ++k) claimed[k] = true;
    }
    // The EMV tags of card data, wherever they are nested.
    auto visit = [&](const Element& e) {
        if (e.tag == Bytes{0x5A}) {
            // ASCII digits, one per byte (some readers star the middle ones themselves).
            const auto first = d.begin() + static_cast<long>(e.value);
            if (e.length >= 12 && e.length <= 19 &&
                std::all_of(first, first + static_cast<long>(e.length), [](std::uint8_t b) {
                    return isDigit(static_cast<char>(b)) || b == '*';
                })) {
                markPan(hidden, e.value, e.length, true);
                return false;
            }
            size_t digits = e.length * 2;  // packed digits, padded with F
            if (e.length > 0 && (d[e.value + e.length - 1] & 0x0F) == 0x0F) --digits;
            markPan(hidden, e.value, digits, false);
            return false;
        }
        if (hiddenTag(e.tag)) {
            for (size_t k = 0; k < e.length; ++k) hidden[e.value + k] = true;
            return false;
        }
        return true;  // look inside
    };
    walk(d, 0, d.size(), 0, visit);
}

bool isHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

std::string maskPan(const std::string& digits) {
    if (digits.size() <= 4) return digits;
    const size_t front = digits.size() > 12 ? 6 : 0;
    return digits.substr(0, front) + std::string(digits.size() - front - 4, '*') +
           digits.substr(digits.size() - 4);
}

std::string maskText(const std::string& text) {
    const size_t n = text.size();
    std::vector<bool> hidden(n, false), claimed(n, false);
    // Runs of hex digits may be payloads: their bytes are masked at both alignments (a run may
    // start in the middle of a byte, as after "84=" or a one-digit field).
    for (size_t i = 0; i < n;) {
        if (!isHexDigit(text[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && isHexDigit(text[j])) ++j;
        for (size_t align = 0; align < 2 && j - i >= 12 + align; ++align) {
            const size_t from = i + align;
            const size_t count = (j - from) / 2;
            Bytes bytes;
            if (!fromHex(text.substr(from, 2 * count), bytes)) continue;
            std::vector<bool> byteHidden(count, false), byteClaimed(count, false);
            markBytes(bytes, byteHidden, byteClaimed);
            for (size_t k = 0; k < count; ++k) {
                if (byteHidden[k]) hidden[from + 2 * k] = hidden[from + 2 * k + 1] = true;
                if (byteClaimed[k]) claimed[from + 2 * k] = claimed[from + 2 * k + 1] = true;
            }
        }
        i = j;
    }
    markText(text, hidden, claimed);
    std::string out = text;
    for (size_t i = 0; i < n; ++i)
        if (hidden[i]) out[i] = '*';
    // A track 1 ("%B" number "^" name "^" ...) carries the holder's name, also when its number
    // was masked to fewer digits than a card number has.
    const size_t first = out.find('^');
    if (first != std::string::npos) {
        const size_t second = out.find('^', first + 1);
        if (second != std::string::npos)
            out.replace(first + 1, second - first - 1,
                        maskName(out.substr(first + 1, second - first - 1)));
    }
    return out;
}

bool fromHex(const std::string& hex, Bytes& out) {
    out.clear();
    if (hex.size() % 2 != 0) return false;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
            return false;
        out.push_back(
            static_cast<std::uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

std::string toHex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::string maskHex(const std::string& hex) {
    Bytes d;
    if (!fromHex(hex, d)) return maskText(hex);
    std::vector<bool> hidden(d.size(), false), claimed(d.size(), false);
    markBytes(d, hidden, claimed);
    std::string out = toHex(d);
    for (size_t i = 0; i < d.size(); ++i)
        if (hidden[i]) out.replace(2 * i, 2, "**");
    return out;
}

bool findTag(const Bytes& data, const Bytes& tag, Bytes& value) {
    bool found = false;
    auto visit = [&](const Element& e) {
        if (found) return false;
        if (e.tag == tag) {
            value.assign(data.begin() + static_cast<long>(e.value),
                         data.begin() + static_cast<long>(e.value + e.length));
            found = true;
            return false;
        }
        return true;
    };
    walk(data, 0, data.size(), 0, visit);
    return found;
}

bool messageParameter(const Bytes& message, std::uint8_t tag, Bytes& value) {
    std::vector<Element> list;
    if (message.size() < 3 || !readList(message, 2, message.size(), list)) return false;
    for (const Element& e : list) {
        if (e.tag == Bytes{tag}) {
            value.assign(message.begin() + static_cast<long>(e.value),
                         message.begin() + static_cast<long>(e.value + e.length));
            return true;
        }
    }
    return false;
}

bool responseStatus(const Bytes& message, std::uint32_t& status) {
    Bytes kind, code;
    // 81: kind 02 (response), number, command identifier; 82: the status code.
    if (!messageParameter(message, 0x81, kind) || kind.size() < 4 || kind[0] != 0x02 ||
        !messageParameter(message, 0x82, code) || code.size() != 4)
        return false;
    status = static_cast<std::uint32_t>(code[0]) << 24 | static_cast<std::uint32_t>(code[1]) << 16 |
             static_cast<std::uint32_t>(code[2]) << 8 | code[3];
    return true;
}

SwipedCard parseMessageCard(const Bytes& response) {
    SwipedCard card;
    Bytes command;
    std::vector<Element> params;
    // Parameter 84: the command identifier, then the response's own parameters.
    if (!messageParameter(response, 0x84, command) || !readList(command, 2, command.size(), params))
        return card;
    for (const Element& p : params) {
        if (p.tag != Bytes{0xA4}) continue;
        std::vector<Element> outer, entries;
        if (!readList(command, p.value, p.value + p.length, outer) || outer.size() != 1 ||
            outer[0].tag != Bytes{0xA4} ||
            !readList(command, outer[0].value, outer[0].value + outer[0].length, entries))
            return card;
        for (const Element& entry : entries) {
            std::vector<Element> fields;
            if (entry.tag != Bytes{0xA0} ||
                !readList(command, entry.value, entry.value + entry.length, fields))
                continue;
            int track = 0, status = 0;
            std::string text;
            for (const Element& f : fields) {
                if (f.tag == Bytes{0x81} && f.length >= 2) {
                    track = command[f.value];
                    status = command[f.value + 1];
                } else if (f.tag == Bytes{0x84}) {
                    text.assign(command.begin() + static_cast<long>(f.value),
                                command.begin() + static_cast<long>(f.value + f.length));
                }
            }
            if (track < 1 || track > 3) continue;
            card.trackStatus[track - 1] = status;
            card.tracks[track - 1] = text;
            if (!text.empty()) card.valid = true;
        }
    }
    if (!card.valid) return card;
    // Track 1: %B number ^ LAST/FIRST ^ YYMM ...; track 2: ;number=YYMM...
    const std::string& t1 = card.tracks[0];
    const std::string& t2 = card.tracks[1];
    const size_t c1 = t1.find('^');
    const size_t c2 = c1 == std::string::npos ? c1 : t1.find('^', c1 + 1);
    if (t1.size() > 2 && t1[0] == '%' && c2 != std::string::npos) {
        card.pan = t1.substr(2, c1 - 2);
        const std::string name = t1.substr(c1 + 1, c2 - c1 - 1);
        const size_t slash = name.find('/');
        card.lastName = name.substr(0, slash);
        if (slash != std::string::npos) card.firstName = name.substr(slash + 1);
        if (t1.size() >= c2 + 5)
            card.year = t1.substr(c2 + 1, 2), card.month = t1.substr(c2 + 3, 2);
    }
    const size_t equals = t2.find('=');
    if (!t2.empty() && t2[0] == ';' && equals != std::string::npos) {
        if (card.pan.empty()) card.pan = t2.substr(1, equals - 1);
        if (card.year.empty() && t2.size() >= equals + 5)
            card.year = t2.substr(equals + 1, 2), card.month = t2.substr(equals + 3, 2);
    }
    card.encodeType = card.pan.empty() ? "OTHER" : "ISO";
    // Trailing blanks and padding of the holder's name.
    while (!card.lastName.empty() && card.lastName.back() == ' ') card.lastName.pop_back();
    while (!card.firstName.empty() && card.firstName.back() == ' ') card.firstName.pop_back();
    return card;
}

SwipedCard parseSwipedCard(const std::string& text) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find('|', start);
        f.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    SwipedCard card;
    // Reader id, serial, swipe status, encode type, three track statuses, card-authentication
    // status, eight lengths, then the texts: card data, masked card data, session id, KSN, first
    // name, last name, number, month, year, three tracks, three masked tracks, card
    // authentication data, battery level.
    if (f.size() < 32) return card;
    static const char* const encodings[] = {"ISO",   "AAMVA",        "CADL", "BLANK",
                                            "OTHER", "UNDETERMINED", "NONE"};
    const long encoding = std::strtol(f[3].c_str(), nullptr, 10);
    card.valid = true;
    card.readerId = f[0];
    card.deviceSerial = f[1];
    card.encodeType = encoding >= 0 && encoding <= 6 ? encodings[encoding] : f[3];
    for (int i = 0; i < 3; ++i)
        card.trackStatus[i] = static_cast<int>(std::strtol(f[4 + i].c_str(), nullptr, 10));
    card.ksn = f[18];
    card.firstName = f[19];
    card.lastName = f[20];
    card.pan = f[21];
    card.month = f[22];
    card.year = f[23];
    for (int i = 0; i < 3; ++i) {
        card.tracks[i] = f[24 + i];
        card.maskedTracks[i] = f[27 + i];
    }
    return card;
}

}  // namespace cli
