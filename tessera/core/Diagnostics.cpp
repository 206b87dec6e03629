#include "Diagnostics.h"

#include <memory>
#include <mutex>

#include "Log.h"
#include "bind/AsterSdk.h"
#include "bind/StrixSdk.h"

namespace TESSERA {

namespace {

// The device libraries' exported switches (same signature in both).
using SetHandlerExport = void (*)(sdklog::Handler handler, void* context, int level);

// Set while this thread runs the application's handler.
thread_local bool insideHandler = false;

void forward(int level, const char* line, void* context) {
    const LogHandler& handler = *static_cast<const LogHandler*>(context);
    insideHandler = true;
    try {
        handler(static_cast<LogLevel>(level), line);
    } catch (...) {
        insideHandler = false;
        throw;
    }
    insideHandler = false;
}

// setLogHandler calls are serialised; the handler in use lives here until it is replaced and
// none of the three libraries runs it any more.
std::mutex& settingLock() {
    static std::mutex& m = *new std::mutex();
    return m;
}
std::unique_ptr<LogHandler>& current() {
    static std::unique_ptr<LogHandler>& h = *new std::unique_ptr<LogHandler>();
    return h;
}

}  // namespace

bool setLogHandler(LogLevel level, LogHandler handler) {
    // From inside the handler the change could neither wait for the handler nor free it.
    if (insideHandler) return false;
    std::lock_guard<std::mutex> guard(settingLock());
    std::unique_ptr<LogHandler> next;
    if (handler) next = std::make_unique<LogHandler>(std::move(handler));
    sdklog::Handler function = next ? &forward : nullptr;
    void* context = next.get();
    sdklog::setHandler(function, context, level);
    const SetHandlerExport exports[] = {
        reinterpret_cast<SetHandlerExport>(StrixSdk::Sdk.GetFunction("SetLogHandler")),
        reinterpret_cast<SetHandlerExport>(AsterSdk::Sdk.GetFunction("ORBX_SetLogHandler")),
    };
    for (SetHandlerExport set : exports) {
        if (set != nullptr) set(function, context, level);
    }
    // Each switch has waited for the calls of the previous handler: it can go now.
    current() = std::move(next);
    return true;
}

}  // namespace TESSERA
