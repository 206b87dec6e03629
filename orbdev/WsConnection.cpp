/*
 * Carries binary WebSocket messages over the TLS link. After the TLS handshake, afterHandshake
 * sends the upgrade request, reads and checks the answer, and creates the wslay client context.
 * Incoming plaintext goes through onPlaintext, which lends its bytes to wslay through feed and
 * feedLeft and takes the binary messages the callbacks collect in arrived. Send queues a frame and
 * drives wslay_event_send, waiting on the socket whenever the send callback records in blockedOn
 * that the link is blocked. Every wslay call is made with wsLock held, and once stopLink frees the
 * context, Send and onPlaintext refuse.
 */
#include "WsConnection.h"

#include <openssl/rand.h>
#include <poll.h>
#include <wslay/wslay.h>

#include <algorithm>
#include <cstring>

#include "ErrorCodes.h"
#include "OwnedThread.h"
#include "TlsSettings.h"

namespace {
using Clock = std::chrono::steady_clock;

// Header of an upgrade answer at most this long.
constexpr size_t kMaxAnswerHeader = 16384;

bool secureScheme(const std::string& address) {
    return wslink::parseAddress(address).secure;
}

// The scheme prefix handed to TlsConnection, chosen by whether the address parses as secure.
const char* schemeOf(const std::string& address) {
    return secureScheme(address) ? "wss://" : "ws://";
}
}  // namespace

// wslay's callbacks, on the thread that called into wslay with wsLock held.
struct WsConnection::Callbacks {
    // Gives wslay only the bytes lent through feed. Once they run out it reports would-block, so
    // wslay_event_recv returns after consuming exactly what onPlaintext passed.
    static ssize_t recv(wslay_event_context_ptr ctx, uint8_t* buffer, size_t length, int,
                        void* user) {
        auto* self = static_cast<WsConnection*>(user);
        const size_t n = std::min(length, self->feedLeft);
        if (n == 0) {
            wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
            return -1;
        }
        std::memcpy(buffer, self->feed, n);
        self->feed += n;
        self->feedLeft -= n;
        return static_cast<ssize_t>(n);
    }
    // A write that took no bytes counts as blocked, just like WantRead or WantWrite, and blockedOn
    // records which direction Send must wait for. Any other result fails the context.
    static ssize_t send(wslay_event_context_ptr ctx, const uint8_t* data, size_t length, int,
                        void* user) {
        auto* self = static_cast<WsConnection*>(user);
        size_t wrote = 0;
        const Io r = self->writeSome(data, length, wrote);
        if (r == Io::Done && wrote > 0) return static_cast<ssize_t>(wrote);
        if (r == Io::WantRead || r == Io::WantWrite || (r == Io::Done && wrote == 0)) {
            self->blockedOn = r == Io::WantRead ? Io::WantRead : Io::WantWrite;
            wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
        } else {
            wslay_event_set_error(ctx, WSLAY_ERR_CALLBACK_FAILURE);
        }
        return -1;
    }
    // Fills wslay's frame masking key with random bytes; if RAND_bytes fails, the callback fails.
    static int mask(wslay_event_context_ptr, uint8_t* buffer, size_t length, void*) {
        return RAND_bytes(buffer, static_cast<int>(length)) == 1 ? 0 : -1;
    }
    // Only binary messages are kept, in arrival order, in arrived until onPlaintext takes them.
    static void message(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* arg,
                        void* user) {
        if (arg->opcode != WSLAY_BINARY_FRAME) return;  // control frames are wslay's
        static_cast<WsConnection*>(user)->arrived.emplace_back(arg->msg,
                                                               arg->msg + arg->msg_length);
    }
};

WsConnection::WsConnection(std::string configuration, bool acceptNameMismatch)
    : TlsConnection(configuration, schemeOf(configuration), secureScheme(configuration),
                    acceptNameMismatch),
      target(wslink::parseAddress(configuration)) {}

WsConnection::~WsConnection() {
    Close();
}

int WsConnection::Open() {
    // An address that did not parse fails before any connection is attempted.
    if (!target.valid) {
        tlslink::lastError() = "not a WebSocket address (ws://host:port/path or wss://...)";
        return ERROR_DEVICE_NOT_OPEN;
    }
    return TlsConnection::Open();
}

