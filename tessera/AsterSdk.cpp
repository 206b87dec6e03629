#include "AsterSdk.h"

namespace TESSERA {

// Defined before asterSdk in this unit, so the loader exists when the binding is constructed.
SdkAccess AsterSdk::Sdk;

AsterSdk::AsterSdk() {
    if (!Sdk.IsInitialized()) {
        // Beside libtessera, then the installed name, then the working directory.
        Sdk.InitializeDeviceLibrary(SDK_ORBDEV_SONAME, "liborbdev.so");
    }
}

bool AsterSdk::IsSdkReady() {
    return Sdk.IsInitialized();
}

AsterSdk asterSdk;

}  // namespace TESSERA
