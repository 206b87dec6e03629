#pragma once
// Hex text for the tests: upper-case pairs of digits, as the libraries' interfaces carry bytes.
// Written here rather than taken from the libraries, so that what they hand out is checked
// against an encoding of its own.
#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

inline std::string hexOf(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

inline std::string hexOf(const std::vector<unsigned char>& bytes) {
    return hexOf(bytes.data(), bytes.size());
}

// The hex of a text's bytes.
inline std::string hexOfText(const std::string& text) {
    return hexOf(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The bytes of hex text, upper or lower case; a last odd digit is ignored.
inline std::vector<unsigned char> bytesOf(const std::string& hex) {
    auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::vector<unsigned char> out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(value(hex[i]) << 4 | value(hex[i + 1])));
    return out;
}

}  // namespace testsupport
