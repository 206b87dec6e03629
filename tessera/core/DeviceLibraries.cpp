/*
 * Reports, for each family that has a device library, whether the library loaded, where it came
 * from and every file tried, by reading the state of that binding's shared loader. kLibraries
 * pairs each family with its library name and loader. getStatus fills one status from that table,
 * and describe joins all of them into text: one line per library, then one indented line per
 * attempt.
 */
#include "tessera/DeviceLibraries.h"

#include "bind/AsterSdk.h"
#include "bind/StrixSdk.h"

namespace TESSERA {

namespace {

struct Library {
    TSR_DEVICE_TYPE family;
    const char* name;
    const char* familyName;
    const SdkAccess* access;
};

const Library kLibraries[] = {
    {SWR, "libstrix", "swipe readers", &StrixSdk::Sdk},
    {ORB, "liborbdev", "message-schema readers", &AsterSdk::Sdk},
};

}  // namespace

DeviceLibraryStatus DeviceLibraries::getStatus(TSR_DEVICE_TYPE family) {
    DeviceLibraryStatus status;
    status.family = family;
    for (const Library& library : kLibraries) {
        // A family missing from kLibraries gets a status with only family set.
        if (library.family != family) continue;
        status.library = library.name;
        status.loaded = library.access->IsInitialized();
        status.loadedFrom = library.access->LoadedPath();
        status.attempts = library.access->Attempts();
    }
    return status;
}

std::string DeviceLibraries::describe() {
    std::string text;
    for (const Library& library : kLibraries) {
        const DeviceLibraryStatus status = getStatus(library.family);
        text += status.library + ": ";
        text += status.loaded ? "loaded from " + status.loadedFrom
                              : std::string("not found, no ") + library.familyName;
        text += "\n";
        for (const DeviceLibraryAttempt& attempt : status.attempts) {
            text += "  " + attempt.where + ": " + attempt.path + ": " +
                    (attempt.error.empty() ? "loaded" : attempt.error) + "\n";
        }
    }
    return text;
}

}  // namespace TESSERA
