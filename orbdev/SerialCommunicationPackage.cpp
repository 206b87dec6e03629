#include "SerialCommunicationPackage.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
constexpr unsigned char END = SocketInSliper::END;
constexpr unsigned char ESC = SocketInSliper::ESC;

// Writes bytes with END and ESC escaped into a buffer of one write chunk and hands every full
// chunk to `emit` (pointer, size), so a frame of any size is escaped in one pass without a buffer
// of its size. finish() hands on the last, shorter chunk.
template <class Emit>
class EscapingWriter {
  public:
    static constexpr size_t CHUNK = SerialCommunicationPackage::WRITE_CHUNK;

    explicit EscapingWriter(Emit& emit) : emit_(emit) {}
    EscapingWriter(const EscapingWriter&) = delete;
    EscapingWriter& operator=(const EscapingWriter&) = delete;

    void putEnd() {
        *o_++ = END;
        if (o_ >= full_) o_ = flush(o_);
    }

    void escape(const unsigned char* p, size_t n) {
        const unsigned char* const end = p + n;
        // The output position is kept in a local: stores through it could otherwise alias the
        // member, which would be reloaded after every store.
        unsigned char* o = o_;
        unsigned char* const full = full_;
#if defined(__SSE2__)
        // 32 bytes at a time: the block is stored whole; if it holds END or ESC bytes, each is
        // replaced by its pair and the rest of the block is stored again one byte further on.
        // The buffer has room for what a block writes past the chunk's end, and the input is
        // read at most 64 bytes ahead.
        const __m128i ends = _mm_set1_epi8(static_cast<char>(END));
        const __m128i escs = _mm_set1_epi8(static_cast<char>(ESC));
        auto specials = [&](__m128i v) {
            return static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, ends), _mm_cmpeq_epi8(v, escs))));
        };
        auto copy32 = [](unsigned char* to, const unsigned char* from) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16)));
        };
        while (end - p >= 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), b);
            // Most blocks hold neither byte: one test for both halves first.
            const __m128i any =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, ends), _mm_cmpeq_epi8(a, escs)),
                             _mm_or_si128(_mm_cmpeq_epi8(b, ends), _mm_cmpeq_epi8(b, escs)));
            unsigned special = _mm_movemask_epi8(any) == 0 ? 0 : specials(a) | specials(b) << 16;
            // Block byte j lies at o + j plus one for every pair written before it.
            for (; special != 0; special &= special - 1) {
                const unsigned k = static_cast<unsigned>(__builtin_ctz(special));
                o[k + 1] = p[k] == END ? 0xDC : 0xDD;
                o[k] = ESC;
                ++o;
                copy32(o + k + 1, p + k + 1);
            }
            o += 32;
            p += 32;
            if (o >= full) o = flush(o);
        }
        // The last bytes 16 at a time, the output moving on up to the first END or ESC.
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const unsigned special = specials(v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
            if (special == 0) {
                o += 16;
                p += 16;
            } else {
                const unsigned k = static_cast<unsigned>(__builtin_ctz(special));
                o[k] = ESC;
                o[k + 1] = p[k] == END ? 0xDC : 0xDD;
                o += k + 2;
                p += k + 1;
            }
            if (o >= full) o = flush(o);
        }
#endif
        for (; p < end; ++p) {
            const unsigned char b = *p;
            if (b == END || b == ESC) {
                *o++ = ESC;
                *o++ = b == END ? 0xDC : 0xDD;
            } else {
                *o++ = b;
            }
            if (o >= full) o = flush(o);
        }
        o_ = o;
    }

    void finish() {
        if (o_ > buffer_) emit_(buffer_, static_cast<size_t>(o_ - buffer_));
        o_ = buffer_;
    }

  private:
    // Hands on the full chunk and keeps what was written past it; answers the new position.
    unsigned char* flush(unsigned char* o) {
        emit_(buffer_, CHUNK);
        // Less than kOverrun bytes lie past the chunk's end; copying that many whole is cheaper
        // than a copy of their exact number.
        std::memcpy(buffer_, full_, kOverrun);
        return buffer_ + (o - full_);
    }
    static constexpr size_t kOverrun = 64;

    Emit& emit_;
    // One chunk, and room for what one step writes past it (a 32-byte block that may grow to
    // 64 bytes, and a 32-byte store beyond that). A step starts before the chunk's end and moves
    // the output on by less than kOverrun bytes.
    unsigned char buffer_[CHUNK + 128];
    unsigned char* o_ = buffer_;
    unsigned char* const full_ = buffer_ + CHUNK;
};

// How many bytes the escaped form of the bytes takes: one more for every END and ESC.
size_t escapedSize(const unsigned char* p, size_t n) {
    size_t size = n;
    const unsigned char* const end = p + n;
#if defined(__SSE2__)
    const __m128i ends = _mm_set1_epi8(static_cast<char>(END));
    const __m128i escs = _mm_set1_epi8(static_cast<char>(ESC));
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned special = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, ends), _mm_cmpeq_epi8(v, escs))));
        for (; special != 0; special &= special - 1) ++size;
    }
#endif
    for (; p < end; ++p) size += *p == END || *p == ESC ? 1 : 0;
    return size;
}
}  // namespace

