#pragma once
// Opt-in diagnostics of a library: link events (open, close, loss, time-outs) and the kinds,
// lengths and timings of messages. Off by default. It is turned on by the environment variable
// TESSERA_LOG ("info": link events; "debug": messages as well), read when the library is
// loaded, with the lines going to standard error; or by a handler that the application sets
// through the library's exported function.
//
// A line never carries message contents or card data: callers pass only kinds, command and
// notification codes, lengths, result codes, addresses and times.
#include <chrono>

namespace sdklog {

enum Level { Off = 0, Info = 1, Debug = 2 };

// Receives one line (valid during the call only, no newline). Called on the thread that logged,
// so calls may come from several threads at once.
using Handler = void (*)(int level, const char* line, void* context);

// Whether lines of this level are wanted now.
bool on(int level);

// Hands out one line when its level is on. The library's name and ": " are put in front.
void line(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// From now on the lines up to level go to handler (level Off: no lines at all). A null handler
// returns to the default: standard error, at the level TESSERA_LOG gives. Returns once no call
// of an earlier handler is running on another thread any more, so the caller may then free what
// context points to; called from inside a handler it does not wait for that call itself.
void setHandler(Handler handler, void* context, int level);

// The level a TESSERA_LOG value asks for: "debug" or "2", "info" or "1"; anything else is Off.
int levelFromText(const char* text);

// Whole milliseconds from since until now.
inline long long msSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since)
        .count();
}

}  // namespace sdklog

// The calls in the libraries: the arguments are evaluated only when the level is on.
#define SDK_LOG_INFO(...)                                                      \
    do {                                                                       \
        if (sdklog::on(sdklog::Info)) sdklog::line(sdklog::Info, __VA_ARGS__); \
    } while (0)
#define SDK_LOG_DEBUG(...)                                                       \
    do {                                                                         \
        if (sdklog::on(sdklog::Debug)) sdklog::line(sdklog::Debug, __VA_ARGS__); \
    } while (0)
