/*
 * Turns a TCP connection string into a host and port and resolves a host name once, IPv4 addresses
 * first. Open then tries each address in turn under one shared connect deadline. Each attempt uses
 * a non-blocking socket; once it connects, startLink's reader feeds bytes to AddToBuffer and
 * reports LINK_LOST through reportStatus. closeLock serialises Open and Close. The descriptor `s`
 * is positive while open and -1 after Close, which stops the writer, reader and status thread
 * before closing it.
 */
#include "SocketConnection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "ErrorCodes.h"

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// Only ASCII letters, digits and underscore count, so a name with '-' or '.' stops the scan early.
bool isWordChar(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// The addresses of a host name as text, IPv4 first, each once; empty when it cannot be resolved.
std::vector<std::string> resolve(const std::string& name) {
    addrinfo hints{};
    // AF_UNSPEC asks for both IPv4 and IPv6 results; no service is given, so ports play no part.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    std::vector<std::string> v4, v6;
    // On failure nothing was allocated, so it returns before freeaddrinfo.
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0) return {};
    for (const addrinfo* a = result; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {0};
        if (a->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) v4.emplace_back(text);
        } else if (a->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) v6.emplace_back(text);
        }
    }
    ::freeaddrinfo(result);
    std::vector<std::string> all;
    for (auto* list : {&v4, &v6}) {
        for (std::string& t : *list) {
            if (std::find(all.begin(), all.end(), t) == all.end()) all.push_back(std::move(t));
        }
    }
    return all;
}

// A TCP connection string, read in one pass (see the header for the forms).
struct Target {
    // Whole means the text was not split up: the full text is the host and the port stays at its
    // default.
    enum Kind { Dotted, Bracketed, Named, Whole } kind = Whole;
    std::string host;
    int port = SocketConnection::DEFAULT_PORT;
};

// The length of the scheme text begins with ("tcp://" or `other`, in any case); 0 for none.
size_t schemeLength(const std::string& text, const char* other) {
    for (const char* scheme : {"tcp://", other}) {
        if (scheme == nullptr) continue;
        const size_t length = std::strlen(scheme);
        if (text.size() >= length && strncasecmp(text.c_str(), scheme, length) == 0) return length;
    }
    return 0;
}

Target parseTarget(const std::string& text, const char* otherScheme) {
    Target whole;
    whole.host = text;
    size_t i = schemeLength(text, otherScheme);
    // Without a scheme, only the bracketed form is parsed; anything else is used whole.
    if (i == 0 && (text.empty() || text[0] != '[')) {
        return whole;
    }
    Target t;
    const size_t hostBegin = i;
    if (i < text.size() && text[i] == '[') {
        // [IPv6 address]
        const size_t close = text.find(']', i);
        if (close == std::string::npos) return whole;
        t.kind = Target::Bracketed;
        t.host = text.substr(i + 1, close - i - 1);
        i = close + 1;
    } else {
        // a.b.c.d with 1 to 3 digits each
        size_t j = i;
        bool dotted = true;
        for (int part = 0; part < 4 && dotted; ++part) {
            if (part > 0) {
                if (j >= text.size() || text[j] != '.') dotted = false;
                ++j;
            }
            size_t digits = 0;
            while (dotted && j < text.size() && isDigit(text[j]) && digits < 3) ++j, ++digits;
            if (digits == 0) dotted = false;
        }
        if (dotted && (j == text.size() || text[j] == ':' || text[j] == '/' || text[j] == ';')) {
            t.kind = Target::Dotted;
            i = j;
        } else {
            j = i;
            while (j < text.size() && isWordChar(text[j])) ++j;
            if (j == i) return whole;
            t.kind = Target::Named;
            i = j;
        }
        t.host = text.substr(hostBegin, i - hostBegin);
    }
    if (i < text.size() && text[i] == ':') {
        // ":digits"; a number beyond the port range becomes 0, which no connection accepts.
        size_t j = i + 1;
        while (j < text.size() && isDigit(text[j])) ++j;
        if (j == i + 1) return whole;
        const std::string digits = text.substr(i + 1, j - i - 1);
        // More than 5 digits becomes 0 before atol runs; "70000" parses but exceeds 65535 and also
        // becomes 0.
        const long port = digits.size() > 5 ? 0 : std::atol(digits.c_str());
        t.port = port <= 65535 ? static_cast<int>(port) : 0;
        i = j;
    }
    // A trailing part introduced by "/" or ";" is accepted and ignored.
    if (i < text.size() && text[i] != '/' && text[i] != ';') return whole;
    return t;
}

