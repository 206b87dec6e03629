#include "SocketInSliper.h"

#include <algorithm>
#include <cstring>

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

std::vector<unsigned char> SocketInSliper::getChunkLocked() {
    size_t from = 0, to = 0;
    if (!nextChunkLocked(from, to)) return {};
    return std::vector<unsigned char>(_buffer.begin() + static_cast<long>(from),
                                      _buffer.begin() + static_cast<long>(to));
}

std::vector<unsigned char> SocketInSliper::Sliper(const std::vector<unsigned char>& chunk) {
    return Sliper(chunk.data(), chunk.data() + chunk.size());
}

std::vector<unsigned char> SocketInSliper::Sliper(const unsigned char* begin,
                                                  const unsigned char* end) {
    std::vector<unsigned char> out;
    const size_t size = static_cast<size_t>(end - begin);
    if (begin == nullptr || size < 2 || begin[0] != END) return out;
    out.reserve(size - 1);
    // Runs between escapes are copied whole; each ESC and the byte after it give one byte.
    const unsigned char* p = begin + 1;
    while (p < end) {
        const void* found = std::memchr(p, ESC, static_cast<size_t>(end - p));
        const unsigned char* esc = found ? static_cast<const unsigned char*>(found) : end;
        out.insert(out.end(), p, esc);
        if (esc + 1 >= end) break;  // the end, or a lone ESC at the end (dropped)
        const unsigned char e = esc[1];
        switch (e) {
            case 0xDC:
                out.push_back(0xC0);
                break;
            case 0xDD:
                out.push_back(0xDB);
                break;
            case 0xDE:
                out.push_back(0x11);
                break;
            case 0xDF:
                out.push_back(0x13);
                break;
            default:
                out.push_back(e);
                break;
        }
        p = esc + 2;
    }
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
