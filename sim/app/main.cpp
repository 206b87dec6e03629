// tessera-sim: simulated card readers for developing and testing applications without hardware.
// Starts the readers asked for, prints how to reach them and runs until SIGINT or SIGTERM (or
// "quit" on standard input). Commands on standard input change the readers at run time.
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "SerialSwipeReader.h"
#include "SwipeHidDevice.h"
#include "sim/Bench.h"
#include "sim/orb/OrbLinks.h"
#include "sim/tls/TestPki.h"
#include "sim/tls/TlsFront.h"

namespace {

// Printed whole for --help, and after the error message on standard error for an unknown option or
// a bad value; the defaults it names are the starting values of the counters in main.
const char* kUsage =
    "usage: tessera-sim [options]\n"
    "  --usb N          message-schema readers on USB (default 1)\n"
    "  --pid HEX        product id of the USB readers: 2020, 2023 or 2024 (default: in turn)\n"
    "  --tcp N          message-schema readers on TCP, 127.0.0.1 (default 1)\n"
    "  --tcp-port PORT  port of the first TCP reader, the next ones follow (default: any free)\n"
    "  --serial N       message-schema readers on pseudo-terminals (default 1)\n"
    "  --tls N          message-schema readers behind TLS, 127.0.0.1 (default 0)\n"
    "  --wss N          message-schema readers behind secure WebSockets, 127.0.0.1 (default 0)\n"
    "                   (their certificates come from a test CA made at start; its certificate\n"
    "                   is written beside the bus socket, path printed as \"ca\")\n"
    "  --client-ca FILE the --tls and --wss readers demand a client certificate that chains to\n"
    "                   a CA certificate of FILE (PEM); a host without one is refused in the\n"
    "                   handshake (default: no client certificate asked for)\n"
    "  --socket PATH    socket of the simulated USB bus (default: a private temporary folder)\n"
    "  --step-ms MS     pause between the notifications of a transaction (default 200)\n"
    "  --swipe N        swipe readers on USB, product id 0019 (default 1)\n"
    "  --swipe-serial N swipe readers on pseudo-terminals, SLIP line format (default 0)\n"
    "  --help           this text\n"
    "Commands on standard input, or written to the named pipe printed as TESSERA_SIM_COMMANDS:\n"
    "  list                       what is running\n"
    "  unplug NAME | plug NAME    pull a USB reader off the bus / put it back (NAME as listed)\n"
    "  card insert|tap|swipe|none how the next transactions are presented (all readers)\n"
    "  outcome approved|declined  how the next transactions end (all readers)\n"
    "  firmware install|verify-on-update|reject|fail|silent\n"
    "                             what the readers do with the next firmware images (all\n"
    "                             message-schema readers; default install)\n"
    "  notify NAME CORE CODE [TAG=HEX ...]\n"
    "                             a message-schema reader sends a notification (hex core\n"
    "                             identifier, code, parameters)\n"
    "  notify SWIPENAME ID [DATA] a swipe reader sends notification ID with DATA (hex)\n"
    "  file NAME FILEID HEX       a message-schema reader sends a file message (hex)\n"
    "  swipe NAME iso|mc|aamva|bad swipe a card through a swipe reader\n"
    "  quit                       stop (as SIGINT/SIGTERM)\n";

// One message-schema reader as list shows it and as the commands find it by name. reader points at
// the reader inside the object the bench serves, and for USB readers usb also holds that object,
// so that plug and unplug can reach it.
struct Reader {
    std::string name;
    std::string kind;
    sim::orb::OrbReader* reader;
    std::shared_ptr<sim::orb::HidOrbReader> usb;  // USB readers only
    // For USB readers this is only the vendor, product and serial suffix: list puts the current
    // bus path, or "(unplugged)", in front of it each time, because the path changes on every
    // plug.
    std::string where;
};

// Swipe readers (a family of their own: no transactions of the message-schema kind).
struct SwipeEntry {
    // Exactly one of usb and serial is set by main; the swipe and notify commands use serial when
    // it is set and usb otherwise.
    std::string name;
    std::shared_ptr<sim::swipe::SwipeHidDevice> usb;
    std::shared_ptr<sim::swipe::SerialSwipeReader> serial;
};
// Global so that list and findSwipe reach it; main clears it before the bench leaves scope.
std::vector<SwipeEntry> swipeReaders;

// A named pipe that takes the same commands as standard input, for programs that did not start
// the simulator themselves (an application's tests, the demonstration): its path is printed as
// TESSERA_SIM_COMMANDS. The simulator keeps it open for reading and writing, so writers come and
// go without ending the input; it is removed when the simulator stops.
class CommandPipe {
  public:
    // When mkfifo fails, for instance because the path already exists, the path is cleared and fd
    // stays -1: the simulator runs without a pipe and prints no TESSERA_SIM_COMMANDS line. Mode
    // 0600 lets only the owner write commands.
    explicit CommandPipe(std::string path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) {
            std::fprintf(stderr, "tessera-sim: no command pipe %s: %s\n", path_.c_str(),
                         std::strerror(errno));
            path_.clear();
            return;
        }
        // O_NONBLOCK lets a read in main's consume return EAGAIN instead of holding up the main
        // thread when the pipe has nothing more.
        fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // A FIFO that cannot be opened is removed again, and the cleared path keeps the destructor
        // from unlinking it and list from printing it.
        if (fd_ < 0) {
            ::unlink(path_.c_str());
            path_.clear();
        }
    }
    // Closes and unlinks only what the constructor left in place, so a pipe that failed costs
    // nothing here.
    ~CommandPipe() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    // Not copyable: two copies would close the same descriptor and unlink the same path twice.
    CommandPipe(const CommandPipe&) = delete;
    CommandPipe& operator=(const CommandPipe&) = delete;
    // -1 when there is no pipe; main then leaves it out of its poll.
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
};
// Set from the CommandPipe in main before the first list, which prints it as TESSERA_SIM_COMMANDS.
std::string commandPath;  // "" without a command pipe

