// The exported switch of the library's diagnostics log (common/Log.h).
#include "Log.h"
#include "SdkExport.h"
#include "strix.h"

extern "C" SDK_EXPORT void SetLogHandler(CallBackLogLine handler, void* Obj, int level) {
    sdklog::setHandler(handler, Obj, level);
}
