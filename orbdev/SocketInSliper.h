#pragma once
// Thread-safe byte collector that also cuts the collected stream into SLIP frames
// (END = 0xC0 opens and closes a frame, ESC = 0xDB escapes).
//
// Cutting is linear in the bytes received: the search for a frame's closing END goes on where the
// previous search stopped, and consumed bytes are dropped in bulk. A frame whose bytes pass
// MAX_FRAME without a closing END cannot hold a valid message: its bytes are dropped, and so is
// everything up to the next END, where cutting picks up again.
#include <cstddef>
#include <mutex>
#include <vector>

class SocketInSliper {
  public:
    static constexpr unsigned char END = 0xC0;
    static constexpr unsigned char ESC = 0xDB;
    // The largest message the readers send (as the packet links carry it: a start packet, 65535
    // continuation packets and an end packet of 64 bytes).
    static constexpr size_t MAX_MESSAGE = 59 + 65535 * 61 + 61;
    // A frame of the largest message on the line: its 5-byte header and payload, every byte
    // escaped, after the opening END.
    static constexpr size_t MAX_FRAME = 1 + 2 * (5 + MAX_MESSAGE);

    void add(const unsigned char* data, int length);
    // The bytes collected and not yet cut, which are dropped from the collector.
    std::vector<unsigned char> getRaw();
    // The next chunk from one END up to (not including) the next END, or an empty vector when
    // no complete chunk is buffered yet. The closing END stays as the next chunk's opener.
    std::vector<unsigned char> getChunk();
    // Removes the leading END of a chunk and undoes the escaping.
    static std::vector<unsigned char> Sliper(const std::vector<unsigned char>& chunk);
    // The same for the chunk [begin, end).
    static std::vector<unsigned char> Sliper(const unsigned char* begin, const unsigned char* end);
    // The next non-empty decoded frame, or an empty vector.
    std::vector<unsigned char> get();

    // Undoes the escaping of [begin, end) (no leading END) into `out`, which must have room for
    // `room` bytes and SLACK more: answers the number of bytes decoded, or room + 1 when they
    // would not fit in `room` (the bytes beyond it are then not decoded).
    static size_t unescapeInto(const unsigned char* begin, const unsigned char* end,
                               unsigned char* out, size_t room);
    static constexpr size_t SLACK = 64;
    // The byte the escape pair (ESC, e) stands for.
    static unsigned char unescaped(unsigned char e) {
        static constexpr unsigned char kPairs[4] = {0xC0, 0xDB, 0x11, 0x13};  // ESC DC ... ESC DF
        const unsigned i = static_cast<unsigned>(e) - 0xDCu;
        return i < 4 ? kPairs[i] : e;
    }

    // For bytes read from the line, handed over where they lie. When the collector holds
    // nothing but perhaps the END that opens the next frame, the first frame that ends within
    // [data, data + size) is found where it lies: Frame, with its body (after the opening END)
    // at [from, to) of data; `to` is its closing END, where the caller goes on, and the collector
    // is left empty. When no frame ends within the bytes, they are collected (as by add):
    // Collected. When the collector holds bytes of an earlier read, nothing is done: Pending
    // (the caller adds the bytes and cuts frames from the collector).
    enum class InPlace { Frame, Collected, Pending };
    InPlace frameInPlace(const unsigned char* data, size_t size, size_t& from, size_t& to);

    // Cuts the next chunk (as getChunk) and hands it to decode(begin, end) where it lies, while
    // the collector stays locked; false when no complete chunk is buffered.
    template <class Decode>
    bool withNextChunk(Decode&& decode) {
        std::lock_guard<std::mutex> g(lock);
        size_t from = 0, to = 0;
        if (!nextChunkLocked(from, to)) return false;
        decode(_buffer.data() + from, _buffer.data() + to);
        return true;
    }

  private:
    void addLocked(const unsigned char* data, size_t length);
    std::vector<unsigned char> getChunkLocked();
    // Finds the next chunk: true with it at [from, to) of _buffer, where it stays until the next
    // search.
    bool nextChunkLocked(size_t& from, size_t& to);
    void reset();

    std::mutex lock;
    std::vector<unsigned char> _buffer;  // bytes before `head` are consumed
    size_t head = 0;                     // the pending bytes begin here
    size_t scanned = 0;                  // the bytes before this hold no END after the one at head
    bool dropping = false;  // an over-long frame is being dropped up to its closing END
};
