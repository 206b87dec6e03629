/*
 * Implements the pieces every sub-command shares: signals through a self-pipe and a watcher
 * thread, a queue that carries device events from library threads to the command's thread, a
 * progress and MAC callback for configuration operations, reader selection and opening, and texts
 * for model values. On the first signal Interrupts runs the callback that EventQueue registered,
 * and that callback freezes how many queued events are still handed out. EventQueue keeps a
 * reference to its Interrupts and removes its callback in its destructor, so the queue has to go
 * before the Interrupts object. Readers takes the device list once, makes unlisted readers by
 * address, and on destruction unsubscribes and then releases each device pointer once.
 */
#include "Session.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Launch.h"

namespace cli {

using namespace TESSERA;

// ---- interrupts ----

namespace {
// The write end of the Interrupts pipe, set by its constructor and cleared by its destructor; it
// is a plain global because the signal handler has no object to reach.
int signalPipe = -1;

// Runs in signal context, so it only writes the signal number as one byte to the pipe (write is
// async-signal-safe). It restores errno, which write may change under the interrupted code. SIGINT
// and SIGTERM are nonzero, so a signal byte never equals the stop byte 0.
void onSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    ssize_t written = ::write(signalPipe, &byte, 1);
    (void)written;
    errno = saved;
}
}  // namespace

Interrupts::Interrupts() {
    // Without a pipe, no handlers are installed and no thread is started; the destructor then sees
    // pipe_[1] < 0 and does nothing.
    if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
    signalPipe = pipe_[1];
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets the command's blocking calls resume after the handler instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    thread_ = std::thread([this] { run(); });
}

// Default handlers come back first, so no later signal writes into a pipe that is about to close.
// The zero byte then makes run return, and the join waits for that before the descriptors are
// closed.
Interrupts::~Interrupts() {
    if (pipe_[1] < 0) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    const unsigned char stop = 0;
    ssize_t written = ::write(pipe_[1], &stop, 1);
    (void)written;
    if (thread_.joinable()) thread_.join();
    signalPipe = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void Interrupts::onFire(std::function<void()> wake) {
    std::lock_guard<std::mutex> guard(lock_);
    wake_ = std::move(wake);
}

void Interrupts::run() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(pipe_[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == 0) return;  // the owner stops the thread
        // The first signal sets fired_ and runs wake_. A second one, while the command is still
        // winding down, ends the process with the Interrupted exit code and runs no destructors.
        if (fired_.exchange(true)) ::_exit(static_cast<int>(Exit::Interrupted));
        // wake_ runs under lock_, so onFire blocks while a wake is running; once onFire(nullptr)
        // has returned, the old function is never called again.
        std::lock_guard<std::mutex> guard(lock_);
        if (wake_) wake_();
    }
}

// ---- events ----

EventQueue::EventQueue(Interrupts& interrupts) : interrupts_(interrupts) {
    // Runs on the signal thread. It records how many events are queued at that moment, so next
    // keeps handing out exactly those and stops after them, and it wakes any next that is waiting.
    interrupts_.onFire([this] {
        std::lock_guard<std::mutex> guard(lock_);
        interrupted_ = true;
        beforeInterrupt_ = events_.size();
        ready_.notify_all();
    });
}

EventQueue::~EventQueue() {
    // Removing the callback here, before the members are destroyed, keeps the signal thread away
    // from a queue that no longer exists.
    interrupts_.onFire(nullptr);
}

// Called on the device libraries' threads; the timestamp is taken on arrival, not when the command
// reads the event.
void EventQueue::OnEvent(EventType eventType, IData data) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(Event{eventType, std::move(data), std::chrono::system_clock::now()});
    ready_.notify_all();
}

std::optional<Event> EventQueue::next(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock_);
    // Waits for an event, an interrupt or the deadline; the predicate also covers spurious
    // wake-ups.
    ready_.wait_until(guard, deadline, [this] { return !events_.empty() || interrupted_; });
    // Example: three events are queued when Ctrl-C arrives, so beforeInterrupt_ is 3. The next
    // three calls return them without waiting, and the fourth returns none even if more events
    // came later; those were appended behind the three.
    if (interrupted_) {
        // What arrived before the interrupt is still handed out; nothing after it.
        if (beforeInterrupt_ == 0) return std::nullopt;
        --beforeInterrupt_;
    } else if (events_.empty()) {
        return std::nullopt;
    }
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
}

// ---- progress ----

