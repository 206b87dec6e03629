#include "Log.h"

#include <dlfcn.h>
#include <strings.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace sdklog {

namespace {

// The name lines start with: the file name of the module this code is linked into, without
// "lib" and ".so" (liborbdev.so gives "orbdev"), so each library's copy names its library.
std::string moduleName() {
    Dl_info info{};
    std::string name = "sdk";
    if (dladdr(reinterpret_cast<void*>(&moduleName), &info) != 0 && info.dli_fname != nullptr) {
        name = info.dli_fname;
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos) name.erase(0, slash + 1);
        if (name.compare(0, 3, "lib") == 0) name.erase(0, 3);
        const size_t so = name.find(".so");
        if (so != std::string::npos) name.erase(so);
    }
    return name;
}

// The handler and the calls running it. A call counts itself in `current` while it runs the
// handler; a change of handler moves those calls to `draining` and waits until they have ended.
struct Sink {
    std::mutex lock;
    std::condition_variable drained;
    Handler handler = nullptr;
    void* context = nullptr;
    unsigned long epoch = 0;
    int current = 0;
    int draining = 0;
    const int environmentLevel = levelFromText(std::getenv("TESSERA_LOG"));
    std::atomic<int> level{environmentLevel};
    const std::string name = moduleName();
};

// Never destroyed: threads that outlive the library's static objects may still log at exit.
Sink& sink() {
    static Sink& s = *new Sink();
    return s;
}

// Lines logged while this thread runs a handler are dropped (a handler that calls back into the
// library must not recurse), and a change of handler made there does not wait for itself.
thread_local int insideHandler = 0;

void toStandardError(const char* text) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                  local.tm_sec, now.tv_nsec / 1000000);
    // One write per line, so lines of several threads do not mix.
    std::string out = std::string(stamp) + " " + text + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace

int levelFromText(const char* text) {
    if (text == nullptr) return Off;
    if (strcasecmp(text, "debug") == 0 || std::strcmp(text, "2") == 0) return Debug;
    if (strcasecmp(text, "info") == 0 || std::strcmp(text, "1") == 0) return Info;
    return Off;
}

bool on(int level) {
    return level > Off && level <= sink().level.load(std::memory_order_relaxed);
}

void line(int level, const char* format, ...) {
    if (!on(level) || insideHandler > 0) return;
    Sink& s = sink();
    char text[512];
    int used = std::snprintf(text, sizeof text, "%s: ", s.name.c_str());
    if (used < 0 || static_cast<size_t>(used) >= sizeof text) used = 0;
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + used, sizeof text - static_cast<size_t>(used), format, args);
    va_end(args);

    Handler handler;
    void* context;
    unsigned long epoch;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (level > s.level.load()) return;  // turned down meanwhile
        handler = s.handler;
        context = s.context;
        epoch = s.epoch;
        if (handler != nullptr) ++s.current;
    }
    if (handler == nullptr) {
        toStandardError(text);
        return;
    }
    ++insideHandler;
    try {
        handler(level, text, context);
    } catch (...) {
        // A handler's failure is its own; the library carries on.
    }
    --insideHandler;
    std::lock_guard<std::mutex> guard(s.lock);
    if (epoch == s.epoch) {
        --s.current;
    } else if (--s.draining == 0) {
        s.drained.notify_all();
    }
}

void setHandler(Handler handler, void* context, int level) {
    Sink& s = sink();
    if (level < Off) level = Off;
    if (level > Debug) level = Debug;
    std::unique_lock<std::mutex> guard(s.lock);
    s.handler = handler;
    s.context = handler != nullptr ? context : nullptr;
    s.level.store(handler != nullptr ? level : s.environmentLevel);
    ++s.epoch;
    s.draining += s.current;
    s.current = 0;
    if (insideHandler == 0) s.drained.wait(guard, [&s] { return s.draining == 0; });
}

}  // namespace sdklog
