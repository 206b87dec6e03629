#pragma once
// Writes to a socket or terminal descriptor that never block without bound.
//
// The descriptor is non-blocking; a write waits in poll() for room, and fails when it is not done
// by its deadline (a peer or line that stopped reading, or that takes bytes only a trickle at a
// time) or when the link is being closed: interrupt() ends a write in progress at once and fails
// every later one, so a close never waits behind a write. One write at a time; interrupt()
// returns once no write is in progress any more, after which the owner may close the descriptor.
#include <chrono>
#include <cstddef>
#include <mutex>

class LinkWriter {
  public:
    enum Result { Written, TimedOut, Interrupted, Failed };

    // isSocket: writes use send() without SIGPIPE (a peer that went away fails the write).
    explicit LinkWriter(bool isSocket);
    ~LinkWriter();
    LinkWriter(const LinkWriter&) = delete;
    LinkWriter& operator=(const LinkWriter&) = delete;

    using Deadline = std::chrono::steady_clock::time_point;
    // Writes all bytes; TimedOut when they are not all written by the deadline.
    Result write(int fd, const unsigned char* data, size_t length, Deadline deadline);
    // Ends a write in progress and refuses later ones until reset(); returns when no write is in
    // progress.
    void interrupt();
    // Accepts writes again (a link that is opened anew).
    void reset();

  private:
    const bool isSocket;
    int wakeFd = -1;       // readable while the writer is interrupted
    std::mutex writing;    // held for a whole write
    std::mutex stateLock;  // guards interrupted
    bool interrupted = false;
};
