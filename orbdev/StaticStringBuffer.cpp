#include "StaticStringBuffer.h"

#include <new>

namespace {
// The pools of one thread. Their blocks are allocated on first use, so a thread that never asks
// for a result (or asks only for one kind) pays for nothing more.
struct ThreadPools {
    MemoryPool Pool[StaticStringBuffer::kPoolCount] = {MemoryPool(StaticStringBuffer::kPoolSize),
                                                       MemoryPool(StaticStringBuffer::kPoolSize),
                                                       MemoryPool(StaticStringBuffer::kPoolSize)};
};

void releasePools(void* pools) {
    delete static_cast<ThreadPools*>(pools);
}
}  // namespace

StaticStringBuffer::StaticStringBuffer() {
    haveKey = pthread_key_create(&key, releasePools) == 0;
}

StaticStringBuffer::~StaticStringBuffer() {
    if (!haveKey) return;
    releasePools(pthread_getspecific(key));
    pthread_setspecific(key, nullptr);
    haveKey = false;
    pthread_key_delete(key);
}

MemoryPool* StaticStringBuffer::poolOf(int pool) {
    if (pool < 0 || pool >= kPoolCount || !haveKey) return nullptr;
    auto* pools = static_cast<ThreadPools*>(pthread_getspecific(key));
    if (pools == nullptr) {
        pools = new (std::nothrow) ThreadPools();
        if (pools == nullptr) return nullptr;
        if (pthread_setspecific(key, pools) != 0) {
            delete pools;
            return nullptr;
        }
    }
    return &pools->Pool[pool];
}

const char* StaticStringBuffer::GetString(const std::string& text, int pool) {
    MemoryPool* p = poolOf(pool);
    return p != nullptr ? p->Store(text.data(), text.size()) : nullptr;
}

char* StaticStringBuffer::GetPointer(size_t size, int pool) {
    MemoryPool* p = poolOf(pool);
    return p != nullptr ? p->GetNextPointer(size) : nullptr;
}
