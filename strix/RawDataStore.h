#pragma once
#include <mutex>
#include <string>
#include <vector>

// The last raw packets seen, oldest first, at most kMaxEntries, given out as lower-case hex text.
// The packets are kept as bytes, in entries whose storage is reused after a clear, so that a
// reading thread that adds and clears one packet per report neither converts nor allocates;
// hex text is made only when it is asked for. Every operation is safe to call from several
// threads.
class RawDataStore {
  public:
    static constexpr size_t kMaxEntries = 256;

    RawDataStore() = default;
    RawDataStore(const RawDataStore&) = delete;
    RawDataStore& operator=(const RawDataStore&) = delete;

    void addBinary(const unsigned char* buffer, unsigned int bufferLength);
    // All entries joined by "\n" (no trailing newline); "" when empty.
    std::string getAll();
    void clear();
    static std::string binary2Hex(const unsigned char* buffer, unsigned int bufferLength);

  private:
    std::mutex lock;
    std::vector<std::string> entries;  // the first `held` are the packets, as bytes
    size_t held = 0;
};