Progress::Progress() : Progress(::isatty(STDERR_FILENO) == 1) {}

Progress::Progress(bool terminal) : terminal_(terminal) {}

void Progress::OnProgress(int progress) {
    // Clamped to 0..100 and printed only when the value changes, so repeated callbacks with the
    // same percentage print nothing.
    if (progress < 0) progress = 0;
    if (progress > 100) progress = 100;
    std::lock_guard<std::mutex> guard(lock_);
    if (progress == last_) return;
    last_ = progress;
    if (terminal_) {
        const int width = 40;
        // Example: 37 percent gives 37*40/100 = 14 filled cells and 26 blanks. The leading
        // carriage return redraws the bar in place on the same line.
        const int done = progress * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(done), '#').c_str(),
                     std::string(static_cast<size_t>(width - done), ' ').c_str(), progress);
    } else {
        std::fprintf(stderr, "%d%%\n", progress);
    }
    std::fflush(stderr);
}

// Guarded by the mutex so that another thread can deliver the outcome while the command reads it
// through resulted, status and data.
void Progress::OnResult(int status, std::vector<unsigned char> data) {
    std::lock_guard<std::mutex> guard(lock_);
    resulted_ = true;
    status_ = status;
    data_ = std::move(data);
}

// The key is copied under the lock and the MAC is computed outside it. With no key set the status
// stays unavailable; a key that aesCmac rejects, or a failed computation, reports an error.
IResult Progress::OnCalculateMAC(unsigned char, std::vector<unsigned char> data) {
    IResult result;
    result.Status = STATUS_CODE_UNAVAILABLE;
    std::vector<unsigned char> key;
    {
        std::lock_guard<std::mutex> guard(lock_);
        key = macKey_;
    }
    if (key.empty()) return result;
    std::vector<unsigned char> mac = aesCmac(key, data);
    if (mac.empty()) {
        result.Status = STATUS_CODE_ERROR;
        return result;
    }
    result.Status = STATUS_CODE_SUCCESS;
    result.Data = IData(mac);
    return result;
}

void Progress::setMacKey(std::vector<unsigned char> key) {
    std::lock_guard<std::mutex> guard(lock_);
    macKey_ = std::move(key);
}

std::vector<unsigned char> aesCmac(const std::vector<unsigned char>& key,
                                   const std::vector<unsigned char>& data) {
    // Only AES-128 keys are taken; any other length returns empty before OpenSSL is touched.
    if (key.size() != 16) return {};
    // Both the MAC and its context are freed by their unique_ptr on every return path below.
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "CMAC", nullptr),
                                                          &EVP_MAC_free);
    if (!mac) return {};
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()),
                                                                  &EVP_MAC_CTX_free);
    // CMAC runs over a block cipher chosen by name. The buffer is mutable because
    // OSSL_PARAM_construct_utf8_string takes a char pointer, and a size of 0 makes it use the
    // string's length.
    char cipher[] = "AES-128-CBC";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                           OSSL_PARAM_construct_end()};
    std::vector<unsigned char> out(16);
    size_t length = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1)
        return {};
    // length is what EVP_MAC_final wrote, one AES block for CMAC.
    out.resize(length);
    return out;
}

void Progress::finish() {
    std::lock_guard<std::mutex> guard(lock_);
    // A newline only when a bar was drawn, so the next output starts on its own line. Resetting
    // last_ makes a later operation print its first percentage again, even one equal to the last.
    if (terminal_ && last_ >= 0) std::fputc('\n', stderr);
    last_ = -1;
}

bool Progress::resulted() const {
    std::lock_guard<std::mutex> guard(lock_);
    return resulted_;
}

int Progress::status() const {
    std::lock_guard<std::mutex> guard(lock_);
    return status_;
}

std::vector<unsigned char> Progress::data() const {
    std::lock_guard<std::mutex> guard(lock_);
    return data_;
}

// ---- readers ----

