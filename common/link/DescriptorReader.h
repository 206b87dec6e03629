#pragma once
// Reading thread for a socket or terminal descriptor.
//
// The thread sleeps in poll() on the descriptor and on an eventfd until bytes arrive or it is
// told to stop, so an idle link costs no wake-ups, bytes are handed on as soon as they arrive,
// and stop() returns as soon as the thread has seen the wake-up and ended (it is joined). When
// the descriptor reports the end of the stream, a hang-up or an error, onLost is called once and
// the thread ends; the descriptor itself stays with its owner, who closes it after stop().
//
// onBytes may take its time: while it runs nothing more is read, so a receiver that cannot keep
// up holds the peer back (the socket's window closes, a terminal's buffer fills). A handler that
// closes the link from inside onBytes ends the thread once it returns; it can tell by
// OwnedThread::stopRequested() that it must touch nothing of the link any more.
#include <cstddef>
#include <functional>

#include "OwnedThread.h"

class DescriptorReader {
  public:
    DescriptorReader() = default;
    DescriptorReader(const DescriptorReader&) = delete;
    DescriptorReader& operator=(const DescriptorReader&) = delete;
    ~DescriptorReader();

    // zeroReadIsEnd: a read of 0 bytes means the peer has gone (sockets); on a terminal it only
    // means nothing was there. Returns false if the wake-up descriptor or the thread cannot be
    // made.
    bool start(int fd, size_t bufferSize, bool zeroReadIsEnd,
               std::function<void(unsigned char*, unsigned int)> onBytes,
               std::function<void()> onLost);
    // Wakes the thread and joins it (lets it go from the thread itself).
    void stop();
    bool running() const { return thread.running(); }

  private:
    OwnedThread thread;
};
