#pragma once
#include <string>

#include "MemoryPool.h"

// The result pools behind every text that the C interface returns. Each thread has its own three
// pools, taken on its first result and released when the thread ends, so that results produced
// on one thread (a burst of messages for a data callback, say) never overwrite a text another
// thread has not copied yet. Pool 1 holds command bytes and the raw responses kept in transaction
// records, pool 2 the device lists, pool 0 everything else. A separate pool per use keeps, for
// example, a command text intact while its response is written.
class StaticStringBuffer {
  public:
    static constexpr int kPoolCount = 3;
    static constexpr size_t kPoolSize = 0x400000;

    // A copy of text in that pool of the calling thread, NUL-terminated; null for a pool outside
    // 0..2 or a text that does not fit in a pool.
    const char* GetString(const std::string& text, int pool);
    // size zeroed bytes reserved in that pool of the calling thread without copying; null as for
    // GetString.
    char* GetPointer(size_t size, int pool);

  private:
    static MemoryPool* poolOf(int pool);
};

// The process-wide result buffer.
extern StaticStringBuffer staticBuffer;
