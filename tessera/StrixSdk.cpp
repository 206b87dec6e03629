#include "StrixSdk.h"

namespace TESSERA {

// Defined before strixSdk in this unit, so the loader exists when the binding is constructed.
SdkAccess StrixSdk::Sdk;

StrixSdk::StrixSdk() {
    if (!Sdk.IsInitialized()) {
        // Beside libtessera, then the installed name, then the working directory.
        Sdk.InitializeDeviceLibrary(SDK_STRIX_SONAME, "libstrix.so");
    }
}

bool StrixSdk::IsSdkReady() {
    return Sdk.IsInitialized();
}

StrixSdk strixSdk;

}  // namespace TESSERA
