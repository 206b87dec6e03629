#include "bind/SdkAccess.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "Log.h"

namespace TESSERA {

namespace {

// An object of libtessera whose address tells the loader which file holds this code.
const char kAnchor = 0;

// A file the loader opened, as an absolute path whose folder has no "." or ".." parts and no
// symbolic links (the file's own name is kept: it may be a link such as libstrix.so.1). A
// relative path is taken against the working directory of the moment: the libraries are loaded
// during start-up, before the application can change it.
std::string canonicalFile(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char real[PATH_MAX];
    if (realpath(folder.c_str(), real) == nullptr) return path;
    const std::string resolved(real);
    return resolved == "/" ? "/" + name : resolved + "/" + name;
}

}  // namespace

std::string libraryFolder() {
    Dl_info info{};
    if (dladdr(&kAnchor, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == 0) {
        return "";
    }
    const std::string file = canonicalFile(info.dli_fname);
    if (file.empty() || file[0] != '/') return "";
    return file.substr(0, std::max<std::size_t>(file.rfind('/'), 1));
}

SdkAccess::SdkAccess() : hModule(nullptr) {}

bool SdkAccess::tryLoad(const std::string& where, const std::string& path) {
    hModule = dlopen(path.c_str(), RTLD_LAZY);
    if (hModule == nullptr) {
        // The loader's error text is taken here, so that it is kept with the file it belongs
        // to and cannot be mistaken for a later failure.
        const char* text = dlerror();
        std::string error = text != nullptr ? text : "not loaded";
        // The loader starts its text with the file name, which the record holds already.
        if (error.compare(0, path.size() + 2, path + ": ") == 0) error.erase(0, path.size() + 2);
        attempts.push_back({where, path, error});
        SDK_LOG_INFO("cannot load %s (%s): %s", path.c_str(), where.c_str(), error.c_str());
        return false;
    }
    attempts.push_back({where, path, ""});
    SDK_LOG_INFO("loaded %s (%s)", path.c_str(), where.c_str());
    // The file the loader actually opened: for a bare name it searched its path.
    link_map* map = nullptr;
    if (dlinfo(hModule, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
        map->l_name[0] != 0) {
        loadedPath = canonicalFile(map->l_name);
    } else {
        loadedPath = canonicalFile(path);
    }
    return true;
}

bool SdkAccess::Initialize(std::string DllName) {
    return tryLoad(DllName.find('/') == std::string::npos ? "loader search path" : "given path",
                   DllName);
}

bool SdkAccess::InitializeDeviceLibrary(const std::string& versionedName,
                                        const std::string& plainName) {
    const std::string folder = libraryFolder();
    if (!folder.empty()) {
        const std::string prefix = folder == "/" ? folder : folder + "/";
        if (tryLoad("beside libtessera", prefix + versionedName)) return true;
        if (tryLoad("beside libtessera", prefix + plainName)) return true;
    }
    if (tryLoad("loader search path", versionedName)) return true;
    return tryLoad("working directory", "./" + plainName);
}

bool SdkAccess::IsInitialized() const {
    return hModule != nullptr;
}

void* SdkAccess::GetFunction(std::string FunctionName) const {
    if (hModule == nullptr || FunctionName.empty()) return nullptr;
    void* function = dlsym(hModule, FunctionName.c_str());
    if (function == nullptr) (void)dlerror();
    return function;
}

}  // namespace TESSERA
