#include "SocketInSliper.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// The first END in [from, to), or `to` when there is none (memchr: the search for a frame's end
// covers every byte received).
const unsigned char* findEnd(const unsigned char* from, const unsigned char* to) {
    if (from >= to) return to;
    const void* at = std::memchr(from, SocketInSliper::END, static_cast<size_t>(to - from));
    return at != nullptr ? static_cast<const unsigned char*>(at) : to;
}
}  // namespace

void SocketInSliper::add(const unsigned char* data, int length) {
    if (data == nullptr || length <= 0) return;
    std::lock_guard<std::mutex> g(lock);
    addLocked(data, static_cast<size_t>(length));
}

void SocketInSliper::addLocked(const unsigned char* data, size_t length) {
    const unsigned char* begin = data;
    const unsigned char* end = data + length;
    if (dropping) {
        // The rest of an over-long frame: dropped up to its closing END, which opens the next.
        begin = findEnd(begin, end);
        if (begin == end) return;
        dropping = false;
    }
    // A collector that is only added to (never cut) keeps at most two frames' worth.
    if (_buffer.size() - head + static_cast<size_t>(end - begin) > 2 * MAX_FRAME) reset();
    _buffer.insert(_buffer.end(), begin, end);
}

void SocketInSliper::reset() {
    _buffer.clear();
    head = 0;
    scanned = 0;
}

std::vector<unsigned char> SocketInSliper::getRaw() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<unsigned char> out(_buffer.begin() + static_cast<long>(head), _buffer.end());
    reset();
    return out;
}

std::vector<unsigned char> SocketInSliper::getChunk() {
    std::lock_guard<std::mutex> g(lock);
    return getChunkLocked();
}

bool SocketInSliper::nextChunkLocked(size_t& from, size_t& to) {
    if (head < _buffer.size() && _buffer[head] != END) {
        // Garbage before the opening END can never become part of a frame.
        const unsigned char* const data = _buffer.data();
        const unsigned char* first = findEnd(data + head, data + _buffer.size());
        if (first == data + _buffer.size()) {
            reset();  // no frame can start in these bytes
            return false;
        }
        head = static_cast<size_t>(first - data);
        scanned = head + 1;
    }
    if (head >= _buffer.size()) {
        reset();
        return false;
    }
    scanned = std::max(scanned, head + 1);
    const unsigned char* const data = _buffer.data();
    const unsigned char* second = findEnd(data + scanned, data + _buffer.size());
    if (second == data + _buffer.size()) {
        scanned = _buffer.size();
        if (scanned - head > MAX_FRAME) {
            reset();
            dropping = true;
        } else if (head > 0) {
            // The consumed bytes go in one piece, so each byte is moved at most once per frame.
            _buffer.erase(_buffer.begin(), _buffer.begin() + static_cast<long>(head));
            scanned -= head;
            head = 0;
        }
        return false;
    }
    from = head;
    to = static_cast<size_t>(second - data);
    head = to;
    scanned = head + 1;
    return true;
}

SocketInSliper::InPlace SocketInSliper::frameInPlace(const unsigned char* data, size_t size,
                                                     size_t& from, size_t& to) {
    if (data == nullptr || size == 0) return InPlace::Collected;
    std::lock_guard<std::mutex> g(lock);
    const unsigned char* const end = data + size;
    const unsigned char* body = nullptr;
    if (dropping || head >= _buffer.size()) {
        // Nothing pending (or an over-long frame being dropped): bytes before the first END can
        // never become part of a frame.
        const unsigned char* const open = findEnd(data, end);
        if (open != end) {
            body = open + 1;
            dropping = false;
        }
    } else if (head + 1 == _buffer.size() && _buffer[head] == END) {
        // The pending END opens this frame (an END right after it closes an empty chunk, which
        // holds no frame, and opens the next).
        body = data[0] == END ? data + 1 : data;
    } else {
        return InPlace::Pending;
    }
    const unsigned char* const close = body != nullptr ? findEnd(body, end) : end;
    if (close == end) {
        addLocked(data, size);
        return InPlace::Collected;
    }
    reset();
    from = static_cast<size_t>(body - data);
    to = static_cast<size_t>(close - data);
    return InPlace::Frame;
}

