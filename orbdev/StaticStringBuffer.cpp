#include "StaticStringBuffer.h"

namespace {
// The pools of one thread. Their blocks are allocated on first use, so a thread that never asks
// for a result (or asks only for one kind) pays for nothing more.
struct ThreadPools {
    MemoryPool Pool[StaticStringBuffer::kPoolCount] = {MemoryPool(StaticStringBuffer::kPoolSize),
                                                       MemoryPool(StaticStringBuffer::kPoolSize),
                                                       MemoryPool(StaticStringBuffer::kPoolSize)};
};
}  // namespace

MemoryPool* StaticStringBuffer::poolOf(int pool) {
    if (pool < 0 || pool >= kPoolCount) return nullptr;
    thread_local ThreadPools pools;
    return &pools.Pool[pool];
}

const char* StaticStringBuffer::GetString(const std::string& text, int pool) {
    MemoryPool* p = poolOf(pool);
    return p != nullptr ? p->Store(text.data(), text.size()) : nullptr;
}

char* StaticStringBuffer::GetPointer(size_t size, int pool) {
    MemoryPool* p = poolOf(pool);
    return p != nullptr ? p->GetNextPointer(size) : nullptr;
}
