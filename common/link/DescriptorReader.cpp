/*
 * Runs readLoop on an OwnedThread that sleeps in poll() on the descriptor and on a Wake eventfd. A
 * StopWake hook signals the eventfd when the owner asks the thread to stop, so the poll ends at
 * once. start() hands the Wake to the thread through a shared_ptr, so the eventfd stays open for
 * as long as the thread runs.
 */
#include "DescriptorReader.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

namespace {

// The eventfd that wakes the reading thread; it lives as long as the thread.
struct Wake {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~Wake() {
        if (fd >= 0) ::close(fd);
    }
    void signal() const {
        const uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
};

void readLoop(const Wake& wake, int fd, size_t bufferSize, bool zeroReadIsEnd,
              const std::function<void(unsigned char*, unsigned int)>& onBytes,
              const std::function<void()>& onLost) {
    // The hook is registered before the first poll; a stop requested earlier runs it at once, so
    // the eventfd is already readable and the first poll returns.
    OwnedThread::StopWake stopWake([&wake] { wake.signal(); });
    std::vector<unsigned char> buffer(bufferSize);
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake.fd, POLLIN, 0}};
    bool lost = false;
    while (!OwnedThread::stopRequested()) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            lost = true;
            break;
        }
        // A stop wins over pending bytes: once the wake-up is seen, nothing more is read or handed
        // on.
        if (OwnedThread::stopRequested() || (fds[1].revents & POLLIN)) break;
        const short ev = fds[0].revents;
        if (ev & POLLIN) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got > 0) {
                if (onBytes) onBytes(buffer.data(), static_cast<unsigned int>(got));
                continue;
            }
            // A read of 0 bytes counts as loss only when zeroReadIsEnd; a failed read counts
            // unless it was interrupted or found nothing.
            if (got == 0 ? zeroReadIsEnd : (errno != EINTR && errno != EAGAIN)) {
                lost = true;
                break;
            }
            // On a terminal, a read of 0 bytes with no hang-up or error goes back to polling; with
            // one, the check below ends the loop.
            if (got == 0 && !(ev & (POLLHUP | POLLERR))) continue;
        }
        if (ev & (POLLHUP | POLLERR | POLLNVAL)) {
            lost = true;
            break;
        }
    }
    // Skipped when the loop ended because of a stop, so closing a link is not reported as losing
    // it.
    if (lost && !OwnedThread::stopRequested() && onLost) onLost();
}

}  // namespace

DescriptorReader::~DescriptorReader() {
    stop();
}

bool DescriptorReader::start(int fd, size_t bufferSize, bool zeroReadIsEnd,
                             std::function<void(unsigned char*, unsigned int)> onBytes,
                             std::function<void()> onLost) {
    stop();
    auto wake = std::make_shared<Wake>();
    if (wake->fd < 0) return false;
    try {
        thread.start([wake, fd, bufferSize, zeroReadIsEnd, onBytes = std::move(onBytes),
                      onLost = std::move(onLost)] {
            readLoop(*wake, fd, bufferSize, zeroReadIsEnd, onBytes, onLost);
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void DescriptorReader::stop() {
    thread.stop();
}