namespace {

bool startsWith(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool allDigits(const std::string& text) {
    // At most six digits, so std::stoul in select cannot overflow; longer digit strings are
    // treated as addresses.
    if (text.empty() || text.size() > 6) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A whole file; throws Failure(Usage) when it cannot be read.
std::string fileText(const std::string& path, const char* what) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        throw Failure(Exit::Usage, std::string("cannot read the ") + what + " " + path);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    // Case-insensitive, so a file named CERT.P12 is taken as PKCS12.
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// The trust anchors are a setting of the message-schema library that the object model does not
// carry: they are set on the library libtessera loaded.
void trustCaFile(const std::string& path) {
    // The file is read first, so an unreadable file fails as a Usage error before the library is
    // looked up.
    const std::string pem = fileText(path, "CA file");
    // RTLD_NOLOAD finds the library only if it is already loaded, and never loads a copy. The
    // reference it takes is given back by the dlclose below.
    void* orbdev = dlopen("liborbdev.so.1", RTLD_NOLOAD | RTLD_LAZY);
    auto setTrusted =
        orbdev != nullptr
            ? reinterpret_cast<int (*)(const char*)>(dlsym(orbdev, "ORBX_SetTrustedCertificates"))
            : nullptr;
    auto lastError =
        orbdev != nullptr
            ? reinterpret_cast<const char* (*)()>(dlsym(orbdev, "ORBX_GetLastErrorText"))
            : nullptr;
    const int rc = setTrusted != nullptr ? setTrusted(pem.c_str()) : -1;
    // The error text is fetched only for a positive return code, and before dlclose drops the
    // reference to the library.
    const std::string why = rc > 0 && lastError != nullptr ? lastError() : "";
    if (orbdev != nullptr) dlclose(orbdev);
    // A missing library or symbol is a Failed exit; a nonzero return means the file gave no usable
    // certificate, which is a Usage error.
    if (setTrusted == nullptr)
        throw Failure(Exit::Failed, "the message-schema library takes no CA certificates");
    if (rc != 0) throw Failure(Exit::Usage, "no CA certificate in " + path + ": " + why);
}

CertificateInfo clientCertificate(const Options& options) {
    CertificateInfo cert;
    const std::string data = fileText(options.certFile, "client certificate");
    cert.Data.assign(data.begin(), data.end());
    // The format follows the file's ending: .p12 or .pfx gives PKCS12, .der gives DER, and
    // anything else is taken as PEM.
    cert.Format = endsWith(options.certFile, ".p12") || endsWith(options.certFile, ".pfx")
                      ? "PKCS12"
                  : endsWith(options.certFile, ".der") ? "DER"
                                                       : "PEM";
    if (!options.certPasswordFile.empty()) {
        cert.Password = fileText(options.certPasswordFile, "password file");
        // Trailing line ends are stripped, so a password file ending in a newline yields the
        // password itself.
        while (!cert.Password.empty() &&
               (cert.Password.back() == '\n' || cert.Password.back() == '\r'))
            cert.Password.pop_back();
    }
    return cert;
}

// Used in error messages: the quoted address, then the family and link type in parentheses.
std::string describe(IDevice* device) {
    const ConnectionInfo info = device->getConnectionInfo();
    return "\"" + info.Address + "\" (" + familyName(info.DeviceType) + ", " +
           CoreAPI::getConnectionTypeString(info.ConnectionType) + ")";
}

// Why the link to an address cannot be opened, found by trying it here: the errno text of
// connecting to a TCP address or of opening a serial line's device; "" when the command can
// reach it (the reader itself did not answer) or has no way to tell.
std::string linkReason(const std::string& address) {
    for (const char* scheme : {"tcp://", "tls://", "wss://", "ws://"}) {
        if (!startsWith(address, scheme)) continue;
        std::string where = address.substr(std::strlen(scheme));
        where = where.substr(0, where.find('/'));
        const size_t colon = where.rfind(':');
        // Without a port there is nothing to try.
        if (colon == std::string::npos) return "";
        std::string host = where.substr(0, colon);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int failed =
            ::getaddrinfo(host.c_str(), where.substr(colon + 1).c_str(), &hints, &found);
        if (failed != 0) return ::gai_strerror(failed);
        std::string reason;
        // Only the first address getaddrinfo returned is tried. A nonblocking connect with a 3 s
        // poll limits the wait, and SO_ERROR then holds the outcome; 0 means it connected, which
        // leaves reason empty.
        const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                found->ai_protocol);
        if (fd < 0) {
            reason = std::strerror(errno);
        } else {
            if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
                int error = errno;
                if (error == EINPROGRESS) {
                    pollfd p{fd, POLLOUT, 0};
                    socklen_t length = sizeof error;
                    if (::poll(&p, 1, 3000) <= 0)
                        error = ETIMEDOUT;
                    else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                        error = errno;
                }
                if (error != 0) reason = std::strerror(error);
            }
            ::close(fd);
        }
        ::freeaddrinfo(found);
        return reason;
    }
    const size_t port = address.find("PORT=");
    if (port != std::string::npos && (port == 0 || startsWith(address, "SERIAL://"))) {
        const std::string rest = address.substr(port + 5);
        const std::string path = rest.substr(0, rest.find(','));
        // O_NONBLOCK keeps open from waiting on the line, and O_NOCTTY keeps the device from
        // becoming the controlling terminal; the descriptor is closed again at once.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            // Permission denied on a device file gets a hint about the file's group.
            return std::string(std::strerror(error)) +
                   (error == EACCES ? " (is the user in the group of " + path + "?)" : "");
        }
        ::close(fd);
    }
    // Either the address has no scheme or port the command can test, or the link opened here,
    // which places the failure beyond it.
    return "";
}

}  // namespace

