#pragma once
// Checks on what liborbdev's text functions return, shared by the fuzz targets of its C API.
#include <cstdlib>
#include <cstring>

// A message that comes back is upper-case hex of whole bytes (or null).
inline void requireHex(const char* text) {
    if (text == nullptr) return;
    const size_t n = std::strlen(text);
    if (n % 2 != 0) std::abort();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) std::abort();
    }
}
