#include "HostileHidapi.h"

#include <dlfcn.h>
#include <hidapi.h>

#include <atomic>

namespace {
std::atomic<bool> overlong{false};
std::atomic<int> claimed{0};

using ReadTimeout = int (*)(hid_device*, unsigned char*, size_t, int);

ReadTimeout realReadTimeout() {
    static const auto real = reinterpret_cast<ReadTimeout>(dlsym(RTLD_NEXT, "hid_read_timeout"));
    return real;
}
}  // namespace

namespace hostile {
void setOverlongReads(bool on) {
    overlong = on;
}
int overlongReads() {
    return claimed.load();
}
}  // namespace hostile

// Defined by the test executable, so the libraries' calls come here first (the executable's
// symbols precede those of the libraries it loads).
extern "C" __attribute__((visibility("default"))) int hid_read_timeout(hid_device* device,
                                                                       unsigned char* data,
                                                                       size_t length,
                                                                       int milliseconds) {
    const int result = realReadTimeout()(device, data, length, milliseconds);
    if (result <= 0 || !overlong.load()) return result;
    ++claimed;
    return hostile::kClaimedLength;
}
