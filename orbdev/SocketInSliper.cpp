#include "SocketInSliper.h"

#include <algorithm>

void SocketInSliper::add(unsigned char* data, int length) {
    if (data == nullptr || length <= 0) return;
    std::lock_guard<std::mutex> g(lock);
    const unsigned char* begin = data;
    const unsigned char* end = data + length;
    if (dropping) {
        // The rest of an over-long frame: dropped up to its closing END, which opens the next.
        begin = std::find(begin, end, END);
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

std::vector<unsigned char> SocketInSliper::getChunkLocked() {
    if (head < _buffer.size() && _buffer[head] != END) {
        // Garbage before the opening END can never become part of a frame.
        auto first = std::find(_buffer.begin() + static_cast<long>(head), _buffer.end(), END);
        if (first == _buffer.end()) {
            reset();  // no frame can start in these bytes
            return {};
        }
        head = static_cast<size_t>(first - _buffer.begin());
        scanned = head + 1;
    }
    if (head >= _buffer.size()) {
        reset();
        return {};
    }
    scanned = std::max(scanned, head + 1);
    auto second = std::find(_buffer.begin() + static_cast<long>(scanned), _buffer.end(), END);
    if (second == _buffer.end()) {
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
        return {};
    }
    std::vector<unsigned char> chunk(_buffer.begin() + static_cast<long>(head), second);
    head = static_cast<size_t>(second - _buffer.begin());
    scanned = head + 1;
    return chunk;
}

std::vector<unsigned char> SocketInSliper::Sliper(const std::vector<unsigned char>& chunk) {
    std::vector<unsigned char> out;
    if (chunk.size() < 2 || chunk[0] != END) return out;
    out.reserve(chunk.size() - 1);
    for (size_t i = 1; i < chunk.size(); ++i) {
        unsigned char b = chunk[i];
        if (b != ESC) {
            out.push_back(b);
            continue;
        }
        if (i + 1 >= chunk.size()) break;  // a lone ESC at the end is dropped
        unsigned char e = chunk[++i];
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
    }
    return out;
}

std::vector<unsigned char> SocketInSliper::get() {
    std::lock_guard<std::mutex> g(lock);
    for (;;) {
        std::vector<unsigned char> chunk = getChunkLocked();
        if (chunk.empty()) return {};
        std::vector<unsigned char> frame = Sliper(chunk);
        if (!frame.empty()) return frame;
    }
}
