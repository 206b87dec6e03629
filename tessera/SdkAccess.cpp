#include "SdkAccess.h"

#include <dlfcn.h>

#include "Log.h"

namespace TESSERA {

SdkAccess::SdkAccess() : hModule(nullptr) {}

bool SdkAccess::Initialize(std::string DllName) {
    hModule = dlopen(DllName.c_str(), RTLD_LAZY);
    if (hModule == nullptr) {
        // The loader's error text is consumed so that it cannot be mistaken for a later
        // failure; a missing library simply leaves its family without devices.
        const char* why = dlerror();
        SDK_LOG_INFO("cannot load %s: %s", DllName.c_str(), why != nullptr ? why : "");
    } else {
        SDK_LOG_INFO("loaded %s", DllName.c_str());
    }
    return IsInitialized();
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
