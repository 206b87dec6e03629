#pragma once
// Which device libraries libtessera loaded, from where, and why a family has no devices.
//
// libtessera does not link the two device libraries; it opens them once, while it is being
// loaded itself. For each library it tries these files in this order and keeps the first that
// loads:
//   1. beside libtessera: the folder that holds the libtessera file in use, first the versioned
//      name ("libstrix.so.1", "liborbdev.so.1"), then the plain name ("libstrix.so",
//      "liborbdev.so");
//   2. the versioned name on the dynamic loader's search path (LD_LIBRARY_PATH, the loader's
//      cache and the system library folders), where an installed SDK puts it;
//   3. "./libstrix.so" or "./liborbdev.so" in the process's working directory, for
//      applications that keep the libraries there.
// The working directory comes last so that a file placed there cannot take the place of the
// installed library. A library found nowhere leaves its family without devices: listing it
// gives nothing and its devices do not open. getStatus tells which files were tried and what
// the loader answered for each.
#include <string>
#include <vector>

#include "Enumerations.h"
#include "Export.h"

namespace TESSERA {

// One file tried while looking for a device library.
struct SDK_EXPORT DeviceLibraryAttempt {
    std::string where;  // "beside libtessera", "loader search path" or "working directory"
    std::string path;   // the name given to the loader
    std::string error;  // the loader's answer; empty for the file that was loaded
};

struct SDK_EXPORT DeviceLibraryStatus {
    TSR_DEVICE_TYPE family = SWR;
    std::string library;     // "libstrix" or "liborbdev"; empty for a family without a library
    bool loaded = false;     // false: the family has no devices
    std::string loadedFrom;  // the file that was loaded (absolute path); empty when none was
    std::vector<DeviceLibraryAttempt> attempts;  // in the order tried
};

class SDK_EXPORT DeviceLibraries {
  public:
    // SWR: libstrix, ORB: liborbdev. Other families have no library: not loaded, no attempts.
    static DeviceLibraryStatus getStatus(TSR_DEVICE_TYPE family);
    // A readable account of both libraries: what was loaded, and every file tried with the
    // loader's answer. Meant for an application's diagnostics or log.
    static std::string describe();
};

}  // namespace TESSERA
