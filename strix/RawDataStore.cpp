/*
 * Keeps the most recent raw buffers, up to kMaxEntries, under a mutex, and renders them as lines
 * of lower-case hex.
 */
#include "RawDataStore.h"

#include <algorithm>

void RawDataStore::addBinary(const unsigned char* buffer, unsigned int bufferLength) {
    std::lock_guard<std::mutex> guard(lock);
    // When full, rotate moves the oldest string to the end and held drops by one, so that string
    // is overwritten next.
    if (held == kMaxEntries) {
        // The oldest entry makes room; its storage is reused for the newest.
        std::rotate(entries.begin(), entries.begin() + 1, entries.end());
        --held;
    }
    // clear only resets held, so existing strings are reused and entries grows only past its
    // largest size.
    if (held == entries.size()) entries.emplace_back();
    std::string& entry = entries[held++];
    if (buffer != nullptr)
        entry.assign(reinterpret_cast<const char*>(buffer), bufferLength);
    else
        entry.clear();
}

std::string RawDataStore::getAll() {
    std::lock_guard<std::mutex> guard(lock);
    std::string out;
    for (size_t i = 0; i < held; ++i) {
        // Entries are joined by newlines with none trailing, and an empty store gives an empty
        // string.
        if (i > 0) out += '\n';
        out += binary2Hex(reinterpret_cast<const unsigned char*>(entries[i].data()),
                          static_cast<unsigned int>(entries[i].size()));
    }
    return out;
}

void RawDataStore::clear() {
    std::lock_guard<std::mutex> guard(lock);
    held = 0;
}

std::string RawDataStore::binary2Hex(const unsigned char* buffer, unsigned int bufferLength) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    if (buffer == nullptr) return out;
    out.reserve(static_cast<size_t>(bufferLength) * 2);
    for (unsigned int i = 0; i < bufferLength; ++i) {
        // Each byte gives two digits, high nibble first, so 0x3A gives "3a".
        out.push_back(digits[buffer[i] >> 4]);
        out.push_back(digits[buffer[i] & 0x0F]);
    }
    return out;
}