std::vector<unsigned char> generateDataWithSlipEscape(const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> out;
    if (bytes.empty()) return out;
    out.reserve(2 + escapedSize(bytes.data(), bytes.size()));
    auto append = [&out](const unsigned char* p, size_t n) { out.insert(out.end(), p, p + n); };
    EscapingWriter<decltype(append)> writer(append);
    writer.putEnd();
    writer.escape(bytes.data(), bytes.size());
    writer.putEnd();
    writer.finish();
    return out;
}

SerialCommunicationPackage::SerialCommunicationPackage(int deviceBufferSize)
    : DeviceBufferSize(deviceBufferSize) {}

void SerialCommunicationPackage::SendPayload(
    std::vector<unsigned char> payload, std::function<void(unsigned char*, unsigned int)> fnSend,
    std::function<void(double)> progress) {
    // The payload goes in pieces of at most the device's buffer size, each its own frame:
    // END, the escaped header (type 00, piece length) and piece, END, escaped straight from the
    // payload and written in chunks of WRITE_CHUNK bytes as they fill.
    const size_t size = static_cast<size_t>(std::max(1, DeviceBufferSize.load()));
    const size_t m = (payload.size() + size - 1) / size;
    const bool report = static_cast<bool>(progress);
    size_t j = 0;  // the piece being written
    size_t c = 0;  // how many chunks its frame takes (counted only for the progress report)
    size_t k = 0;  // chunks of it written so far
    auto emit = [&](unsigned char* chunk, size_t n) {
        if (fnSend) fnSend(chunk, static_cast<unsigned int>(n));
        ++k;
        if (report) {
            const bool last = j + 1 == m && k == c;
            progress(last ? 1.0 : static_cast<double>(j) / m + static_cast<double>(k) / (c * m));
        }
    };
    EscapingWriter<decltype(emit)> writer(emit);
    for (; j < m; ++j) {
        const size_t i = j * size;
        const size_t n = std::min(size, payload.size() - i);
        const unsigned char header[5] = {
            0x00, static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
            static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
        if (report) {
            const size_t frameSize =
                2 + escapedSize(header, sizeof header) + escapedSize(payload.data() + i, n);
            c = (frameSize + WRITE_CHUNK - 1) / WRITE_CHUNK;
        }
        k = 0;
        writer.putEnd();
        writer.escape(header, sizeof header);
        writer.escape(payload.data() + i, n);
        writer.putEnd();
        writer.finish();
    }
}

void SerialCommunicationPackage::ParseReport(std::vector<unsigned char> data) {
    ParseBytes(data.data(), data.size());
}

void SerialCommunicationPackage::ParseBytes(const unsigned char* data, std::size_t size) {
    // The collector counts in int: a larger piece (never handed over by a read) is dropped.
    if (size > static_cast<std::size_t>(INT_MAX)) return;
    // Frames that begin and end within this read are decoded where they lie; only the bytes of
    // a frame not yet complete are collected.
    size_t pos = 0, from = 0, to = 0;
    SocketInSliper::InPlace found;
    while ((found = sliper.frameInPlace(data + pos, size - pos, from, to)) ==
           SocketInSliper::InPlace::Frame) {
        std::vector<unsigned char> payload = decodeFrame(data + pos + from, data + pos + to);
        pos += to;
        if (!payload.empty()) SendReceived(std::move(payload));
    }
    if (found == SocketInSliper::InPlace::Collected) return;
    sliper.add(data + pos, static_cast<int>(size - pos));
    for (;;) {
        std::vector<unsigned char> payload;
        if (!sliper.withNextChunk([&](const unsigned char* begin, const unsigned char* end) {
                if (end - begin >= 2 && begin[0] == SocketInSliper::END)
                    payload = decodeFrame(begin + 1, end);
            }))
            break;
        if (!payload.empty()) SendReceived(std::move(payload));
    }
}

std::vector<unsigned char> SerialCommunicationPackage::decodeFrame(const unsigned char* begin,
                                                                   const unsigned char* end) {
    // The frame's header is decoded first, then the payload straight into a message of the
    // length the header gives. A frame of fewer than 5 bytes gives nothing.
    std::vector<unsigned char> payload;
    const unsigned char* p = begin;
    unsigned char header[5];
    size_t have = 0;
    while (have < sizeof header && p < end) {
        if (*p != SocketInSliper::ESC) {
            header[have++] = *p++;
        } else if (p + 1 < end) {
            header[have++] = SocketInSliper::unescaped(p[1]);
            p += 2;
        } else {
            ++p;  // a lone ESC at the end is dropped
        }
    }
    if (have < sizeof header) return payload;
    const unsigned int length = (static_cast<unsigned int>(header[1]) << 24) |
                                (static_cast<unsigned int>(header[2]) << 16) |
                                (static_cast<unsigned int>(header[3]) << 8) | header[4];
    switch (header[0]) {
        case 0x02: {
            // The payload is never longer than its escaped form.
            if (length == 0 || length > static_cast<size_t>(end - p)) return payload;
            payload.resize(length + SocketInSliper::SLACK);
            const size_t got = SocketInSliper::unescapeInto(p, end, payload.data(), length);
            if (got != length) return {};
            payload.resize(length);
            return payload;
        }
        case 0x03:
            // A size of zero (or one beyond int) would make sending impossible; such an
            // announcement is ignored.
            if (length > 0 && length <= 0x7FFFFFFFu) DeviceBufferSize = static_cast<int>(length);
            return payload;
        default:
            return payload;
    }
}