const char* const kNoReaderHint =
    "USB readers need the udev rule 70-tessera-readers.rules installed and a user logged in at "
    "the machine or in the group 'tessera'; readers on TCP or serial lines are named with -d "
    "ADDRESS";

Readers::Readers(const Options& options) : options_(options) {}

Readers::~Readers() {
    // Subscribers are removed before any release. The set makes sure that a pointer present in
    // both vectors is released only once.
    for (IDevice* device : subscribed_) device->unsubscribeAll(nullptr);
    std::set<IDevice*> released;
    for (auto* devices : {&others_, &list_}) {
        for (IDevice* device : *devices) {
            if (released.insert(device).second) CoreAPI::releaseDevice(device);
        }
    }
}

const std::vector<IDevice*>& Readers::list() {
    // Fetched on the first call only, so later calls and select see the same pointers, and the
    // destructor releases them.
    if (!listed_) {
        list_ = CoreAPI::getDeviceList();
        listed_ = true;
    }
    return list_;
}

IDevice* Readers::select() {
    std::string wanted = options_.device;
    const auto& devices = list();
    // With --sim, a simulated reader's name (usb0, tcp0, serial0, swipe0) stands for it.
    const SimLink& sim = SimLink::instance();
    // With --sim, a name of a simulated reader is looked up first. tcp and serial readers carry on
    // below under their address. USB and swipe readers have to be in the list, found by matching
    // each listed address against the simulator's path or serial number.
    if (const SimLink::Reader* r = sim.active() ? sim.readerNamed(wanted) : nullptr) {
        if (r->kind == "tcp" || r->kind == "serial") {
            wanted = r->where;
        } else {
            for (IDevice* device : devices)
                if (sim.readerAt(device->getConnectionInfo().Address) == r) return device;
            throw Failure(Exit::NoReader, "the simulated reader " + r->name + " is not listed");
        }
    }
    // No --device: the first listed reader.
    if (wanted.empty()) {
        if (devices.empty())
            throw Failure(Exit::NoReader, std::string("no reader found (") + kNoReaderHint + ")");
        return devices.front();
    }
    // Example: with two listed readers, --device 1 picks the second, and --device 2 fails with "2
    // listed".
    if (allDigits(wanted)) {
        const size_t index = std::stoul(wanted);
        if (index >= devices.size())
            throw Failure(Exit::NoReader, "no reader number " + wanted + ": " +
                                              std::to_string(devices.size()) + " listed");
        return devices[index];
    }
    // Next, a case-insensitive match against the listed addresses.
    for (IDevice* device : devices)
        if (strcasecmp(device->getConnectionInfo().Address.c_str(), wanted.c_str()) == 0)
            return device;

    // A reader that is not listed is reached by its address.
    TSR_DEVICE_TYPE family;
    TSR_DEVICE_CONNECTION_TYPE link;
    if (startsWith(wanted, "tcp://")) {
        family = ORB, link = TSR_TCP;
    } else if (startsWith(wanted, "tls://")) {
        family = ORB, link = TSR_TLS12;
    } else if (startsWith(wanted, "wss://") || startsWith(wanted, "ws://")) {
        family = ORB, link = TSR_WS;
    } else if (startsWith(wanted, "PORT=")) {
        family = ORB, link = TSR_SERIAL;
    } else if (startsWith(wanted, "SERIAL://")) {
        family = SWR, link = TSR_SERIAL;
    } else if (startsWith(wanted, "HID://")) {
        family = SWR, link = TSR_USB;
    } else if (!options_.family.empty() && !options_.link.empty()) {
        // Any other text is accepted only when both --family and --link are given, because those
        // two override these placeholders just below.
        family = SWR, link = TSR_USB;  // both come from the options below
    } else {
        throw Failure(Exit::Usage,
                      "bad address \"" + wanted +
                          "\": give a number or an address from 'tessera list', tcp://HOST:PORT, "
                          "tls://HOST:PORT, wss://HOST:PORT/PATH, PORT=/dev/...,BAUDRATE=..., "
                          "SERIAL://PORT=... or HID://..., or --family and --link");
    }
    // --family and --link override what the scheme chose; any family other than orb counts as SWR.
    if (!options_.family.empty()) family = options_.family == "orb" ? ORB : SWR;
    if (!options_.link.empty()) link = CoreAPI::getConnectionTypeFromString(options_.link);
    // A bad CA file fails here, before any device is made.
    if (!options_.caFile.empty()) trustCaFile(options_.caFile);
    IDevice* device = nullptr;
    if (!options_.certFile.empty()) {
        device = CoreAPI::getDevice(family, link, wanted, clientCertificate(options_));
        // With a certificate, a null device is reported as a refused certificate rather than as an
        // unreachable reader.
        if (device == nullptr)
            throw Failure(Exit::Usage, "the client certificate " + options_.certFile +
                                           " was refused (format, password or key)");
    } else {
        device = CoreAPI::getDevice(family, link, wanted);
    }
    if (device == nullptr)
        throw Failure(Exit::NoReader, "no " + familyName(family) + " reader can be reached at \"" +
                                          wanted + "\": the family has no devices here");
    // Kept so that the destructor releases it too.
    others_.push_back(device);
    return device;
}