// What a message-schema reader tells about itself (configuration function 02): serial number,
// model, firmware and boot versions, so that an application's information screen has
// something to show.
void describe(sim::orb::OrbReader& reader, const std::string& model, std::uint32_t number) {
    // The text's characters become the bytes of the value, without a terminating zero.
    auto text = [](const std::string& t) { return sim::Bytes(t.begin(), t.end()); };
    // Every item lies under configuration function 0x02; path is the rest of its address.
    auto item = [&](std::vector<std::uint8_t> path, sim::Bytes value) {
        reader.setConfigItem({0x02, std::move(path)}, std::move(value));
    };
    // The number goes in as four bytes, most significant first: 0x10000002 becomes 10 00 00 02.
    item({0xE2, 0xE1, 0xE1, 0xE1, 0xC1},
         {static_cast<std::uint8_t>(number >> 24), static_cast<std::uint8_t>(number >> 16),
          static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)});
    item({0xE1, 0xE2, 0xE2, 0xE1, 0xC1}, text(model));
    item({0xE1, 0xE2, 0xE2, 0xE2, 0xC2}, text("1.00.0-sim"));
    item({0xE1, 0xE2, 0xE1, 0xE1, 0xC2}, text("boot1 1.00"));
    item({0xE1, 0xE2, 0xE1, 0xE2, 0xC2}, text("boot0 1.00"));
}

// The hidapi stand-in's folder: build/sim/standin seen from build/bin, or standin/ beside the
// installed simulator.
std::string standinFolder() {
    char exe[PATH_MAX];
    // readlink writes no terminating zero, so one byte of the buffer is kept free for it.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    // Without the executable's path there is no folder to look in; an empty result makes list
    // print no LD_LIBRARY_PATH line.
    if (n <= 0) return "";
    exe[n] = 0;
    std::string dir(exe);
    // dir is the folder of the executable: /opt/sim/bin/tessera-sim gives /opt/sim/bin.
    dir = dir.substr(0, dir.rfind('/'));
    // The two places are tried in order and the first holding a readable libhidapi-libusb.so.0
    // wins; realpath turns /x/bin/../sim/standin into /x/sim/standin, and when it fails the next
    // place is tried.
    for (const char* relative : {"/../sim/standin", "/standin"}) {
        std::string candidate = dir + relative;
        if (::access((candidate + "/libhidapi-libusb.so.0").c_str(), R_OK) == 0) {
            char real[PATH_MAX];
            if (::realpath(candidate.c_str(), real)) return real;
        }
    }
    return "";
}

