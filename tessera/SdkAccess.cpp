#include "SdkAccess.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>

namespace TESSERA {

namespace {

// An object of libtessera whose address tells the loader which file holds this code.
const char kAnchor = 0;

std::string currentDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

// A path the loader reported, made absolute against the working directory (the directory of
// the moment: libraries are loaded during start-up, before the application can change it).
std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    const std::string cwd = currentDirectory();
    if (cwd.empty()) return path;
    return cwd + "/" + (path.compare(0, 2, "./") == 0 ? path.substr(2) : path);
}

}  // namespace

std::string libraryFolder() {
    Dl_info info{};
    if (dladdr(&kAnchor, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == 0) {
        return "";
    }
    const std::string file = absolute(info.dli_fname);
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash == 0 ? 1 : slash);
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
        return false;
    }
    attempts.push_back({where, path, ""});
    // The file the loader actually opened: for a bare name it searched its path.
    link_map* map = nullptr;
    if (dlinfo(hModule, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
        map->l_name[0] != 0) {
        loadedPath = absolute(map->l_name);
    } else {
        loadedPath = absolute(path);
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
