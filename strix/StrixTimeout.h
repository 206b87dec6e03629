#pragma once
// Response timeout of serial connections in milliseconds, set by the application through the C
// API (exported variable, initially 10000).
extern "C" int _TimeoutMs;

// _TimeoutMs as the library reads and sets it: SetCommandTimeout may run while other threads'
// commands read it.
inline int commandTimeoutMs() {
    return __atomic_load_n(&_TimeoutMs, __ATOMIC_RELAXED);
}
inline void setCommandTimeoutMs(int ms) {
    __atomic_store_n(&_TimeoutMs, ms, __ATOMIC_RELAXED);
}
