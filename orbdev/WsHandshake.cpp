#include "WsHandshake.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <strings.h>

#include <cctype>
#include <stdexcept>

namespace wslink {
namespace {

std::string base64(const unsigned char* data, size_t size) {
    // Base64 takes 4 characters per 3 input bytes, rounded up: the 16-byte nonce gives 24
    // characters and the 20-byte SHA-1 digest gives 28.
    std::string out(4 * ((size + 2) / 3), '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(size));
    // EVP_EncodeBlock returns the count of characters it wrote; a negative result leaves the
    // string empty.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// Whether a comma-separated header value holds the token (any case).
bool hasToken(const std::string& value, const char* token) {
    size_t at = 0;
    // Using <= also checks the empty piece after a trailing comma; an empty value is checked once
    // as "" and so matches no token.
    while (at <= value.size()) {
        size_t comma = value.find(',', at);
        if (comma == std::string::npos) comma = value.size();
        if (strcasecmp(trim(value.substr(at, comma - at)).c_str(), token) == 0) return true;
        at = comma + 1;
    }
    return false;
}

}  // namespace

Target parseAddress(const std::string& address) {
    Target t;
    size_t at = 0;
    // The scheme matches in any case; an address with any other scheme comes back with valid
    // false.
    if (strncasecmp(address.c_str(), "wss://", 6) == 0) {
        t.secure = true;
        at = 6;
    } else if (strncasecmp(address.c_str(), "ws://", 5) == 0) {
        at = 5;
    } else {
        return t;
    }
    size_t hostEnd = at;
    // For a bracketed IPv6 host, the search for the path starts at ']', so nothing inside the
    // brackets can end the host; a missing ']' makes the address invalid.
    if (hostEnd < address.size() && address[hostEnd] == '[') {
        hostEnd = address.find(']', hostEnd);
        if (hostEnd == std::string::npos) return t;
    }
    const size_t slash = address.find_first_of("/;?", hostEnd);
    t.hostHeader = address.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (t.hostHeader.empty()) return t;
    // A space, a control character or '@' in the host makes the address invalid.
    for (char c : t.hostHeader)
        if (static_cast<unsigned char>(c) <= ' ' || c == '@') return t;
    t.path = "/";
    if (slash != std::string::npos && address[slash] == '/') t.path = address.substr(slash);
    if (slash != std::string::npos && address[slash] == '?') t.path = "/" + address.substr(slash);
    for (char c : t.path)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return t;
    t.valid = true;
    return t;
}

std::string newKey() {
    unsigned char nonce[16];
    if (RAND_bytes(nonce, sizeof nonce) != 1) throw std::runtime_error("no random bytes");
    return base64(nonce, sizeof nonce);
}

std::string acceptFor(const std::string& key) {
    // The fixed GUID comes from RFC 6455: accept is base64(SHA-1(key + GUID)).
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base64(digest, sizeof digest);
}

std::string upgradeRequest(const Target& target, const std::string& key) {
    // The blank line at the end closes the request; no Origin or subprotocol header is sent.
    return "GET " + target.path +
           " HTTP/1.1\r\n"
           "Host: " +
           target.hostHeader +
           "\r\n"
           "Upgrade: websocket\r\n"
           "Connection: Upgrade\r\n"
           "Sec-WebSocket-Key: " +
           key +
           "\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n";
}

size_t headerEnd(const std::string& received) {
    const size_t at = received.find("\r\n\r\n");
    // Adding 4 makes header.substr(0, end) include the blank line, as checkAnswer expects.
    return at == std::string::npos ? std::string::npos : at + 4;
}

bool checkAnswer(const std::string& header, const std::string& key, std::string& error) {
    size_t lineEnd = header.find("\r\n");
    if (lineEnd == std::string::npos) {
        error = "WebSocket upgrade: no answer";
        return false;
    }
    const std::string status = header.substr(0, lineEnd);
    // The status must be "HTTP/1.1 101" followed by the end of the line or a space, so "HTTP/1.1
    // 1010" is refused. A status line shorter than 9 characters fails the first comparison.
    if (status.compare(0, 9, "HTTP/1.1 ") != 0 || status.compare(9, 3, "101") != 0 ||
        (status.size() > 12 && status[12] != ' ')) {
        error = "WebSocket upgrade refused: " + status.substr(0, 80);
        return false;
    }
    bool upgrade = false, connection = false, accepted = false;
    const std::string expected = acceptFor(key);
    size_t at = lineEnd + 2;
    while (at < header.size()) {
        lineEnd = header.find("\r\n", at);
        // Reading stops at the blank line, or at a last line with no CRLF.
        if (lineEnd == std::string::npos || lineEnd == at) break;
        const std::string line = header.substr(at, lineEnd - at);
        at = lineEnd + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            error = "WebSocket upgrade: malformed header line";
            return false;
        }
        const std::string name = line.substr(0, colon);
        const std::string value = trim(line.substr(colon + 1));
        // When a header name repeats, the last line with that name decides.
        if (strcasecmp(name.c_str(), "Upgrade") == 0) upgrade = hasToken(value, "websocket");
        if (strcasecmp(name.c_str(), "Connection") == 0) connection = hasToken(value, "upgrade");
        if (strcasecmp(name.c_str(), "Sec-WebSocket-Accept") == 0) accepted = value == expected;
        // No extension was asked for, so any non-empty extension header refuses the answer.
        if (strcasecmp(name.c_str(), "Sec-WebSocket-Extensions") == 0 && !value.empty()) {
            error = "WebSocket upgrade: extension not asked for";
            return false;
        }
    }
    if (!upgrade || !connection) {
        error = "WebSocket upgrade: the answer does not upgrade to websocket";
        return false;
    }
    if (!accepted) {
        error = "WebSocket upgrade: wrong Sec-WebSocket-Accept";
        return false;
    }
    return true;
}

}  // namespace wslink
