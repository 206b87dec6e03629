#pragma once
#include <cstddef>
#include <limits>
#include <string>

// A byte queue that hands out frames found between a start and a stop marker. The bytes are
// kept as they arrived (binary in a std::string). An empty start marker means a frame starts at
// the front of the queue.
//
// A frame longer than maxFrame bytes (markers not counted) is never handed out: once the bytes
// of an unfinished frame pass that length they are dropped, and so is everything up to and
// including the next stop marker, where the queue picks up again. A line that never ends thus
// cannot grow the queue without limit.
class FrameFIFO {
  public:
    FrameFIFO(std::string stop, std::string start,
              size_t maxFrame = std::numeric_limits<size_t>::max());

    void add(const std::string& data);
    // The next complete frame without its markers, or "" when none is complete (the bytes stay
    // queued). An empty frame also gives "": use nextFrame to tell the two apart.
    std::string getFrame();
    // True and the frame (possibly empty) in `frame` when one was complete.
    bool nextFrame(std::string& frame);
    size_t size() const { return fifo.size(); }
    void clear() {
        fifo.clear();
        discarding = false;
    }

  private:
    std::string fifo;
    std::string frame_start;
    std::string frame_stop;
    size_t maxFrame;
    bool discarding = false;  // inside an overlong frame: dropping bytes up to its stop marker
};
