#include "Log.h"

#include <dlfcn.h>
#include <strings.h>
#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "CallbackSlot.h"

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

// Where lines go: a handler with its context and level, or (no handler) standard error at the
// level TESSERA_LOG gives.
struct Route {
    Handler handler = nullptr;
    void* context = nullptr;
    int level = Off;
};

// The route in use and the calls running it. A change of route waits until the calls of the
// earlier one have ended (CallbackSlot), so the caller may free the old context afterwards.
struct Sink {
    const int environmentLevel = levelFromText(std::getenv("TESSERA_LOG"));
    std::atomic<int> level{environmentLevel};
    CallbackSlot<std::shared_ptr<const Route>> route;
    const std::string name = moduleName();
    Sink() { route.set(std::make_shared<const Route>(Route{nullptr, nullptr, environmentLevel})); }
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

    // The handler runs as a call of the route, so a change of route waits for it.
    s.route.call([&](const std::shared_ptr<const Route>& r) {
        if (level > r->level) return;  // turned down meanwhile
        if (r->handler == nullptr) {
            toStandardError(text);
            return;
        }
        ++insideHandler;
        try {
            r->handler(level, text, r->context);
        } catch (...) {
            // A handler's failure is its own; the library carries on.
        }
        --insideHandler;
    });
}

void setHandler(Handler handler, void* context, int level) {
    Sink& s = sink();
    if (level < Off) level = Off;
    if (level > Debug) level = Debug;
    const int effective = handler != nullptr ? level : s.environmentLevel;
    s.level.store(effective);
    s.route.set(std::make_shared<const Route>(
        Route{handler, handler != nullptr ? context : nullptr, effective}));
}

}  // namespace sdklog
