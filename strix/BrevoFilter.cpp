#include "BrevoFilter.h"

namespace {
constexpr size_t kUnknown = std::string::npos;
// The longest line a header can announce: a notification chunk of 0xFFFF data bytes.
constexpr size_t kLongestLine = 9 + 0xFFFF;

// The length a line starting at `at` has by its header, its line end not counted: response
// 0x04, status, L, then L bytes (L 0 on an extended chunk is 256); notification 0x02, 2-byte
// length, offset, ID, total, then the data. 0 for a kind whose header gives no length (the
// line ends at its first 0x0D); kUnknown while the header has not fully arrived.
size_t headerLength(const std::string& q, size_t at) {
    if (at >= q.size()) return kUnknown;
    const unsigned char kind = static_cast<unsigned char>(q[at]);
    if (kind != 0x02 && kind != 0x04) return 0;
    if (q.size() - at < 3) return kUnknown;
    const size_t b1 = static_cast<unsigned char>(q[at + 1]);
    const size_t b2 = static_cast<unsigned char>(q[at + 2]);
    if (kind == 0x04) return 3 + (b2 == 0 && b1 == 0x0A ? 256 : b2);
    return 9 + (b1 << 8 | b2);
}

// Whether the line starting at `at` has arrived whole with its line end where its header says.
bool wholeByHeader(const std::string& q, size_t at, size_t length) {
    return length != 0 && length != kUnknown && q.size() - at > length && q[at + length] == '\r';
}
}  // namespace

int BrevoFilter::FilterOutput(std::string HexMessage, std::string& channelName, int& channelId,
                              std::string& channelHexData) {
    channelName = "COMMAND";
    channelId = 5;
    std::string raw = hexToRaw(HexMessage) + "\r";
    channelHexData = rawToHex(raw);
    return static_cast<int>(raw.size());
}

bool BrevoFilter::wholeLineFollows(size_t end) const {
    size_t at = end + 1;
    for (;;) {
        const size_t length = headerLength(queue, at);
        if (length == kUnknown) return false;
        if (length != 0) return wholeByHeader(queue, at, length);
        // A line that its first line end ends (an unknown kind): look past it.
        const size_t next = queue.find('\r', at);
        if (next == std::string::npos) return false;
        at = next + 1;
    }
}

bool BrevoFilter::nextLine(std::string& line) {
    for (;;) {
        const size_t expected = headerLength(queue, 0);
        if (wholeByHeader(queue, 0, expected)) {
            line = queue.substr(0, expected);
            queue.erase(0, expected + 1);
            return true;
        }
        const size_t cr = queue.find('\r');
        if (cr == std::string::npos) {
            // No line is longer than the largest notification chunk and its end: anything
            // longer without a line end is noise, dropped so that the queue cannot grow
            // without end.
            if (queue.size() > kLongestLine + 1) queue.clear();
            return false;
        }
        if (expected == 0) {
            // No length in the header: the line end ends the line.
            line = queue.substr(0, cr);
            queue.erase(0, cr + 1);
            return true;
        }
        // The header announces a length that this line end disagrees with. When the bytes the
        // header announced are all here, its line end is not where it says: the line is
        // damaged. Otherwise the 0x0D may be a data byte, unless a whole line follows it.
        const bool announcedArrived = expected != kUnknown && queue.size() > expected;
        if (!announcedArrived && !wholeLineFollows(cr)) return false;  // wait for more
        queue.erase(0, cr + 1);                                        // dropped
    }
}

int BrevoFilter::FilterInput(std::string HexMessage, std::string& channelName, int& channelId,
                             std::string& channelHexData) {
    queue += hexToRaw(HexMessage);
    std::string line;
    if (!nextLine(line)) return -1;
    if (line.size() < 2) return 0;
    std::string payload = line.substr(1);
    switch (static_cast<unsigned char>(line[0])) {
        case 0x02:
            // The notification chunk without the line's kind byte: the connection puts the
            // notification report ID in front of it.
            channelName = "NOTIFICATION";
            channelId = NOTIFICATION;
            break;
        case 0x04:
            channelName = "RESPONSE";
            channelId = RESPONSE;
            break;
        default:
            return 0;
    }
    channelHexData = rawToHex(payload);
    return static_cast<int>(payload.size());
}
