#include "SerialCommunicationPackage.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace {
// Writes the bytes from `o` on with END and ESC escaped (room for twice the bytes is needed) and
// returns the end of what it wrote. The runs between those bytes are found with memchr and copied
// whole.
unsigned char* writeSlipEscaped(unsigned char* o, const unsigned char* p, size_t n) {
    if (n == 0) return o;
    const unsigned char* const end = p + n;
    auto next = [end](const unsigned char* from, unsigned char byte) {
        const void* at = std::memchr(from, byte, static_cast<size_t>(end - from));
        return at != nullptr ? static_cast<const unsigned char*>(at) : end;
    };
    // The next END and the next ESC at or after p (end when there is none).
    const unsigned char* nextEnd = next(p, SocketInSliper::END);
    const unsigned char* nextEsc = next(p, SocketInSliper::ESC);
    for (;;) {
        const unsigned char* special = std::min(nextEnd, nextEsc);
        std::memcpy(o, p, static_cast<size_t>(special - p));
        o += special - p;
        if (special == end) return o;
        *o++ = SocketInSliper::ESC;
        if (special == nextEnd) {
            *o++ = 0xDC;
            nextEnd = next(special + 1, SocketInSliper::END);
        } else {
            *o++ = 0xDD;
            nextEsc = next(special + 1, SocketInSliper::ESC);
        }
        p = special + 1;
    }
}

// How many bytes the escaped form of the bytes takes: one more for every END and ESC.
size_t escapedSize(const unsigned char* p, size_t n) {
    size_t size = n;
    const unsigned char* const end = p + n;
    for (unsigned char special : {SocketInSliper::END, SocketInSliper::ESC}) {
        for (const unsigned char* at = p; at < end; ++at, ++size) {
            at = static_cast<const unsigned char*>(
                std::memchr(at, special, static_cast<size_t>(end - at)));
            if (at == nullptr) break;
        }
    }
    return size;
}
}  // namespace

std::vector<unsigned char> generateDataWithSlipEscape(const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> out;
    if (bytes.empty()) return out;
    out.resize(2 * bytes.size() + 2);
    unsigned char* o = out.data();
    *o++ = SocketInSliper::END;
    o = writeSlipEscaped(o, bytes.data(), bytes.size());
    *o++ = SocketInSliper::END;
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

SerialCommunicationPackage::SerialCommunicationPackage(int deviceBufferSize)
    : DeviceBufferSize(deviceBufferSize) {}

std::vector<unsigned char> SerialCommunicationPackage::removeHeader(
    std::vector<unsigned char> frame) {
    // A buffer-size announcement is exactly the 5-byte header; a message needs a payload too.
    if (frame.size() < 5) return {};
    const unsigned int length = (static_cast<unsigned int>(frame[1]) << 24) |
                                (static_cast<unsigned int>(frame[2]) << 16) |
                                (static_cast<unsigned int>(frame[3]) << 8) | frame[4];
    switch (frame[0]) {
        case 0x02:
            if (frame.size() == 5 || length != frame.size() - 5) return {};
            frame.erase(frame.begin(), frame.begin() + 5);
            return frame;
        case 0x03:
            // A size of zero (or one beyond int) would make sending impossible; such an
            // announcement is ignored.
            if (length > 0 && length <= 0x7FFFFFFFu) DeviceBufferSize = static_cast<int>(length);
            return {};
        default:
            return {};
    }
}

void SerialCommunicationPackage::SendPayload(
    std::vector<unsigned char> payload, std::function<void(unsigned char*, unsigned int)> fnSend,
    std::function<void(double)> progress) {
    // The payload goes in pieces of at most the device's buffer size, each its own frame:
    // END, the escaped header (type 00, piece length) and piece, END. Each frame is escaped
    // straight from the payload into one buffer reused for every piece.
    const size_t size = static_cast<size_t>(std::max(1, DeviceBufferSize.load()));
    const size_t m = (payload.size() + size - 1) / size;
    std::unique_ptr<unsigned char[]> frame;
    size_t room = 0;
    for (size_t j = 0; j < m; ++j) {
        const size_t i = j * size;
        const size_t n = std::min(size, payload.size() - i);
        const unsigned char header[5] = {
            0x00, static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
            static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
        // Sized exactly (a buffer for the worst case, twice the piece, would be fresh memory from
        // the system for large pieces on every call).
        const size_t frameSize =
            2 + escapedSize(header, sizeof header) + escapedSize(payload.data() + i, n);
        if (frameSize > room) {
            frame.reset(new unsigned char[frameSize]);
            room = frameSize;
        }
        unsigned char* o = frame.get();
        *o++ = SocketInSliper::END;
        o = writeSlipEscaped(o, header, sizeof header);
        o = writeSlipEscaped(o, payload.data() + i, n);
        *o++ = SocketInSliper::END;
        const size_t c = (frameSize + WRITE_CHUNK - 1) / WRITE_CHUNK;
        for (size_t k = 0; k < c; ++k) {
            const size_t offset = k * WRITE_CHUNK;
            const size_t chunk = std::min(WRITE_CHUNK, frameSize - offset);
            if (fnSend) fnSend(frame.get() + offset, static_cast<unsigned int>(chunk));
            if (progress) {
                const bool last = j + 1 == m && k + 1 == c;
                progress(last ? 1.0
                              : static_cast<double>(j) / m + static_cast<double>(k + 1) / (c * m));
            }
        }
    }
}

void SerialCommunicationPackage::ParseReport(std::vector<unsigned char> data) {
    ParseBytes(data.data(), data.size());
}

void SerialCommunicationPackage::ParseBytes(const unsigned char* data, std::size_t size) {
    // The collector counts in int: a larger piece (never handed over by a read) is dropped.
    if (size > static_cast<std::size_t>(INT_MAX)) return;
    sliper.add(data, static_cast<int>(size));
    for (;;) {
        std::vector<unsigned char> frame = sliper.get();
        if (frame.empty()) break;
        std::vector<unsigned char> payload = removeHeader(std::move(frame));
        if (!payload.empty()) SendReceived(std::move(payload));
    }
}
