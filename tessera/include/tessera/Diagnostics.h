#pragma once
#include <functional>
#include <string>

#include "Export.h"

namespace TESSERA {

// Levels of the diagnostics log: link events (open, close, loss, time-outs) at Info; the kinds,
// lengths and timings of messages and events as well at Debug.
enum LogLevel { LOG_LEVEL_Off = 0, LOG_LEVEL_Info = 1, LOG_LEVEL_Debug = 2 };

// One line of the log, without a newline, beginning with the name of the library that wrote it
// ("tessera: ", "orbdev: ", "strix: "). Called on the thread that logged, so calls may come from
// several threads at once; lines logged while the handler runs on that thread are dropped.
using LogHandler = std::function<void(LogLevel level, const std::string& line)>;

// The diagnostics log of libtessera and of the two device libraries it has loaded. It never
// carries message contents or card data. It is off unless the environment variable TESSERA_LOG
// is "info" or "debug" when the libraries are loaded (each then writes its lines to standard
// error) or a handler is set here.
//
// From now on the lines up to level go to handler, from all three libraries (LOG_LEVEL_Off: no
// lines). An empty handler returns them to the default. When the function returns, no call of
// the previous handler is running any more. Called from inside a handler it changes nothing
// and returns false.
SDK_EXPORT bool setLogHandler(LogLevel level, LogHandler handler);

}  // namespace TESSERA
