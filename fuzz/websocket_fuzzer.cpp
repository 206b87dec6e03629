// The WebSocket client's parsing on arbitrary input: the address, the server's upgrade answer,
// and the frame reader fed the way the connection feeds it (the bytes of each read handed over
// as they came, in pieces of any size). Nothing may crash or read past its input; an accepted
// answer must really be a 101 with the right accept value; the messages delivered can never
// hold more bytes than came in.
#include <wslay/wslay.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "WsHandshake.h"

namespace {

struct Feed {
    const uint8_t* data = nullptr;
    size_t left = 0;
    size_t delivered = 0;  // message bytes
};

ssize_t recvFrom(wslay_event_context_ptr ctx, uint8_t* buffer, size_t length, int, void* user) {
    auto* feed = static_cast<Feed*>(user);
    const size_t n = length < feed->left ? length : feed->left;
    if (n == 0) {
        wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
        return -1;
    }
    std::memcpy(buffer, feed->data, n);
    feed->data += n;
    feed->left -= n;
    return static_cast<ssize_t>(n);
}

ssize_t sendNowhere(wslay_event_context_ptr, const uint8_t*, size_t length, int, void*) {
    return static_cast<ssize_t>(length);  // pongs and close answers: taken and dropped
}

int zeroMask(wslay_event_context_ptr, uint8_t* buffer, size_t length, void*) {
    std::memset(buffer, 0, length);
    return 0;
}

void onMessage(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* arg, void* user) {
    static_cast<Feed*>(user)->delivered += arg->msg_length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const wslink::Target target = wslink::parseAddress(text);
    if (target.valid && (target.path.empty() || target.path[0] != '/')) __builtin_trap();

    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    std::string error;
    const size_t end = wslink::headerEnd(text);
    if (end != std::string::npos && wslink::checkAnswer(text.substr(0, end), key, error)) {
        if (text.compare(0, 12, "HTTP/1.1 101") != 0) __builtin_trap();
        if (text.find(wslink::acceptFor(key)) == std::string::npos) __builtin_trap();
    }

    if (size == 0) return 0;
    static const wslay_event_callbacks callbacks = {recvFrom, sendNowhere, zeroMask, nullptr,
                                                    nullptr,  nullptr,     onMessage};
    Feed feed;
    wslay_event_context_ptr ctx = nullptr;
    if (wslay_event_context_client_init(&ctx, &callbacks, &feed) != 0) return 0;
    wslay_event_config_set_max_recv_msg_length(ctx, 1 << 16);
    const size_t piece = 1 + data[0] % 64;
    for (size_t at = 1; at < size; at += piece) {
        feed.data = data + at;
        feed.left = size - at < piece ? size - at : piece;
        if (wslay_event_recv(ctx) != 0 || !wslay_event_get_read_enabled(ctx)) break;
        wslay_event_send(ctx);
    }
    wslay_event_context_free(ctx);
    if (feed.delivered > size) __builtin_trap();
    return 0;
}