// Parses text as a whole: empty text, trailing characters ("12x"), overflow or a value outside
// min..max fail and leave out untouched. strtol still takes leading blanks, a sign and, in base
// 16, a 0x prefix, so "0x1f" passes as 31 and "-1" fails only by the range.
bool number(const char* text, long min, long max, long& out, int base = 10) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, base);
    if (errno || !end || *end || end == text || v < min || v > max) return false;
    out = v;
    return true;
}

// Prints shell lines first, so that a caller can feed them to a shell, then one line per reader:
// name, kind and how to reach it, the first two padded to columns of 8 and 6.
void list(const std::vector<Reader>& readers, const std::string& socket) {
    std::printf("export TESSERA_SIM_HID=%s\n", socket.c_str());
    if (!commandPath.empty()) std::printf("export TESSERA_SIM_COMMANDS=%s\n", commandPath.c_str());
    std::string standin = standinFolder();
    if (!standin.empty())
        std::printf("export LD_LIBRARY_PATH=%s${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}\n",
                    standin.c_str());
    for (auto& r : readers) {
        std::string where = r.where;
        if (r.usb) where = (r.usb->attached() ? r.usb->path() : "(unplugged)") + r.where;
        std::printf("%-8s %-6s %s\n", r.name.c_str(), r.kind.c_str(), where.c_str());
    }
    for (auto& r : swipeReaders) {
        // USB swipe readers print their bus path, or (unplugged), with fixed vendor and product
        // ids and their serial; serial swipe readers print their connection string.
        if (r.usb) {
            std::printf("%-8s %-6s %s vendor 2f1a product 0019 serial %s\n", r.name.c_str(),
                        "swipe", r.usb->attached() ? r.usb->path().c_str() : "(unplugged)",
                        r.usb->core().serial().c_str());
        } else {
            std::printf("%-8s %-6s %s\n", r.name.c_str(), "swipe",
                        r.serial->connectionString().c_str());
        }
    }
    // Standard output is fully buffered when it is not a terminal, so without the flush a program
    // reading the simulator through a pipe would not see the list yet.
    std::fflush(stdout);
}

// First swipe reader with that name, or nullptr; the pointer is into swipeReaders and holds only
// while that vector does not change.
SwipeEntry* findSwipe(const std::string& name) {
    for (auto& e : swipeReaders)
        if (e.name == name) return &e;
    return nullptr;
}

