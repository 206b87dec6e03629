// Uses both device libraries once, as an application would, so that a test can see what their
// log writes to standard error: an exchange with the message-schema reader at the TCP address
// given as the argument, and a failed open of a swipe reader on a missing serial port.
#include <cstdio>

#include "orbx.h"
#include "strix.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: log_probe tcp://HOST:PORT\n");
        return 2;
    }
    void* handle = ORBX_OpenDevice(TCP, argv[1]);
    if (handle == reinterpret_cast<void*>(-1)) return 1;
    ORBX_SendAndReceiveMessage(handle, ORBX_GetFormattedCommandBytesInHex("1010,81=01"), 2000);
    ORBX_CloseDevice(handle);
    return OpenDeviceEx("SERIAL://PORT=/nonexistent/tty0") == 0 ? 0 : 1;
}
