#pragma once
// What the controls of both families accept as a command to send: hex text of whole bytes,
// at least one. Anything else ("", "ZZ", an odd digit) is not sent at all, rather than left to
// the device library to read in its own way.
#include <string>

namespace TESSERA {

inline bool isCommandHex(const std::string& text) {
    if (text.empty() || text.size() % 2 != 0) return false;
    for (char c : text) {
        const bool digit =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!digit) return false;
    }
    return true;
}

}  // namespace TESSERA