// Hex text (even length) into bytes; an empty text gives no bytes.
bool hexBytes(const std::string& hex, std::vector<std::uint8_t>& out) {
    // Odd lengths fail before out is touched; a bad pair fails with out holding the bytes before
    // it. Example: "0aFF" gives 0A FF, "0a1" fails.
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        long v;
        if (!number(hex.substr(i, 2).c_str(), 0, 0xFF, v, 16)) return false;
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

// Same lookup for message-schema readers; nullptr for an unknown name.
Reader* find(std::vector<Reader>& readers, const std::string& name) {
    for (auto& r : readers)
        if (r.name == name) return &r;
    return nullptr;
}

// Runs one command line; false for "quit".
bool command(const std::string& line, std::vector<Reader>& readers, sim::Bench& bench,
             const std::string& socket) {
    // Only the first four words are taken here; what follows stays in in for the TAG=HEX
    // parameters of notify. Missing words are left empty, and each branch checks the ones it
    // needs.
    std::istringstream in(line);
    std::string verb, a, b, c;
    in >> verb >> a >> b >> c;
    // An empty or blank line does nothing and prints nothing.
    if (verb.empty()) return true;
    // exit is taken as quit as well.
    if (verb == "quit" || verb == "exit") return false;
    if (verb == "list") {
        list(readers, socket);
    } else if (verb == "unplug" || verb == "plug") {
        // Plug and unplug work only on USB message-schema readers: a reader of another kind gets
        // the same error as an unknown name.
        Reader* r = find(readers, a);
        if (!r || !r->usb) {
            std::printf("error: no USB reader named '%s'\n", a.c_str());
        } else if (verb == "unplug") {
            r->usb->unplug();
            std::printf("unplugged %s\n", a.c_str());
        } else if (r->usb->attached()) {
            std::printf("error: %s is plugged in\n", a.c_str());
        } else {
            std::printf("plugged %s at %s\n", a.c_str(), bench.attachHid(r->usb).c_str());
        }
    } else if (verb == "swipe") {
        SwipeEntry* r = findSwipe(a);
        // Any other word, or none, picks the ISO Visa card; the card is chosen before the name is
        // checked, so an unknown reader still only gets the error.
        sim::swipe::SwipeCard card = b == "mc"      ? sim::swipe::isoMastercardCard()
                                     : b == "aamva" ? sim::swipe::aamvaLicenceCard()
                                     : b == "bad"   ? sim::swipe::badSwipeCard()
                                                    : sim::swipe::isoVisaCard();
        if (!r) {
            std::printf("error: no swipe reader named '%s'\n", a.c_str());
        } else {
            if (r->serial)
                r->serial->swipe(card);
            else
                r->usb->swipe(card);
            std::printf("swiped %s\n", a.c_str());
        }
    } else if (verb == "card") {
        // p is set only on the branches below; a bad word returns before it is used, flushing its
        // own error since the common flush at the end is skipped.
        sim::orb::Presentation p;
        if (a == "insert")
            p = sim::orb::Presentation::Insert;
        else if (a == "tap")
            p = sim::orb::Presentation::Tap;
        else if (a == "swipe")
            p = sim::orb::Presentation::Swipe;
        else if (a == "none")
            p = sim::orb::Presentation::None;
        else {
            std::printf("error: card insert|tap|swipe|none\n");
            std::fflush(stdout);
            return true;
        }
        // Presentation, outcome and firmware behaviour go to every message-schema reader; swipe
        // readers are not in readers and are left as they are.
        for (auto& r : readers) r.reader->setPresentation(p);
        std::printf("card %s\n", a.c_str());
    } else if (verb == "outcome") {
        if (a != "approved" && a != "declined") {
            std::printf("error: outcome approved|declined\n");
        } else {
            for (auto& r : readers)
                r.reader->setOutcome(a == "approved" ? sim::orb::Outcome::Approved
                                                     : sim::orb::Outcome::Declined);
            std::printf("outcome %s\n", a.c_str());
        }
    } else if (verb == "firmware") {
        using sim::orb::FirmwareBehaviour;
        // Command words and the behaviours they choose; find_if scans them in order and the end
        // iterator means no match.
        const std::pair<const char*, FirmwareBehaviour> behaviours[] = {
            {"install", FirmwareBehaviour::Install},
            {"verify-on-update", FirmwareBehaviour::InstallVerifiedOnUpdateCore},
            {"reject", FirmwareBehaviour::RejectImage},
            {"fail", FirmwareBehaviour::FailUpdate},
            {"silent", FirmwareBehaviour::Silent}};
        const auto* chosen = std::find_if(std::begin(behaviours), std::end(behaviours),
                                          [&](const auto& b) { return a == b.first; });
        if (chosen == std::end(behaviours)) {
            std::printf("error: firmware install|verify-on-update|reject|fail|silent\n");
        } else {
            for (auto& r : readers) r.reader->setFirmwareBehaviour(chosen->second);
            std::printf("firmware %s\n", a.c_str());
        }
    } else if (verb == "notify" && findSwipe(a) != nullptr) {
        // Swipe readers: notify NAME ID [DATA], both hex (ID 0300-0305 in transactions).
        SwipeEntry* r = findSwipe(a);
        long id;
        std::vector<std::uint8_t> data;
        // ID is one to four hex digits; DATA may be left out, since hexBytes turns the empty c
        // into no bytes.
        if (!number(b.c_str(), 0, 0xFFFF, id, 16) || !hexBytes(c, data)) {
            std::printf("error: notify NAME ID [DATA] (hex)\n");
        } else {
            if (r->serial)
                r->serial->core().notify(static_cast<std::uint16_t>(id), data);
            else
                r->usb->notify(static_cast<std::uint16_t>(id), data);
            std::printf("notified %s\n", a.c_str());
        }
    } else if (verb == "notify") {
        // Example: "notify usb0 0100 0A 84=0102" sends core 0x0100, code 0x0A and one parameter,
        // tag 0x84 with bytes 01 02.
        Reader* r = find(readers, a);
        long core, code;
        sim::orb::Params params;
        bool paramsOk = true;
        // Every word after CODE must be TAG=HEX with TAG hex in 80..BE; the first bad one stops
        // the parsing, and a tag given twice keeps its last value.
        for (std::string item; in >> item;) {
            const auto eq = item.find('=');
            long tag;
            sim::Bytes value;
            if (eq == std::string::npos ||
                !number(item.substr(0, eq).c_str(), 0x80, 0xBE, tag, 16) ||
                !hexBytes(item.substr(eq + 1), value)) {
                paramsOk = false;
                break;
            }
            params[static_cast<std::uint8_t>(tag)] = value;
        }
        // The reader, the parameters, CORE and CODE are all checked before anything is sent, and
        // any failure gives the one usage error.
        if (!r || !paramsOk || !number(b.c_str(), 0, 0xFFFF, core, 16) ||
            !number(c.c_str(), 0, 0xFFFFFFFFL, code, 16)) {
            std::printf("error: notify NAME CORE CODE [TAG=HEX ...] (hex)\n");
        } else {
            r->reader->notify(static_cast<std::uint16_t>(core), static_cast<std::uint32_t>(code),
                              params);
            std::printf("notified %s\n", a.c_str());
        }
    } else if (verb == "file") {
        Reader* r = find(readers, a);
        long fileId;
        sim::Bytes contents;
        // FILEID is up to eight hex digits and the contents must not be empty.
        if (!r || !number(b.c_str(), 0, 0xFFFFFFFFL, fileId, 16) || !hexBytes(c, contents) ||
            contents.empty()) {
            std::printf("error: file NAME FILEID HEX\n");
        } else {
            // Sent with no delay; the first and last arguments are the same for every file
            // command.
            r->reader->sendFile(0xD821, static_cast<std::uint32_t>(fileId), contents,
                                sim::Millis(0), true);
            std::printf("sent file to %s\n", a.c_str());
        }
    } else {
        std::printf("error: unknown command '%s'\n", verb.c_str());
    }
    // Every branch but the bad card word reaches this flush, so each command's answer is seen at
    // once by a program on a pipe.
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Starting values are the defaults kUsage names; pid 0 means the USB readers take the three
    // product ids in turn.
    long usbCount = 1, tcpCount = 1, serialCount = 1, tcpPort = 0, stepMs = 200, pid = 0;
    long swipeCount = 1, swipeSerialCount = 0, tlsCount = 0, wssCount = 0;
    std::string socket;
    std::string clientCa;  // PEM of the CAs a client certificate must chain to; "" asks for none
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        // Takes the option's value from the next argument, checked by number in min..max; a
        // missing or bad value ends the program with status 2 and the usage, and ++i keeps the
        // loop from reading the value as an option.
        auto value = [&](long min, long max, long& out, int base = 10) {
            if (i + 1 >= argc || !number(argv[i + 1], min, max, out, base)) {
                std::fprintf(stderr, "tessera-sim: bad value for %s\n%s", opt.c_str(), kUsage);
                std::exit(2);
            }
            ++i;
        };
        if (opt == "--help" || opt == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (opt == "--usb") {
            value(0, 32, usbCount);
        } else if (opt == "--pid") {
            value(0, 0xFFFF, pid, 16);
            // The value is parsed as hex, so --pid 2020 is 0x2020; any other id is refused.
            if (pid != 0x2020 && pid != 0x2023 && pid != 0x2024) {
                std::fprintf(stderr, "tessera-sim: --pid is 2020, 2023 or 2024\n");
                return 2;
            }
        } else if (opt == "--tcp") {
            value(0, 32, tcpCount);
        } else if (opt == "--tcp-port") {
            // The top is 65535 - 32 so that the last of at most 32 TCP readers still has a port:
            // 65503 + 31 = 65534.
            value(1, 65535 - 32, tcpPort);
        } else if (opt == "--serial") {
            value(0, 32, serialCount);
        } else if (opt == "--tls") {
            value(0, 32, tlsCount);
        } else if (opt == "--wss") {
            value(0, 32, wssCount);
        } else if (opt == "--swipe") {
            value(0, 32, swipeCount);
        } else if (opt == "--swipe-serial") {
            value(0, 32, swipeSerialCount);
        } else if (opt == "--step-ms") {
            value(0, 60000, stepMs);
        } else if (opt == "--client-ca" && i + 1 < argc) {
            std::ifstream in(argv[++i], std::ios::binary);
            clientCa.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (clientCa.empty()) {
                std::fprintf(stderr, "tessera-sim: cannot read %s\n", argv[i]);
                return 2;
            }
        } else if (opt == "--socket" && i + 1 < argc) {
            socket = argv[++i];
        } else {
            std::fprintf(stderr, "tessera-sim: unknown option %s\n%s", opt.c_str(), kUsage);
            return 2;
        }
    }

    // Signals are taken through a descriptor, so the main thread waits on one poll() for them
    // and for commands; every other thread inherits the blocked mask.
    sigset_t signals;
    // Blocked here, before the bench starts its threads; SIGPIPE is in the set so that a write to
    // a host that went away gives an error instead of ending the process, and its signalfd record
    // is skipped below.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Blocked signals are not delivered the usual way; they wait on sigfd until the loop below
    // reads them.
    int sigfd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (sigfd < 0) {
        std::perror("tessera-sim: signalfd");
        return 1;
    }

    // Any exception while the readers start or run prints its message and ends with status 1; the
    // locals below are destroyed in the reverse of their order, the bench last.
    try {
        // An empty socket path lets the bus make its own temporary folder.
        sim::Bench bench(socket);
        std::vector<Reader> readers;
        const std::uint16_t pids[] = {0x2020, 0x2023, 0x2024};
        for (long i = 0; i < usbCount; ++i) {
            // With no --pid the ids go round: usb0 gets 2020, usb1 2023, usb2 2024 and usb3 2020
            // again.
            std::uint16_t p = pid ? static_cast<std::uint16_t>(pid) : pids[i % 3];
            char serial[32];
            // Serial number from the product id and the index counted from 1: usb1 with 2023 is
            // SIM2023000002.
            std::snprintf(serial, sizeof serial, "SIM%04X%06ld", p, i + 1);
            auto r = std::make_shared<sim::orb::HidOrbReader>(sim::orb::readerIdentity(p, serial));
            r->reader().setStepDelay(sim::Millis(stepMs));
            char model[48];
            std::snprintf(model, sizeof model, "Simulated Card Reader %04X", p);
            // describe numbers start at 0x10000001 for USB, 0x20000001 for TCP, 0x40000001 for TLS
            // and WSS and 0x30000001 for serial readers, so the families never share one with the
            // counts the options allow.
            describe(r->reader(), model, static_cast<std::uint32_t>(0x10000000 + i + 1));
            bench.attachHid(r);
            char desc[96];
            std::snprintf(desc, sizeof desc, " vendor 2f1a product %04x serial %s", p, serial);
            readers.push_back({"usb" + std::to_string(i), "usb", &r->reader(), r, desc});
        }
        for (long i = 0; i < tcpCount; ++i) {
            auto r = std::make_shared<sim::orb::TcpOrbReader>();
            r->reader().setStepDelay(sim::Millis(stepMs));
            describe(r->reader(), "Simulated Card Reader (TCP)",
                     static_cast<std::uint32_t>(0x20000000 + i + 1));
            // With --tcp-port the readers take consecutive ports from it, otherwise port 0 lets
            // each take any free one; the address printed comes from the port the bench serves.
            auto& port = bench.serveTcp(r, static_cast<std::uint16_t>(tcpPort ? tcpPort + i : 0));
            readers.push_back(
                {"tcp" + std::to_string(i), "tcp", &r->reader(), nullptr, port.address()});
        }
        // Secured readers: a reader on TCP behind a TLS (or WebSocket) front, with certificates
        // from a test CA made now; the CA certificate is written beside the bus socket (and
        // removed at the end) for the applications to trust.
        std::unique_ptr<sim::tls::TestPki> pki;
        std::vector<std::unique_ptr<sim::tls::TlsFront>> fronts;
        std::string caPath;
        // Scope guard: when the try block is left, normally or by an exception, the CA file is
        // unlinked if caPath was set; being declared after caPath it is destroyed first, while the
        // path is still there.
        struct RemoveFile {
            std::string* path;
            ~RemoveFile() {
                if (!path->empty()) ::unlink(path->c_str());
            }
        } removeCa{&caPath};
        // The test CA is made only when a secured reader is asked for; pki stays null otherwise,
        // and the loop below then makes no secured reader to use it.
        if (tlsCount + wssCount > 0) {
            pki = std::make_unique<sim::tls::TestPki>();
            const std::string socketPath = bench.hid().socketPath();
            // The CA file goes in the folder of the bus socket: /run/x/hid.sock gives
            // /run/x/ca.pem. A socket path without a slash gives npos + 1, which is 0, and so
            // ca.pem in the working folder.
            caPath = socketPath.substr(0, socketPath.rfind('/') + 1) + "ca.pem";
            FILE* f = std::fopen(caPath.c_str(), "w");
            // A short write counts as failure; the file is closed and the guard above removes what
            // was written.
            if (f == nullptr ||
                std::fwrite(pki->caCertificate().data(), 1, pki->caCertificate().size(), f) !=
                    pki->caCertificate().size()) {
                if (f != nullptr) std::fclose(f);
                throw std::runtime_error("cannot write " + caPath);
            }
            std::fclose(f);
            // Printed before list and ready, as the "ca" line that kUsage names.
            std::printf("ca       %s\n", caPath.c_str());
        }
        for (long i = 0; i < tlsCount + wssCount; ++i) {
            // TLS and WSS readers share one loop: indices below tlsCount are TLS, the rest WSS.
            // With --tls 2 --wss 1, i = 2 is WSS and n makes it wss0.
            const bool ws = i >= tlsCount;
            auto r = std::make_shared<sim::orb::TcpOrbReader>();
            r->reader().setStepDelay(sim::Millis(stepMs));
            describe(r->reader(),
                     ws ? "Simulated Card Reader (WSS)" : "Simulated Card Reader (TLS)",
                     static_cast<std::uint32_t>(0x40000000 + i + 1));
            // The plain reader listens on any free port and the front is given that port;
            // applications are told the front's address.
            auto& port = bench.serveTcp(r);
            sim::tls::FrontOptions options;
            options.identity = pki->localServer();
            options.webSocket = ws;
            // A client certificate is demanded exactly when --client-ca gave a CA file.
            options.demandClientCertificate = !clientCa.empty();
            options.clientCa = clientCa;
            fronts.push_back(std::make_unique<sim::tls::TlsFront>(port.port(), options));
            const long n = ws ? i - tlsCount : i;
            readers.push_back(
                {(ws ? "wss" : "tls") + std::to_string(n), ws ? "wss" : "tls", &r->reader(),
                 nullptr,
                 fronts.back()->address(ws ? "wss" : "tls", "localhost") + (ws ? "/reader" : "")});
        }
        for (long i = 0; i < serialCount; ++i) {
            auto r = std::make_shared<sim::orb::SerialOrbReader>();
            r->reader().setStepDelay(sim::Millis(stepMs));
            describe(r->reader(), "Simulated Card Reader (serial)",
                     static_cast<std::uint32_t>(0x30000000 + i + 1));
            auto& pty = bench.servePty(r);
            // The serial reader is reached through the slave side of its pseudo-terminal, given as
            // PORT and BAUDRATE in one string.
            readers.push_back({"serial" + std::to_string(i), "serial", &r->reader(), nullptr,
                               "PORT=" + pty.slavePath() + ",BAUDRATE=115200"});
        }
        for (long i = 0; i < swipeCount; ++i) {
            char serial[32];
            // Index from 1 in seven digits: swipe0 has serial SIMSW00190000001.
            std::snprintf(serial, sizeof serial, "SIMSW0019%07ld", i + 1);
            auto r = std::make_shared<sim::swipe::SwipeHidDevice>(0x0019, serial);
            bench.attachHid(r);
            swipeReaders.push_back({"swipe" + std::to_string(i), r, nullptr});
        }
        for (long i = 0; i < swipeSerialCount; ++i) {
            char serial[32];
            std::snprintf(serial, sizeof serial, "SIMSWS019%07ld", i + 1);
            // Serial swipe readers are not attached to the bench; the entry's pointer is what
            // keeps each one.
            swipeReaders.push_back(
                {"swserial" + std::to_string(i), nullptr,
                 std::make_shared<sim::swipe::SerialSwipeReader>(
                     sim::swipe::swipeModel(0x0019), serial, sim::swipe::LineFormat::Slip)});
        }
        const std::string socketPath = bench.hid().socketPath();
        // The pipe sits beside the bus socket; it is made after every reader, and commandPath is
        // set before list so that the list can name it.
        CommandPipe commands(socketPath + ".commands");
        commandPath = commands.path();
        list(readers, socketPath);
        // "ready" comes last, after the list, so a program that started the simulator can read up
        // to it and then use every address shown.
        std::printf("ready\n");
        std::fflush(stdout);

        // Commands arrive on standard input and on the command pipe, each read into its own
        // buffer and run line by line. Returns false for "quit".
        auto consume = [&](int fd, std::string& pending, bool& open) {
            char buf[512];
            ssize_t r = ::read(fd, buf, sizeof buf);
            if (r <= 0) {
                if (r == 0 || (errno != EAGAIN && errno != EINTR)) open = false;
                return true;
            }
            pending.append(buf, static_cast<std::size_t>(r));
            for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (!command(line, readers, bench, socketPath)) return false;
            }
            if (pending.size() > 65536) pending.clear();  // no line is that long: not a command
            return true;
        };
        std::string stdinPending, commandPending;
        // commandOpen starts false when there is no pipe, and either flag turns false for good
        // once its source ends or fails.
        bool stdinOpen = true, commandOpen = commands.fd() >= 0;
        for (;;) {
            // poll ignores a descriptor of -1, which is how a closed source is left out while the
            // signal descriptor stays.
            pollfd fds[3] = {{sigfd, POLLIN, 0},
                             {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0},
                             {commandOpen ? commands.fd() : -1, POLLIN, 0}};
            // Waits without a timeout: only a signal, a command or an end of input wakes it.
            int n = ::poll(fds, 3, -1);
            if (n < 0 && errno == EINTR) continue;
            // Any other poll error ends the loop as a stop would.
            if (n < 0) break;
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info;
                // SIGINT and SIGTERM end the loop; a SIGPIPE record is read and dropped so the
                // loop goes on.
                if (::read(sigfd, &info, sizeof info) == sizeof info && info.ssi_signo != SIGPIPE)
                    break;
            }
            // At the end of standard input there are no more commands from it; signals and
            // the command pipe still work.
            if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP)) &&
                !consume(STDIN_FILENO, stdinPending, stdinOpen))
                break;
            if (commandOpen && (fds[2].revents & POLLIN) &&
                !consume(commands.fd(), commandPending, commandOpen))
                break;
        }
        swipeReaders.clear();  // before the bench they are attached to
        // "stopping" is printed before the pipe, the CA file, the fronts and the bench are torn
        // down at the end of the try block; "stopped" follows once they are gone.
        std::printf("stopping\n");
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessera-sim: %s\n", e.what());
        return 1;
    }
    ::close(sigfd);
    std::printf("stopped\n");
    return 0;
}
