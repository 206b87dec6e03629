#pragma once
// The opening handshake of a WebSocket client: the upgrade request it sends and the check of the
// server's answer. Pure functions of their texts (no I/O).
#include <cstddef>
#include <string>

namespace wslink {

// Where a "ws://" or "wss://" address leads: the host as written (brackets of an IPv6 address
// kept), whether TLS is used, and the resource path ("/" when none is given).
struct Target {
    bool valid = false;
    bool secure = false;
    std::string hostHeader;  // host[:port] as written
    std::string path;        // begins with "/"
};
Target parseAddress(const std::string& address);

// A fresh Sec-WebSocket-Key (16 random bytes, base64).
std::string newKey();
// The Sec-WebSocket-Accept a server must answer for key.
std::string acceptFor(const std::string& key);
std::string upgradeRequest(const Target& target, const std::string& key);

// Where the answer's header ends (the index after the blank line), or npos while it is not
// complete.
size_t headerEnd(const std::string& received);
// Checks the server's answer header (up to and including the blank line): status 101, the
// upgrade to websocket and the accept value for key. False with `error` saying why.
bool checkAnswer(const std::string& header, const std::string& key, std::string& error);

}  // namespace wslink