void Readers::open(IDevice* device) {
    // open gives no reason of its own, so linkReason tries the link here to find one; HID readers
    // with no reason fall back to the setup hint.
    if (!device->getDeviceControl()->open()) {
        const std::string address = device->getConnectionInfo().Address;
        std::string reason = linkReason(address);
        if (reason.empty() && startsWith(address, "HID://")) reason = kNoReaderHint;
        throw Failure(Exit::CannotOpen, "cannot open the reader " + describe(device) +
                                            (reason.empty() ? "" : ": " + reason));
    }
}

void Readers::subscribe(IDevice* device, IEventSubscriber* subscriber) {
    device->subscribeAll(subscriber);
    // Recorded so that the destructor unsubscribes it before releasing.
    subscribed_.insert(device);
}

// ---- names ----

std::string familyName(TSR_DEVICE_TYPE type) {
    switch (type) {
        case SWR:
            return "SWR";
        case PPSWR:
            return "PPSWR";
        case CMF:
            return "CMF";
        case ORB:
            return "ORB";
    }
    // Values outside the four known families print as their number.
    return std::to_string(static_cast<int>(type));
}

std::string eventName(EventType type) {
    static const char* const names[] = {"ConnectionState",
                                        "DeviceResponse",
                                        "DeviceExtendedResponse",
                                        "DeviceNotification",
                                        "DataTransferCancelled",
                                        "CardData",
                                        "TransactionStatus",
                                        "DisplayMessage",
                                        "InputRequest",
                                        "AuthorizationRequest",
                                        "TransactionResult",
                                        "PINBlock",
                                        "Signature",
                                        "DeviceDataFile",
                                        "OperationStatus",
                                        "DeviceEvent",
                                        "UserEvent",
                                        "FeatureStatus",
                                        "PINData",
                                        "PANData",
                                        "BarCodeData",
                                        "NFCEvent",
                                        "NFCData",
                                        "NFCResponse"};
    const int index = static_cast<int>(type);
    // The table is indexed by the enum's numeric value; a value past its 24 entries prints as
    // "Event" followed by the number, for example Event24.
    if (index >= 0 && index < static_cast<int>(sizeof names / sizeof names[0])) return names[index];
    return "Event" + std::to_string(index);
}

std::string stateName(ConnectionState state) {
    const std::string text = ConnectionStateBuilder::GetString(state);
    // An empty text from the builder becomes "unknown".
    return text.empty() ? "unknown" : text;
}

std::string clockText(std::chrono::system_clock::time_point at) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
    // The milliseconds are split into whole seconds for localtime_r, which takes its result buffer
    // from the caller, and a remainder. For example, 45 ms past a second prints as ".045".
    const time_t seconds = static_cast<time_t>(ms.count() / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(ms.count() % 1000));
    return text;
}

}  // namespace cli
