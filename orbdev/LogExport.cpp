// The exported switch of the library's diagnostics log (common/Log.h).
#include "Log.h"
#include "SdkExport.h"
#include "orbx.h"

extern "C" SDK_EXPORT void ORBX_SetLogHandler(ORBX_LogHandler Handler, void* Context, int Level) {
    sdklog::setHandler(Handler, Context, Level);
}
