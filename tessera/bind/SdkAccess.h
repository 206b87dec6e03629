#pragma once
#include <string>
#include <vector>

#include "tessera/DeviceLibraries.h"

namespace TESSERA {

// Run-time loader of one device library. libtessera does not link the device libraries; each
// binding opens its library once through one of these and looks the exports up by name.
// Nothing is ever unloaded. Every file tried is recorded with the loader's answer, so that an
// application can learn why a family has no devices (DeviceLibraries).
class SdkAccess {
  public:
    SdkAccess();

    // dlopen with lazy binding. A relative path with a slash ("./libstrix.so") names a file in
    // the process's current working directory. Nothing is printed or thrown; the outcome is
    // recorded. Returns IsInitialized().
    bool Initialize(std::string DllName);
    // Opens a device library by libtessera's lookup order (DeviceLibraries.h): beside
    // libtessera (versioned name, then plain name), the versioned name on the loader's search
    // path, then "./" + plainName in the working directory. Stops at the first file that loads.
    bool InitializeDeviceLibrary(const std::string& versionedName, const std::string& plainName);
    bool IsInitialized() const;
    // Null when no library is loaded, the name is empty or the library lacks it.
    void* GetFunction(std::string FunctionName) const;

    // The files tried, in order, and the one loaded ("" when none).
    const std::vector<DeviceLibraryAttempt>& Attempts() const { return attempts; }
    const std::string& LoadedPath() const { return loadedPath; }

    void* hModule;

  private:
    bool tryLoad(const std::string& where, const std::string& path);

    std::vector<DeviceLibraryAttempt> attempts;
    std::string loadedPath;
};

// The folder of the file that holds libtessera's code (the shared library, or the program when
// it is linked in), as an absolute path; "" when the loader cannot tell.
std::string libraryFolder();

}  // namespace TESSERA
