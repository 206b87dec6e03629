// Started by the device-library tests in a prepared folder layout: reports, through libtessera's
// public interface, which device libraries its start-up loading found and every file it tried.
// One line per library and per attempt, fields separated by tabs:
//   library <name> <loaded 0|1> <loaded from>
//   attempt <name> <where> <path> <error, empty when loaded>
// then the readable account (DeviceLibraries::describe).
#include <cstdio>

#include "tessera/Tessera.h"

int main() {
    using namespace TESSERA;
    for (TSR_DEVICE_TYPE family : {SWR, ORB}) {
        const DeviceLibraryStatus status = DeviceLibraries::getStatus(family);
        std::printf("library\t%s\t%d\t%s\n", status.library.c_str(), status.loaded ? 1 : 0,
                    status.loadedFrom.c_str());
        for (const DeviceLibraryAttempt& attempt : status.attempts) {
            std::printf("attempt\t%s\t%s\t%s\t%s\n", status.library.c_str(), attempt.where.c_str(),
                        attempt.path.c_str(), attempt.error.c_str());
        }
    }
    std::printf("%s", DeviceLibraries::describe().c_str());
    return 0;
}
