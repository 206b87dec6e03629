/*
 * Serves simulated HID devices to host processes over a Unix SOCK_SEQPACKET socket, one packet per
 * message. A new connection's first packet decides its use: Enumerate gets the device list and is
 * closed, Open ties it to one attached device under a new token for requests, and Input adds a
 * second connection for that token on which reports are pushed. Slots hold attached devices by bus
 * path, handles the open sessions by token; both change only on the loop thread, reached through
 * call or post. Queued reports pass the device's fault stage, get ordered due times and leave
 * through pump.
 */
#include "sim/HidServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "../wire/HidWire.h"
#include "HidServerCore.h"

namespace sim {

namespace {

// Copies a device's identity into the wire record, with its bus path, for the Enumerate and Opened
// answers.
wire::DeviceRecord recordOf(const std::string& path, const HidIdentity& id) {
    wire::DeviceRecord r;
    r.path = path;
    r.vendorId = id.vendorId;
    r.productId = id.productId;
    r.releaseNumber = id.releaseNumber;
    r.usagePage = id.usagePage;
    r.usage = id.usage;
    r.interfaceNumber = id.interfaceNumber;
    r.serialNumber = id.serialNumber;
    r.manufacturer = id.manufacturer;
    r.product = id.product;
    return r;
}

void sendPacket(int fd, const Bytes& packet) {
    // Answers go to a client that is waiting for them, so the socket has room; a vanished
    // client shows up as a hang-up on its next poll.
    while (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// The value travels as its 32-bit two's-complement pattern: -1 is sent as 0xFFFFFFFF.
wire::Writer result(std::int32_t value) {
    wire::Writer w(wire::Result);
    w.u32(static_cast<std::uint32_t>(value));
    return w;
}

}  // namespace

HidServerCore::HidServerCore(EventLoop& loop, std::string socketPath)
    : loop_(loop), socketPath_(std::move(socketPath)) {}

HidServerCore::~HidServerCore() = default;

void HidServerCore::start() {
    // Without a path a private folder is made from the mkdtemp pattern with hid.sock in it;
    // shutdown removes that folder again.
    if (socketPath_.empty()) {
        char folder[] = "/tmp/tessera-sim-XXXXXX";
        if (!::mkdtemp(folder)) throw std::system_error(errno, std::generic_category(), "mkdtemp");
        ownedFolder_ = folder;
        socketPath_ = ownedFolder_ + "/hid.sock";
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit in sun_path with its terminating zero, which strcpy writes.
    if (socketPath_.size() >= sizeof addr.sun_path)
        throw std::invalid_argument("socket path too long");
    std::strcpy(addr.sun_path, socketPath_.c_str());
    ::unlink(socketPath_.c_str());
    // SEQPACKET keeps message boundaries: each recv below returns one whole packet, read into a
    // buffer of wire::kMaxPacket.
    listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        int e = errno;
        ::close(listenFd_);
        listenFd_ = -1;
        throw std::system_error(e, std::generic_category(), "bind " + socketPath_);
    }
    // The watch is set on the loop thread, since watches_ is not locked.
    loop_.call([this] { loop_.watch(listenFd_, POLLIN, [this](short) { onAccept(); }); });
}

void HidServerCore::shutdown() {
    // A second call does nothing, since listenFd_ is -1 after the first.
    if (listenFd_ < 0) return;
    try {
        loop_.call([this] {
            while (!slots_.empty()) detachNow(slots_.front().path);
            for (auto& [token, h] : handles_) {  // handles of devices already gone
                (void)token;
                dropConnection(h.requests);
                dropConnection(h.input);
            }
            handles_.clear();
            // Connections that never sent their first packet.
            for (int fd : fresh_) dropConnection(fd);
            fresh_.clear();
            loop_.unwatch(listenFd_);
        });
    } catch (const std::exception&) {
        // The loop has stopped already; nothing runs on it any more.
    }
    ::close(listenFd_);
    listenFd_ = -1;
    ::unlink(socketPath_.c_str());
    if (!ownedFolder_.empty()) ::rmdir(ownedFolder_.c_str());
}

std::string HidServerCore::attach(std::shared_ptr<HidDevice> device) {
    if (!device) throw std::invalid_argument("no device");
    return loop_.call([&] {
        // Runs on the loop thread; a device on the bus already is refused.
        if (device->attached()) throw std::logic_error("device is attached already");
        char path[32];
        // Bus path from a fixed 1, the next address cut to 16 bits and the interface number:
        // address 5 with interface 2 gives 0001:0005:02.
        std::snprintf(path, sizeof path, "%04x:%04x:%02x", 1u, nextAddress_++ & 0xFFFFu,
                      static_cast<unsigned>(device->identity().interfaceNumber) & 0xFFu);
        slots_.push_back({path, device, 0});
        device->bind(weak_from_this(), path);
        return std::string(path);
    });
}

bool HidServerCore::detach(const std::string& path) {
    if (loop_.inLoopThread()) {
        // Deferred: the caller may be a device handler in the middle of a request.
        bool known = slotByPath(path) != nullptr;
        loop_.post([self = shared_from_this(), path] { self->detachNow(path); });
        return known;
    }
    try {
        // From another thread the detach is done at once through call; if the loop cannot run it,
        // the device counts as not found.
        return loop_.call([&] { return detachNow(path); });
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::shared_ptr<HidDevice>> HidServerCore::devices() {
    return loop_.call([&] {
        std::vector<std::shared_ptr<HidDevice>> out;
        for (auto& s : slots_) out.push_back(s.device);
        return out;
    });
}

void HidServerCore::queueInput(HidDevice* device, Bytes report, Millis delay) {
    // The device is held weakly in the task, so a device destroyed before it runs just loses the
    // report.
    std::weak_ptr<HidDevice> weak = device->weak_from_this();
    loop_.post([self = shared_from_this(), weak, report = std::move(report), delay]() mutable {
        auto dev = weak.lock();
        Slot* slot = dev ? self->slotByDevice(dev.get()) : nullptr;
        if (!slot || !slot->handle) return;  // unplugged or closed meanwhile: the report is lost
        std::uint64_t token = slot->handle;
        Handle& h = self->handles_.at(token);
        auto now = Clock::now();
        // The fault stage turns the report into entries, each with data, an extra delay and an
        // unplug mark; entries with no data are skipped.
        for (auto& e : dev->faults().process(std::move(report))) {
            if (e.data.empty()) continue;
            auto due = now + delay + e.delay;
            // Due times never go backwards, so reports leave in the order queued: one due at +50
            // ms queued after one due at +80 ms also leaves at +80 ms.
            if (due < h.lastDue) due = h.lastDue;
            h.lastDue = due;
            h.out.push_back({due, std::move(e.data), e.unplugAfterThis});
        }
        self->pump(token);
    });
}

HidServerCore::Slot* HidServerCore::slotByPath(const std::string& path) {
    for (auto& s : slots_)
        if (s.path == path) return &s;
    return nullptr;
}

HidServerCore::Slot* HidServerCore::slotByDevice(const HidDevice* device) {
    for (auto& s : slots_)
        if (s.device.get() == device) return &s;
    return nullptr;
}

// The watch goes before the close, so a later connection that gets the same descriptor number is
// not matched to the old handler.
void HidServerCore::dropConnection(int fd) {
    if (fd < 0) return;
    loop_.unwatch(fd);
    ::close(fd);
}

void HidServerCore::onAccept() {
    for (;;) {
        // Accepts until none is waiting; each connection stays in fresh_ until its first packet
        // says what it is for.
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        fresh_.insert(fd);
        loop_.watch(fd, POLLIN, [this, fd](short) { onFirstPacket(fd); });
    }
}

void HidServerCore::onFirstPacket(int fd) {
    Bytes packet(wire::kMaxPacket);
    ssize_t n = ::recv(fd, packet.data(), packet.size(), 0);
    // Nothing to read yet: the connection stays fresh and watched.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    fresh_.erase(fd);
    if (n <= 0) {
        dropConnection(fd);
        return;
    }
    wire::Reader r(packet.data(), static_cast<std::size_t>(n));
    switch (r.u8()) {
        case wire::Enumerate: {
            wire::Writer w(wire::DeviceList);
            w.u16(static_cast<std::uint16_t>(slots_.size()));
            for (auto& s : slots_) w.record(recordOf(s.path, s.device->identity()));
            sendPacket(fd, w.bytes());
            break;  // the list stays readable after the close below
        }
        case wire::Open: {
            std::string path = r.str();
            Slot* slot = r.ok() ? slotByPath(path) : nullptr;
            // One session per device: a second Open while one is open is told the device is busy.
            if (!slot || slot->handle) {
                sendPacket(fd, wire::Writer(wire::Failed)
                                   .str(slot ? "device is busy" : "no such device")
                                   .bytes());
                break;
            }
            // A slot handle of 0 means not open, as the checks here and in queueInput read it.
            std::uint64_t token = nextToken_++;
            Handle& h = handles_[token];
            h.path = path;
            h.requests = fd;
            slot->handle = token;
            sendPacket(fd, wire::Writer(wire::Opened)
                               .u64(token)
                               .record(recordOf(path, slot->device->identity()))
                               .bytes());
            // The connection now belongs to the handle and carries its requests, so it is not
            // dropped below.
            loop_.watch(fd, POLLIN, [this, token](short) { onRequest(token); });
            return;
        }
        case wire::Input: {
            std::uint64_t token = r.u64();
            auto it = handles_.find(token);
            // An unknown token, a short packet or a second input connection for the same handle is
            // dropped.
            if (!r.ok() || it == handles_.end() || it->second.input >= 0) break;
            Handle& h = it->second;
            h.input = fd;
            loop_.watch(fd, POLLIN, [this, token](short revents) {
                // The host never sends on this connection: readable means it went away.
                if (revents & POLLOUT) pump(token);
                if (revents & (POLLIN | POLLHUP | POLLERR)) closeHandle(token);
            });
            // Open before the host hears so: once hid_open_path returns, reports reach it.
            if (Slot* slot = slotByPath(h.path)) {
                auto device = slot->device;
                device->setOpen(true);
                device->onHostOpened();
            }
            // The host gets its result, then reports queued since the Open go out.
            sendPacket(fd, result(0).bytes());
            pump(token);
            return;
        }
        default:
            break;
    }
    dropConnection(fd);
}

void HidServerCore::onRequest(std::uint64_t token) {
    auto it = handles_.find(token);
    if (it == handles_.end()) return;
    Handle& h = it->second;
    Bytes packet(wire::kMaxPacket);
    ssize_t n = ::recv(h.requests, packet.data(), packet.size(), 0);
    // A read with nothing there leaves the handle as it is; end of stream, an error or a device
    // unplugged meanwhile closes it.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    Slot* slot = slotByPath(h.path);
    if (n <= 0 || !slot) {
        closeHandle(token);
        return;
    }
    packet.resize(static_cast<std::size_t>(n));
    auto device = slot->device;
    wire::Reader r(packet.data(), packet.size());
    std::uint8_t op = r.u8();
    // body is everything after the operation byte; the two get operations instead read the report
    // id and the most bytes wanted from r.
    Bytes body(r.rest(), r.rest() + r.remaining());
    switch (op) {
        case wire::Write: {
            // A device set to fail writes answers -1 without logging or seeing the report.
            if (device->writesFail()) {
                sendPacket(h.requests, result(-1).bytes());
                break;
            }
            device->hostLog().add(HostLog::Kind::OutputReport, body);
            device->onOutputReport(body);
            sendPacket(h.requests, result(static_cast<std::int32_t>(body.size())).bytes());
            break;
        }
        case wire::SetFeature: {
            device->hostLog().add(HostLog::Kind::SetFeature, body);
            sendPacket(h.requests, result(device->onSetFeature(body)).bytes());
            break;
        }
        case wire::GetFeature:
        case wire::GetInput: {
            std::uint8_t id = r.u8();
            std::size_t maxLength = r.u32();
            Bytes out;
            int rc = -1;
            if (op == wire::GetFeature) {
                device->hostLog().add(HostLog::Kind::GetFeature, {id});
                rc = device->onGetFeature(id, maxLength, out);
            } else {
                device->hostLog().add(HostLog::Kind::GetInputReport, {id});
                rc = device->onGetInputReport(id, maxLength, out);
            }
            // Answers longer than the host asked for are cut; a negative rc sends -1 with no data.
            if (out.size() > maxLength) out.resize(maxLength);
            auto w = result(rc < 0 ? -1 : static_cast<std::int32_t>(out.size()));
            if (rc >= 0) w.raw(out.data(), out.size());
            sendPacket(h.requests, w.bytes());
            break;
        }
        default:
            sendPacket(h.requests, result(-1).bytes());
            break;
    }
}

// The device hears of the close first and the host last, so that whoever sees a failed call
// also sees the device's state after it.
void HidServerCore::closeHandle(std::uint64_t token) {
    auto it = handles_.find(token);
    if (it == handles_.end()) return;
    // The handle is taken out of the map before the device is told, so anything the device does in
    // onHostClosed finds it gone.
    Handle h = std::move(it->second);
    handles_.erase(it);
    Slot* slot = slotByPath(h.path);
    if (slot && slot->handle == token) {
        slot->handle = 0;
        auto device = slot->device;
        // onHostClosed only follows an onHostOpened, which comes with the input connection.
        if (h.input >= 0) device->onHostClosed();
        device->setOpen(false);
    }
    releaseHandle(h);
}

// Closes both connections, skipping those still -1, and cancels a pending pump timer.
void HidServerCore::releaseHandle(Handle& h) {
    dropConnection(h.requests);
    dropConnection(h.input);
    if (h.timer) loop_.cancel(h.timer);
}

void HidServerCore::pump(std::uint64_t token) {
    auto it = handles_.find(token);
    if (it == handles_.end() || it->second.input < 0) return;
    Handle& h = it->second;
    // Reports go strictly in order; a report not yet due ends the loop and schedules one timer for
    // it, replacing an earlier one.
    while (!h.out.empty()) {
        Pending& p = h.out.front();
        auto now = Clock::now();
        if (p.due > now) {
            if (h.timer) loop_.cancel(h.timer);
            std::weak_ptr<HidServerCore> weak = weak_from_this();
            // The timer holds the core weakly, so it does nothing once the core is gone.
            h.timer = loop_.after(std::chrono::ceil<Millis>(p.due - now), [weak, token] {
                if (auto self = weak.lock()) self->pump(token);
            });
            loop_.setEvents(h.input, POLLIN);
            return;
        }
        ssize_t n = ::send(h.input, p.data.data(), p.data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            loop_.setEvents(h.input, POLLIN | POLLOUT);  // the host is not reading: wait
            return;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Any other send error ends the session; h is gone after closeHandle, hence the
            // immediate return.
            closeHandle(token);
            return;
        }
        bool unplug = p.unplugAfter;
        h.out.pop_front();
        if (unplug) {
            // The unplug comes after this report is sent; detachNow destroys the handle, so
            // nothing more is read from h.
            detachNow(h.path);
            return;
        }
    }
    // Queue empty: stop waiting for room and watch only for the host going away.
    loop_.setEvents(h.input, POLLIN);
}

bool HidServerCore::detachNow(const std::string& path) {
    Slot* slot = slotByPath(path);
    // Removes the slot before ending its session, so onHostClosed and unbind no longer find the
    // device on the bus.
    if (!slot) return false;
    auto device = slot->device;
    std::uint64_t token = slot->handle;
    // slot points into slots_, so its index is its distance from data().
    slots_.erase(slots_.begin() + (slot - slots_.data()));
    auto it = handles_.find(token);
    if (it == handles_.end()) {
        device->unbind();
        return true;
    }
    Handle h = std::move(it->second);
    handles_.erase(it);
    if (h.input >= 0) device->onHostClosed();
    device->unbind();
    releaseHandle(h);
    return true;
}

// The socket is bound here, so a bad path or a failed bind throws from the constructor.
HidServer::HidServer(EventLoop& loop, std::string socketPath)
    : core_(std::make_shared<HidServerCore>(loop, std::move(socketPath))) {
    core_->start();
}

HidServer::~HidServer() {
    // Detaches every device and closes every connection before the socket file is removed.
    core_->shutdown();
}

const std::string& HidServer::socketPath() const {
    return core_->socketPath();
}
std::string HidServer::attach(std::shared_ptr<HidDevice> device) {
    return core_->attach(device);
}
bool HidServer::detach(const std::string& path) {
    return core_->detach(path);
}
std::vector<std::shared_ptr<HidDevice>> HidServer::devices() const {
    return core_->devices();
}

}  // namespace sim
