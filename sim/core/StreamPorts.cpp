/*
 * Puts a stream device on a line a host can open: a loopback TCP listener whose accepted
 * connection becomes the line, or a pseudo-terminal whose master side is the line and whose slave
 * path the host opens. StreamPortCore owns the line on the event loop thread. queue() posts
 * packets there, runs them through the device's faults and keeps them in a deque ordered by due
 * time. pump() writes them without blocking and hangs up after a packet marked to unplug, while
 * onReadable() hands the host's bytes to the device. Work posted from other threads holds a shared
 * pointer to the core, timers hold a weak one, and shutdown() runs synchronously on the loop.
 */
#include "sim/StreamPorts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "StreamPortCore.h"

namespace sim {

StreamPortCore::StreamPortCore(EventLoop& loop, std::shared_ptr<StreamDevice> device, bool socket)
    : loop_(loop), device_(std::move(device)), socket_(socket) {
    // Every method dereferences device_ without a check, so a null device is refused here.
    if (!device_) throw std::invalid_argument("no device");
}

StreamPortCore::~StreamPortCore() = default;

bool StreamPortCore::hasLine() const {
    return line_ >= 0;
}

void StreamPortCore::queue(Bytes packet, Millis delay, bool withFaults) {
    loop_.post(
        [self = shared_from_this(), packet = std::move(packet), delay, withFaults]() mutable {
            // A packet queued while no line is up is dropped; it is not kept for the next host.
            if (self->line_ < 0) return;
            std::deque<FaultInjector::Emission> emissions;
            if (withFaults)
                emissions = self->device_->faults().process(std::move(packet));
            else
                emissions.push_back({std::move(packet)});
            auto now = Clock::now();
            for (auto& e : emissions) {
                // Empty emissions are skipped, together with any unplug mark they carry.
                if (e.data.empty()) continue;
                auto due = now + delay + e.delay;
                // Clamping to lastDue_ keeps the deque sorted by due time, so pump() only looks at
                // its front. If the previous packet is due at now+50 ms and this one at now+10 ms,
                // this one becomes due at now+50 ms.
                if (due < self->lastDue_) due = self->lastDue_;
                self->lastDue_ = due;
                self->out_.push_back({due, std::move(e.data), 0, e.unplugAfterThis});
            }
            self->pump();
        });
}

void StreamPortCore::hangUp() {
    loop_.post([self = shared_from_this()] { self->closeLine(); });
}

void StreamPortCore::shutdown() {
    try {
        // The owning port still holds core_ while this runs, so capturing this needs no shared
        // pointer.
        loop_.call([this] {
            closeLine();
            if (extraFd >= 0) {
                loop_.unwatch(extraFd);
                ::close(extraFd);
                extraFd = -1;
            }
        });
    } catch (const std::exception&) {
        // The loop has stopped: nothing runs on it any more.
    }
}

void StreamPortCore::setLine(int fd) {
    // A second accepted connection replaces the first, and the device sees a disconnect before the
    // new connect.
    closeLine();
    line_ = fd;
    device_->bind(weak_from_this());
    loop_.watch(fd, POLLIN, [this](short revents) { onReadable(revents); });
    device_->setConnected(true);
    device_->onHostConnected();
}

void StreamPortCore::closeLine() {
    if (line_ < 0) return;
    loop_.unwatch(line_);
    ::close(line_);
    line_ = -1;
    // Pending output belongs to the old host and is discarded. lastDue_ is kept.
    out_.clear();
    // The timer is cancelled so that a delayed send or drain poll does not fire later.
    if (timer_) loop_.cancel(timer_);
    timer_ = 0;
    drainSince_ = Clock::time_point{};
    emptySeen_ = 0;
    device_->setConnected(false);
    device_->onHostDisconnected();
}

bool StreamPortCore::hostTookEverything() {
    // A cable pulled after the last byte left the reader: the host's port has received it. A
    // pseudo-terminal, though, discards what its reader has not read yet when its far end
    // hangs up, so the hang-up waits (at most kDrainLimit) until the host has read the line
    // empty, seen so for kDrainQuiet (bytes may still be on their way into the input queue: the
    // kernel moves them there from a thread of its own, late on a loaded machine).
    if (socket_ || extraFd < 0) return true;
    const auto now = Clock::now();
    if (drainSince_ == Clock::time_point{}) drainSince_ = now;
    int queued = 0;
    // A failed ioctl counts as an empty queue.
    if (::ioctl(extraFd, FIONREAD, &queued) != 0) queued = 0;
    emptySeen_ = queued == 0 ? emptySeen_ + 1 : 0;
    // With kDrainPoll 2 ms and kDrainQuiet 20 ms, 10 polls in a row must see an empty queue, and
    // any non-zero reading restarts the count. kDrainLimit ends the wait after 2 s regardless.
    if (emptySeen_ * kDrainPoll >= kDrainQuiet || now - drainSince_ >= kDrainLimit) {
        drainSince_ = Clock::time_point{};
        emptySeen_ = 0;
        return true;
    }
    return false;
}

void StreamPortCore::onReadable(short revents) {
    // POLLOUT is only requested after a write would block, so writing resumes here.
    if (revents & POLLOUT) pump();
    // The check on line_ is needed because pump() may have closed the line.
    if (line_ < 0 || !(revents & (POLLIN | POLLHUP | POLLERR))) return;
    Bytes buffer(8192);
    ssize_t n = ::read(line_, buffer.data(), buffer.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // Zero means the host closed its end; any other error also drops the line.
    if (n <= 0) {
        closeLine();
        return;
    }
    buffer.resize(static_cast<std::size_t>(n));
    device_->hostLog().add(HostLog::Kind::StreamBytes, buffer);
    device_->onHostBytes(buffer);
}

void StreamPortCore::pump() {
    while (line_ >= 0 && !out_.empty()) {
        Pending& p = out_.front();
        auto now = Clock::now();
        if (p.due > now) {
            if (timer_) loop_.cancel(timer_);
            std::weak_ptr<StreamPortCore> weak = weak_from_this();
            // The delay is rounded up so the timer never fires before the packet is due. The weak
            // pointer lets the core die while the timer is pending.
            timer_ = loop_.after(std::chrono::ceil<Millis>(p.due - now), [weak] {
                if (auto self = weak.lock()) self->pump();
            });
            loop_.setEvents(line_, POLLIN);
            return;
        }
        const std::uint8_t* data = p.data.data() + p.sent;
        std::size_t left = p.data.size() - p.sent;
        if (left > 0) {
            // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. The pty
            // master was made non-blocking at construction.
            ssize_t n = socket_ ? ::send(line_, data, left, MSG_DONTWAIT | MSG_NOSIGNAL)
                                : ::write(line_, data, left);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The kernel buffer is full, so the code waits for POLLOUT and onReadable()
                // resumes the write.
                loop_.setEvents(line_, POLLIN | POLLOUT);
                return;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                closeLine();
                return;
            }
            p.sent += static_cast<std::size_t>(n);
            // After a partial write, the rest is tried again at once.
            if (p.sent < p.data.size()) continue;
        }
        bool unplug = p.unplugAfter;
        // The packet stays at the front until the drain check passes, so the next poll retries
        // exactly this step.
        if (unplug && !hostTookEverything()) {
            // Not yet: look again shortly.
            if (timer_) loop_.cancel(timer_);
            std::weak_ptr<StreamPortCore> weak = weak_from_this();
            timer_ = loop_.after(kDrainPoll, [weak] {
                if (auto self = weak.lock()) self->pump();
            });
            loop_.setEvents(line_, POLLIN);
            return;
        }
        out_.pop_front();
        if (unplug) {
            closeLine();
            return;
        }
    }
    // Dropping POLLOUT once nothing is left to write avoids repeated wake-ups on a writable line.
    if (line_ >= 0) loop_.setEvents(line_, POLLIN);
}

// --- TCP ---

TcpPort::TcpPort(EventLoop& loop, std::shared_ptr<StreamDevice> device, std::uint16_t port)
    : core_(std::make_shared<StreamPortCore>(loop, std::move(device), true)) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // getsockname reads back the bound port, so asking for port 0 yields a port the kernel chose.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int e = errno;
        ::close(fd);
        throw std::system_error(e, std::generic_category(), "listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    core_->extraFd = fd;
    StreamPortCore* core = core_.get();
    loop.call([core, fd] {
        core->loop().watch(fd, POLLIN, [core, fd](short) {
            // A failed accept is ignored; the next readable event tries again.
            int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0) return;
            int on = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            core->setLine(c);
        });
    });
}

TcpPort::~TcpPort() {
    core_->shutdown();
}

std::string TcpPort::address() const {
    return "tcp://127.0.0.1:" + std::to_string(port_);
}

// --- pseudo-terminal ---

PtyPort::PtyPort(EventLoop& loop, std::shared_ptr<StreamDevice> device)
    : core_(std::make_shared<StreamPortCore>(loop, std::move(device), false)) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "openpty");
    termios t{};
    // Raw mode passes bytes unchanged, with no echo, line editing or newline translation.
    if (::tcgetattr(slave, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    slavePath_ = name;
    core_->extraFd = slave;  // keeps the line up while the host has the port closed
    StreamPortCore* core = core_.get();
    // The master becomes the line at once, so the device counts as connected before any host opens
    // the slave path.
    loop.call([core, master] { core->setLine(master); });
}

PtyPort::~PtyPort() {
    core_->shutdown();
}

}  // namespace sim
