#include "TagPath.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "TLV.h"
#include "stdafx.h"

namespace {
bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// "TAG" or "TAG(k)": a tag in hex, optionally followed by a decimal occurrence number. Read in
// one pass, so a step of any length costs no stack.
bool parseStep(const std::string& step, std::string& tag, std::string& occurrence) {
    size_t i = 0;
    while (i < step.size() && isHexDigit(step[i])) ++i;
    if (i == 0) return false;
    tag = step.substr(0, i);
    occurrence.clear();
    if (i == step.size()) return true;
    if (step[i] != '(' || step.back() != ')') return false;
    occurrence = step.substr(i + 1, step.size() - i - 2);
    return !occurrence.empty() && occurrence.find_first_not_of("0123456789") == std::string::npos;
}

// Value of the occurrence-th top-level element tagged `tag` in `value`; false when there is none.
bool findElement(const std::vector<unsigned char>& value, const std::string& tag,
                 unsigned long occurrence, std::vector<unsigned char>& found) {
    for (const TLV& e : TLV::parseTLVDataFlat(value)) {
        if (e.first != tag) continue;
        if (occurrence == 0) {
            found = H2BV(e.second);
            return true;
        }
        --occurrence;
    }
    return false;
}
}  // namespace

std::vector<unsigned char> DescendTagPath(std::vector<unsigned char> value,
                                          const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
        std::string tag, digits;
        if (!parseStep(step, tag, digits)) return {};
        unsigned long occurrence = 0;
        if (!digits.empty()) {
            errno = 0;
            occurrence = std::strtoul(digits.c_str(), nullptr, 10);
            if (errno == ERANGE) return {};  // no list holds that many elements
        }
        std::vector<unsigned char> next;
        if (!findElement(value, tag, occurrence, next)) return {};
        value = std::move(next);
    }
    return value;
}

std::vector<unsigned char> ResolveTagPath(const char* path, const ParameterLookup& parameterByTag) {
    if (path == nullptr) return {};
    std::vector<std::string> steps = SPLIT(path, ".");
    if (steps.empty()) return {};

    // The first step names the parameter as a hex number (read like strtoul does: leading blanks
    // and a valid prefix are accepted).
    const std::string& first = steps.front();
    char* end = nullptr;
    errno = 0;
    const unsigned long tag = std::strtoul(first.c_str(), &end, 16);
    if (end == first.c_str()) throw std::invalid_argument("Invalid tag path: " + first);
    if (errno == ERANGE || tag < 0x80 || tag > 0xBE) return {};

    std::vector<unsigned char> value = parameterByTag(static_cast<unsigned char>(tag));
    steps.erase(steps.begin());
    return DescendTagPath(std::move(value), steps);
}
