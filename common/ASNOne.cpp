/*
 * Encodes and decodes TLV elements that have a single-byte tag and a BER-style length field. An
 * ASNOne pairs a tag byte with its value bytes. ParseData turns a byte buffer or hex text into a
 * list of top-level elements, and ParseValue goes one level down into a constructed element.
 * GetTag and GetTagValue return the first element with a given tag, while toBytes and toString
 * write an element back with its length field.
 */
#include "ASNOne.h"

#include <stdexcept>

#include "stdafx.h"

// Lengths below 0x80 fit in one short-form byte; larger lengths need a count byte plus one to four
// big-endian bytes. For example, 300 needs 3 bytes and 0x1000000 needs 5.
std::size_t TLVLengthSize(std::uint64_t length) {
    if (length > 0xFFFFFFFFull) throw std::length_error("length too large for a length field");
    if (length >= 0x1000000ull) return 5;
    if (length >= 0x10000ull) return 4;
    if (length >= 0x100ull) return 3;
    if (length >= 0x80ull) return 2;
    return 1;
}

// In long form, the first byte is 0x80 plus the number of bytes that follow, then the length is
// written most significant byte first. So 300 (0x12C) becomes 82 01 2C.
void AppendTLVLength(std::vector<unsigned char>& out, std::uint64_t length) {
    const int bytes = static_cast<int>(TLVLengthSize(length)) - 1;
    if (bytes == 0) {
        out.push_back(static_cast<unsigned char>(length));
        return;
    }
    out.push_back(static_cast<unsigned char>(0x80 + bytes));
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>((length >> (8 * i)) & 0xFF));
}

std::string I2TLVLength(std::uint64_t length) {
    std::vector<unsigned char> field;
    AppendTLVLength(field, length);
    return BV2H(field);
}

ASNOne::ASNOne() : std::pair<unsigned char, std::vector<unsigned char>>(0, {}) {}

ASNOne::ASNOne(unsigned char tag, std::string hexValue)
    : std::pair<unsigned char, std::vector<unsigned char>>(tag, H2BV(std::move(hexValue))) {}

ASNOne::ASNOne(unsigned char tag, std::vector<unsigned char> value)
    : std::pair<unsigned char, std::vector<unsigned char>>(tag, std::move(value)) {}

std::string ASNOne::HexValue() const {
    return BV2H(second);
}

std::list<ASNOne> ASNOne::ParseData(const unsigned char* data, std::size_t length) {
    std::list<ASNOne> out;
    Scan(data, length, [&](unsigned char tag, const unsigned char* value, std::size_t size) {
        out.emplace_back(tag, std::vector<unsigned char>(value, value + size));
    });
    return out;
}

std::list<ASNOne> ASNOne::ParseData(const std::vector<unsigned char>& data) {
    return ParseData(data.data(), data.size());
}

std::list<ASNOne> ASNOne::ParseData(const char* hex) {
    if (hex == nullptr) return {};
    return ParseData(H2BV(hex));
}

std::list<ASNOne> ASNOne::ParseData(const std::string& hex) {
    return ParseData(H2BV(hex));
}

std::list<ASNOne> ASNOne::ParseValue() const {
    // A primitive element gives an empty list, and its value is not parsed.
    if (!IsConstructed()) return {};
    return ParseData(second);
}

// When nothing matches, this returns a default element with tag 0 and an empty value, which
// callers cannot tell apart from a real empty tag-0 element.
ASNOne ASNOne::GetTag(const std::list<ASNOne>& elements, unsigned char tag) {
    for (const ASNOne& e : elements)
        if (e.first == tag) return e;
    return ASNOne();
}

ASNOne ASNOne::GetTag(const std::list<ASNOne>& elements, const char* tag) {
    if (tag == nullptr) return ASNOne();
    std::vector<unsigned char> bytes = H2BV(tag);
    // Only hex naming exactly one byte is accepted, so a two-byte tag text gives the default
    // element.
    if (bytes.size() != 1) return ASNOne();
    return GetTag(elements, bytes[0]);
}

std::string ASNOne::GetTagValue(const std::list<ASNOne>& elements, unsigned char tag) {
    for (const ASNOne& e : elements)
        if (e.first == tag) return e.HexValue();
    return "";
}

std::string ASNOne::GetTagValue(const std::list<ASNOne>& elements, const char* tag) {
    if (tag == nullptr) return "";
    std::vector<unsigned char> bytes = H2BV(tag);
    if (bytes.size() != 1) return "";
    return GetTagValue(elements, bytes[0]);
}

ASNOne ASNOne::GetTag(unsigned char tag) const {
    return GetTag(ParseValue(), tag);
}

std::vector<unsigned char> ASNOne::toBytes() const {
    std::vector<unsigned char> out;
    // Six bytes cover the tag byte plus the longest length field, which is five bytes.
    out.reserve(6 + second.size());
    out.push_back(first);
    AppendTLVLength(out, second.size());
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

std::string ASNOne::toString() const {
    return BV2H(toBytes());
}

std::string ASNOne::getFormattedTagString() const {
    return "[" + BV2H({first}) + "] [" + I2TLVLength(second.size()) + "] " + HexValue();
}
