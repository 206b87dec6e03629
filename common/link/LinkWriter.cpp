/*
 * Each write holds the writing mutex throughout and repeats send() or write() until every byte is
 * out. When the descriptor is full, it waits in poll() on the descriptor and on an eventfd.
 * interrupt() sets the flag and makes the eventfd readable under stateLock, then waits on writing
 * for a write in progress to end. reset() empties the eventfd and clears the flag while holding
 * both locks.
 */
#include "LinkWriter.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

LinkWriter::LinkWriter(bool isSocket)
    : isSocket(isSocket), wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LinkWriter::~LinkWriter() {
    if (wakeFd >= 0) ::close(wakeFd);
}

LinkWriter::Result LinkWriter::write(int fd, const unsigned char* data, size_t length,
                                     Deadline deadline) {
    std::lock_guard<std::mutex> one(writing);
    {
        std::lock_guard<std::mutex> g(stateLock);
        if (interrupted || wakeFd < 0) return Interrupted;
    }
    if (fd < 0 || (data == nullptr && length > 0)) return Failed;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = isSocket ? ::send(fd, data + done, length - done, MSG_NOSIGNAL)
                                   : ::write(fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return Failed;
        // No room: wait for some, for the close, or for the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remaining time is truncated to milliseconds, so 0.8 ms left becomes 0 and the write
        // reports TimedOut.
        if (left.count() <= 0) return TimedOut;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return Failed;
        // The eventfd is checked before the descriptor's error bits, so a write ended by a close
        // reports Interrupted even if the descriptor failed too.
        if (fds[1].revents & POLLIN) return Interrupted;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return Failed;
    }
    return Written;
}

void LinkWriter::interrupt() {
    {
        std::lock_guard<std::mutex> g(stateLock);
        if (!interrupted && wakeFd >= 0) {
            const uint64_t one = 1;
            (void)!::write(wakeFd, &one, sizeof one);
        }
        interrupted = true;
    }
    // Taken only after stateLock is released, because a write holding writing still needs
    // stateLock for its first check.
    std::lock_guard<std::mutex> wait(writing);  // a write in progress has ended
}

void LinkWriter::reset() {
    std::lock_guard<std::mutex> one(writing);
    std::lock_guard<std::mutex> g(stateLock);
    uint64_t count = 0;
    // The eventfd is not a semaphore, so one read takes the whole count and leaves it unreadable;
    // since it is non-blocking, the read returns at once when it is already empty.
    if (wakeFd >= 0) (void)!::read(wakeFd, &count, sizeof count);
    interrupted = false;
}
