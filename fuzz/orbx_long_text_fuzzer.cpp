// liborbdev's text scanners on long texts: formatted commands and tag paths of up to 64 KiB, read
// on a thread with a 256 KiB stack (as small as many JVM threads'). Input: a length byte, then a
// piece of text that is repeated until the text is (length byte + 1) KiB long; the text is read as
// it is, as the parameters or the value of a formatted command, and as a tag path. Nothing may
// crash, overflow the stack or read past the text; a message that comes back is upper-case hex.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "OrbxTextChecks.h"
#include "orbx.h"

namespace {

// A response whose inner frame holds 81 = 07 and A4 = (A0 = (81 = 00)).
const char kResponse[] = "AA00810402051F01820400000000840B1F01810107A404A0028100";

void scanAll(const std::string& text) {
    requireHex(ORBX_GetFormattedCommandBytesInHex(text.c_str()));
    requireHex(ORBX_GetFormattedCommandBytesInHex(("1F01," + text).c_str()));
    const char* value = ORBX_GetFormattedCommandBytesInHex(("1F01,81=" + text).c_str());
    requireHex(value);
    // A value of hex digits comes back inside the message.
    if (value != nullptr && text.find_first_not_of("0123456789ABCDEF") == std::string::npos &&
        text.size() % 2 == 0 && std::strstr(value, text.c_str()) == nullptr)
        std::abort();
    (void)ORBX_GetResponseParameter(kResponse, text.c_str());
    (void)ORBX_GetResponseParameter(kResponse, ("A4." + text).c_str());
    (void)ORBX_GetResponseParameter(kResponse, ("A4.A0(" + text + ").81").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t length = (static_cast<size_t>(data[0] % 64) + 1) * 1024;
    const std::string piece(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t cut = piece.find('\0');
    const std::string unit = piece.substr(0, cut);
    if (unit.empty()) return 0;
    std::string text;
    text.reserve(length + unit.size());
    while (text.size() < length) text += unit;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 << 10);
    pthread_t thread;
    if (pthread_create(
            &thread, &attr,
            [](void* p) -> void* {
                scanAll(*static_cast<const std::string*>(p));
                return nullptr;
            },
            &text) != 0)
        std::abort();
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return 0;
}