std::vector<unsigned char> SocketInSliper::getChunkLocked() {
    size_t from = 0, to = 0;
    if (!nextChunkLocked(from, to)) return {};
    return std::vector<unsigned char>(_buffer.begin() + static_cast<long>(from),
                                      _buffer.begin() + static_cast<long>(to));
}

std::vector<unsigned char> SocketInSliper::Sliper(const std::vector<unsigned char>& chunk) {
    return Sliper(chunk.data(), chunk.data() + chunk.size());
}

size_t SocketInSliper::unescapeInto(const unsigned char* p, const unsigned char* end,
                                    unsigned char* out, size_t room) {
    unsigned char* o = out;
    unsigned char* const last = out + room;  // decoding stops once past it
#if defined(__SSE2__)
    // 32 bytes at a time: the block is stored whole; each escape pair in it is replaced by the
    // byte it stands for and the rest of the block is stored again one byte further back. A pair
    // whose second byte opens the next block moves the next block on by one. The output has
    // SLACK bytes of room for what a block writes past `last`; the input is read at most 66
    // bytes ahead.
    const __m128i escs = _mm_set1_epi8(static_cast<char>(ESC));
    auto copy32 = [](unsigned char* to, const unsigned char* from) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16)));
    };
    while (end - p >= 96 && o <= last) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), b);
        const __m128i ea = _mm_cmpeq_epi8(a, escs), eb = _mm_cmpeq_epi8(b, escs);
        // Most blocks hold no ESC: one test for both halves first.
        if (_mm_movemask_epi8(_mm_or_si128(ea, eb)) == 0) {
            o += 32;
            p += 32;
            continue;
        }
        unsigned pairs = static_cast<unsigned>(_mm_movemask_epi8(ea)) |
                         static_cast<unsigned>(_mm_movemask_epi8(eb)) << 16;
        // Block byte j lies at o + j less one for every pair before it.
        unsigned k = 0;
        while (pairs != 0) {
            k = static_cast<unsigned>(__builtin_ctz(pairs));
            o[k] = unescaped(p[k + 1]);
            --o;
            copy32(o + k + 2, p + k + 2);
            // The byte after an ESC is the pair's second byte, never an escape of its own.
            pairs &= pairs - 1;
            if (k < 31) pairs &= ~(1u << (k + 1));
        }
        const size_t step = k == 31 ? 33 : 32;
        o += step;
        p += step;
    }
#endif
    while (p < end && o <= last) {
        const void* found = std::memchr(p, ESC, static_cast<size_t>(end - p));
        const unsigned char* esc = found ? static_cast<const unsigned char*>(found) : end;
        const size_t run = std::min(static_cast<size_t>(esc - p), room + 1 - (o - out));
        std::memcpy(o, p, run);
        o += run;
        if (esc == end || o > last) break;
        if (esc + 1 >= end) break;  // a lone ESC at the end is dropped
        *o++ = unescaped(esc[1]);
        p = esc + 2;
    }
    const size_t count = static_cast<size_t>(o - out);
    return count > room ? room + 1 : count;
}

std::vector<unsigned char> SocketInSliper::Sliper(const unsigned char* begin,
                                                  const unsigned char* end) {
    std::vector<unsigned char> out;
    const size_t size = static_cast<size_t>(end - begin);
    if (begin == nullptr || size < 2 || begin[0] != END) return out;
    // The frame is never longer than the chunk after its END.
    out.resize(size - 1 + SLACK);
    out.resize(unescapeInto(begin + 1, end, out.data(), size - 1));
    return out;
}

std::vector<unsigned char> SocketInSliper::get() {
    std::lock_guard<std::mutex> g(lock);
    // Each chunk is decoded where it lies in the collector, without a copy of it first.
    size_t from = 0, to = 0;
    while (nextChunkLocked(from, to)) {
        std::vector<unsigned char> frame = Sliper(_buffer.data() + from, _buffer.data() + to);
        if (!frame.empty()) return frame;
    }
    return {};
}