bool WsConnection::afterHandshake(Clock::time_point deadline) {
    std::string& error = tlslink::lastError();
    std::string key;
    try {
        key = wslink::newKey();
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    const std::string request = wslink::upgradeRequest(target, key);
    // While the connection is being closed, the message names the closing instead of the immediate
    // cause.
    auto failure = [&](const char* what) {
        error = closing() ? "closed during the WebSocket upgrade"
                          : std::string("WebSocket upgrade: ") + what;
        return false;
    };
    // Which failure text is set depends on whether the deadline has already passed.
    if (!writeAll(reinterpret_cast<const unsigned char*>(request.data()), request.size(), deadline))
        return failure(Clock::now() >= deadline ? "timed out" : "the request could not be sent");
    std::string received;
    unsigned char buffer[4096];
    while (wslink::headerEnd(received) == std::string::npos) {
        // The size is checked before each 4096-byte read, so the header may grow past
        // kMaxAnswerHeader by at most one read before the upgrade fails.
        if (received.size() > kMaxAnswerHeader) return failure("answer header too long");
        size_t got = 0;
        const Io r = readSome(buffer, sizeof buffer, got);
        if (r == Io::Done) {
            received.append(reinterpret_cast<const char*>(buffer), got);
        } else if (r == Io::Closed) {
            return failure("the peer closed the connection");
        } else if (!waitFor(r == Io::WantWrite ? POLLOUT : POLLIN, deadline)) {
            return failure("timed out");
        }
    }
    const size_t end = wslink::headerEnd(received);
    // checkAnswer sets error itself when the answer is rejected.
    if (!wslink::checkAnswer(received.substr(0, end), key, error)) return false;

    static const wslay_event_callbacks callbacks = {
        Callbacks::recv, Callbacks::send, Callbacks::mask,   nullptr,
        nullptr,         nullptr,         Callbacks::message};
    {
        std::lock_guard<std::mutex> g(wsLock);
        // On failure ws stays nullptr, so onPlaintext and Send refuse.
        if (wslay_event_context_client_init(&ws, &callbacks, this) != 0) {
            ws = nullptr;
            error = "no memory for the WebSocket";
            return false;
        }
        // Incoming messages longer than MAX_MESSAGE are refused by wslay.
        wslay_event_config_set_max_recv_msg_length(ws, MAX_MESSAGE);
    }
    // Frames that came with the answer.
    if (end < received.size()) {
        // Bytes after the header already belong to WebSocket frames and take the same path as
        // later plaintext.
        std::vector<unsigned char> rest(received.begin() + static_cast<long>(end), received.end());
        if (!onPlaintext(rest.data(), rest.size())) {
            error = "WebSocket closed at once";
            return false;
        }
    }
    error.clear();
    return true;
}

bool WsConnection::onPlaintext(unsigned char* data, size_t length) {
    std::vector<std::vector<unsigned char>> messages;
    bool open = false;
    {
        std::lock_guard<std::mutex> g(wsLock);
        if (ws == nullptr) return false;
        // feed points into the caller's buffer only during wslay_event_recv, so it is cleared
        // right after.
        feed = data;
        feedLeft = length;
        const int rc = wslay_event_recv(ws);
        feed = nullptr;
        feedLeft = 0;
        messages.swap(arrived);
        // Answers wslay queued (pong, close) go out as far as the link takes them now.
        if (rc == 0) wslay_event_send(ws);
        // The link counts as open only while the receive succeeded, reads are still enabled and no
        // close frame has arrived.
        open = rc == 0 && wslay_event_get_read_enabled(ws) && !wslay_event_get_close_received(ws);
    }
    // Delivered outside the lock: a receiver that waits for room must not hold up writers.
    for (auto& m : messages) {
        AddToBuffer(m.data(), static_cast<unsigned int>(m.size()));
        if (OwnedThread::stopRequested()) return true;  // closed meanwhile: touch nothing more
    }
    return open;
}

int WsConnection::Send(unsigned char* data, unsigned int length, Deadline deadline) {
    if (data == nullptr) return ERROR_UNKNOWN;
    // writing keeps one message's frames from interleaving with another's. wsLock is released
    // between rounds so that reads can go on.
    std::lock_guard<std::mutex> one(writing);
    {
        std::lock_guard<std::mutex> g(wsLock);
        if (ws == nullptr || broken) return ERROR_UNKNOWN;
        const wslay_event_msg message = {WSLAY_BINARY_FRAME, data, length};
        if (wslay_event_queue_msg(ws, &message) != 0) return ERROR_UNKNOWN;  // copied
    }
    for (;;) {
        Io wait = Io::WantWrite;
        {
            std::lock_guard<std::mutex> g(wsLock);
            if (ws == nullptr) return ERROR_UNKNOWN;
            // Reset before each round so that blockedOn shows only what this round's send callback
            // met.
            blockedOn = Io::Done;
            if (wslay_event_send(ws) != 0) {
                broken = true;
                return ERROR_UNKNOWN;
            }
            if (!wslay_event_want_write(ws)) return ERROR_NO_ERR;
            wait = blockedOn;
        }
        // When TLS must read before it can write, the wait is capped at 1 ms and sending is
        // retried, rather than waiting up to the deadline for readable input.
        const Deadline until = wait == Io::WantRead
                                   ? std::min(deadline, Clock::now() + std::chrono::milliseconds(1))
                                   : deadline;
        // A failed wait ends the send only when the connection is closing or the deadline has
        // passed; otherwise sending is tried again.
        if (!waitFor(wait == Io::WantRead ? POLLIN : POLLOUT, until) &&
            (closing() || Clock::now() >= deadline)) {
            std::lock_guard<std::mutex> g(wsLock);
            broken = true;  // a frame may have gone out in part
            return ERROR_UNKNOWN;
        }
    }
}

// The base link stops first, then the context is freed under wsLock, so no wslay call can still be
// using it.
void WsConnection::stopLink() {
    TlsConnection::stopLink();
    std::lock_guard<std::mutex> g(wsLock);
    if (ws != nullptr) {
        wslay_event_context_free(ws);
        ws = nullptr;
    }
}