// A numeric IPv4 or IPv6 address with a port; false when the text is not one.
bool socketAddress(const char* address, int port, sockaddr_storage& out, socklen_t& length) {
    // Zeroes the whole storage so that fields not set below are 0.
    out = sockaddr_storage{};
    auto* in = reinterpret_cast<sockaddr_in*>(&out);
    // Only numeric text is accepted; names must already have been resolved in configure.
    if (::inet_pton(AF_INET, address, &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in);
        return true;
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (::inet_pton(AF_INET6, address, &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// Connects a non-blocking socket, waiting at most until the deadline; true when connected.
bool connectBefore(int fd, const sockaddr_storage& address, socklen_t length,
                   std::chrono::steady_clock::time_point deadline) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return true;
    // A non-blocking connect normally returns EINPROGRESS; EINTR is also treated as still in
    // progress.
    if (errno != EINPROGRESS && errno != EINTR) return false;
    for (;;) {
        // The time left is recomputed on every pass, so retries after EINTR never extend the
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        int error = 0;
        socklen_t size = sizeof error;
        // Writability only says the connect finished; SO_ERROR tells whether it succeeded.
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
}

}  // namespace

SocketConnection::SocketConnection() = default;

SocketConnection::SocketConnection(std::string configuration) {
    configure(configuration, nullptr);
}

SocketConnection::SocketConnection(std::string configuration, const char* scheme) {
    configure(configuration, scheme);
}

// When resolution fails, strIpAddress stays the name itself, and openBefore then fails in
// socketAddress.
void SocketConnection::configure(const std::string& configuration, const char* scheme) {
    const Target t = parseTarget(configuration, scheme);
    portNumber = t.port;
    strIpAddress = t.host;
    hostName = t.host;
    hostIsName = t.kind == Target::Named;
    if (t.kind == Target::Named) {
        // The name is looked up once; Open tries its addresses in turn.
        std::vector<std::string> found = resolve(t.host);
        if (!found.empty()) {
            strIpAddress = found.front();
            // The first address is tried first; the rest are kept as fallbacks for Open.
            otherAddresses.assign(found.begin() + 1, found.end());
        }
    }
}

SocketConnection::~SocketConnection() {
    Close();
}

int SocketConnection::_open(const char* address, int port) {
    return openBefore(
        address, port,
        std::chrono::steady_clock::now() + std::chrono::milliseconds(CONNECT_TIMEOUT_MS));
}

int SocketConnection::openBefore(const char* address, int port,
                                 std::chrono::steady_clock::time_point deadline) {
    // An unusable address or a port outside 1 to 65535, including the 0 from parseTarget, fails
    // before any socket is made.
    sockaddr_storage target{};
    socklen_t targetLength = 0;
    if (address == nullptr || port <= 0 || port > 65535 ||
        !socketAddress(address, port, target, targetLength)) {
        return -1;
    }
    const int fd =
        ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) return -1;
    if (!connectBefore(fd, target, targetLength, deadline)) {
        ::close(fd);
        return -1;
    }
    // Packets are small and answers are awaited: send each at once.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!startLink(fd, deadline)) {
        ::close(fd);
        return -1;
    }
    // The address that worked becomes the first one a later Open tries.
    strIpAddress = address;
    portNumber = port;
    return fd;
}

bool SocketConnection::startLink(int fd, std::chrono::steady_clock::time_point) {
    // The deadline is not used here.
    return reader.start(
        fd, 8192, true, [this](unsigned char* data, unsigned int n) { AddToBuffer(data, n); },
        [this] { reportStatus(LINK_LOST); });
}

void SocketConnection::stopLink() {
    // The writer is interrupted first so that a blocked write ends; then the reader stops.
    writer.interrupt();
    reader.stop();
}

int SocketConnection::Open() {
    std::lock_guard<std::mutex> g(closeLock);
    // closeLock keeps Close from running during a connect; a connection that is already open
    // counts as success.
    if (s > 0) return ERROR_NO_ERR;
    // Every address of the name shares one connect time-out.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(CONNECT_TIMEOUT_MS);
    int fd = openBefore(strIpAddress.c_str(), portNumber, deadline);
    for (size_t i = 0; fd <= 0 && i < otherAddresses.size(); ++i)
        fd = openBefore(otherAddresses[i].c_str(), portNumber, deadline);
    if (fd <= 0) return ERROR_DEVICE_NOT_OPEN;
    // The writer is reset before `s` is set, so a Send that sees the new descriptor finds it
    // reset.
    writer.reset();
    s = fd;
    return ERROR_NO_ERR;
}

int SocketConnection::Close() {
    // This runs before taking closeLock, which an Open holds for its whole connect.
    interruptOpen();
    std::lock_guard<std::mutex> g(closeLock);
    // A write in progress ends at once; the reading thread and a status report in progress end
    // before the descriptor goes.
    stopLink();
    stopStatusThread();
    // exchange lets only one caller obtain and close the descriptor.
    const int fd = s.exchange(-1);
    if (fd > 0) ::close(fd);
    return ERROR_NO_ERR;
}

bool SocketConnection::IsOpen() {
    return s > 0;
}

int SocketConnection::Send(unsigned char* data, unsigned int length, Deadline deadline) {
    // `s` is read once, so the check and the write use the same descriptor.
    const int fd = s;
    if (fd <= 0 || data == nullptr) return ERROR_UNKNOWN;
    // Every write result other than Written maps to ERROR_UNKNOWN.
    return writer.write(fd, data, length, deadline) == LinkWriter::Written ? ERROR_NO_ERR
                                                                           : ERROR_UNKNOWN;
}
