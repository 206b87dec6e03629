/*
 * Prepares the process before a command runs and links it to an optional reader simulator. On a
 * first start, prepareProcess may fork and exec the tessera-sim program beside this binary and
 * read its output for environment settings and reader lines. It then records its state in
 * environment variables, changes into the libtessera folder and re-executes itself with the same
 * arguments. On the restarted run, it goes back to the caller's folder and hands the simulator's
 * pid, pipe ends and readers to the SimLink singleton. Commands later use that singleton to send
 * line commands and to stop the simulator.
 */
#include "Launch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

#include "Failure.h"
#include "tessera/CoreAPI.h"

namespace cli {

namespace {

// Variables that carry the state of the first start into the restarted process.
constexpr const char* kStage = "TESSERA_CLI_STAGE";
constexpr const char* kFolder = "TESSERA_CLI_FOLDER";
// Pid and pipe descriptors travel as decimal text, and readers as encodeReaders text.
constexpr const char* kSimPid = "TESSERA_CLI_SIM_PID";
constexpr const char* kSimFd = "TESSERA_CLI_SIM_FD";
constexpr const char* kSimReplyFd = "TESSERA_CLI_SIM_REPLY_FD";
constexpr const char* kSimReaders = "TESSERA_CLI_SIM_READERS";

// "a/b/c" gives "a/b", "c" gives "." and "/x" gives the empty string.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Gives the empty string when the path cannot be resolved, for example when it does not exist.
std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

// The folder of the libtessera this program runs with (the device libraries sit beside it).
std::string libraryFolder() {
    // dladdr names the shared object that holds this CoreAPI function; failure or no name yields
    // the empty string.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&TESSERA::CoreAPI::getAPIVersion), &info) == 0 ||
        info.dli_fname == nullptr)
        return "";
    // Resolved so it compares equal to realPath of the current folder even through symbolic links.
    return realPath(folderOf(info.dli_fname));
}

std::string programFolder() {
    // If /proc/self/exe cannot be resolved, folderOf("") gives ".", so the simulator is looked for
    // as "./tessera-sim".
    return folderOf(realPath("/proc/self/exe"));
}

std::string currentFolder() {
    char here[PATH_MAX];
    // Empty when getcwd fails, for example for a path longer than PATH_MAX.
    return ::getcwd(here, sizeof here) != nullptr ? here : "";
}

std::string sysError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Readers as one environment value: name|kind|where|serial, separated by ';'.
std::string encodeReaders(const std::vector<SimLink::Reader>& readers) {
    // Each reader ends with ';', e.g. {swipe0, swipe, 0001:0002:00, S1} becomes
    // "swipe0|swipe|0001:0002:00|S1;".
    std::string out;
    for (const auto& r : readers)
        out += r.name + "|" + r.kind + "|" + r.where + "|" + r.serial + ";";
    return out;
}

std::vector<SimLink::Reader> decodeReaders(const std::string& text) {
    std::vector<SimLink::Reader> readers;
    std::istringstream in(text);
    std::string item;
    // A trailing ';' produces no extra item, entries without a name are dropped, and missing
    // fields stay empty, so "" decodes to no readers.
    while (std::getline(in, item, ';')) {
        std::istringstream fields(item);
        SimLink::Reader r;
        std::getline(fields, r.name, '|');
        std::getline(fields, r.kind, '|');
        std::getline(fields, r.where, '|');
        std::getline(fields, r.serial, '|');
        if (!r.name.empty()) readers.push_back(r);
    }
    return readers;
}

// One reader line of the simulator ("swipe0   swipe  0001:0002:00 vendor 2f1a product 0019
// serial SIMSW..."); false for other lines.
bool readerLine(const std::string& line, SimLink::Reader& r) {
    std::istringstream in(line);
    in >> r.name >> r.kind;
    // The second word must name one of the four reader kinds, which rejects the simulator's other
    // lines.
    if (r.kind != "usb" && r.kind != "tcp" && r.kind != "serial" && r.kind != "swipe") return false;
    in >> r.where;
    std::string word;
    while (in >> word)
        if (word == "serial") in >> r.serial;
    return !r.where.empty();
}

// Starts the simulator with one reader of each kind and takes over its environment lines.
void startSimulator() {
    const std::string program = programFolder() + "/tessera-sim";
    if (::access(program.c_str(), X_OK) != 0)
        throw Failure(Exit::Failed, "--sim: the simulator " + program + " is not there");
    int toSim[2];
    int fromSim[2];
    // O_CLOEXEC keeps these pipes out of exec'd programs, but the child's dup2 copies onto stdin
    // and stdout do not carry the flag, so the simulator keeps them.
    if (::pipe2(toSim, O_CLOEXEC) != 0 || ::pipe2(fromSim, O_CLOEXEC) != 0)
        throw Failure(Exit::Failed, sysError("--sim: pipe"));
    // Taken before fork so the child can tell whether its parent already died before
    // PR_SET_PDEATHSIG took effect.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw Failure(Exit::Failed, sysError("--sim: fork"));
    if (pid == 0) {
        // Its own process group keeps a Ctrl-C at the terminal for the command, which stops
        // the simulator itself; it goes when this process goes, however that ends.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A different parent means the original one is gone, and the death signal would never
        // come.
        if (::getppid() != parent) ::_exit(1);
        ::dup2(toSim[0], STDIN_FILENO);
        ::dup2(fromSim[1], STDOUT_FILENO);
        // The signal mask survives fork and exec, so it is cleared here for the simulator to
        // receive SIGTERM and the other signals.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const char* args[] = {program.c_str(), "--usb", "1",       "--tcp", "1",
                              "--serial",      "1",     "--swipe", "1",     "--step-ms",
                              "100",           nullptr};
        ::execv(program.c_str(), const_cast<char**>(args));
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(toSim[0]);
    ::close(fromSim[1]);

    std::vector<SimLink::Reader> readers;
    std::string pending;
    bool ready = false;
    // One 15-second limit covers the whole start, however many reads it takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!ready) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fromSim[0], POLLIN, 0};
        // A poll timeout or error, or a passed deadline, ends the wait with ready still false.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buffer[1024];
        const ssize_t n = ::read(fromSim[0], buffer, sizeof buffer);
        // End of file (the simulator exited) or a read error also ends the wait.
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        // Only complete lines are handled; a partial line stays in pending until the next read.
        // Lines after "ready" are not looked at.
        for (size_t nl; !ready && (nl = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            SimLink::Reader r;
            if (line == "ready") {
                ready = true;
            } else if (line.rfind("export TESSERA_SIM_HID=", 0) == 0) {
                ::setenv("TESSERA_SIM_HID", line.substr(23).c_str(), 1);
            } else if (line.rfind("export LD_LIBRARY_PATH=", 0) == 0) {
                // export LD_LIBRARY_PATH=FOLDER${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
                std::string folder = line.substr(23);
                // Keeps the text before the shell expansion, e.g.
                // "/opt/sim${LD_LIBRARY_PATH:+...}" becomes "/opt/sim".
                folder.erase(folder.find('$'));
                const char* old = std::getenv("LD_LIBRARY_PATH");
                // With an old value "/usr/lib" the result is "/opt/sim:/usr/lib"; with an unset or
                // empty one it is the folder alone.
                const std::string value = old != nullptr && *old ? folder + ":" + old : folder;
                ::setenv("LD_LIBRARY_PATH", value.c_str(), 1);
            } else if (readerLine(line, r)) {
                readers.push_back(r);
            }
        }
    }
    // The child is killed and reaped so no zombie stays behind.
    if (!ready) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw Failure(Exit::Failed, "--sim: the simulator did not start");
    }
    // The command line and the answers stay open across the restart.
    ::fcntl(toSim[1], F_SETFD, 0);
    ::fcntl(fromSim[0], F_SETFD, 0);
    ::setenv(kSimPid, std::to_string(pid).c_str(), 1);
    ::setenv(kSimFd, std::to_string(toSim[1]).c_str(), 1);
    ::setenv(kSimReplyFd, std::to_string(fromSim[0]).c_str(), 1);
    ::setenv(kSimReaders, encodeReaders(readers).c_str(), 1);
}

}  // namespace

void prepareProcess(char** argv, bool withSimulator) {
    if (std::getenv(kStage) != nullptr) {
        // The restarted process: back to the caller's folder; the simulator (if any) is ours.
        const char* folder = std::getenv(kFolder);
        // Without a recorded folder the process stays where exec left it.
        if (folder != nullptr && ::chdir(folder) != 0)
            throw Failure(Exit::Failed, sysError(std::string("cannot return to ") + folder));
        const char* pid = std::getenv(kSimPid);
        const char* fd = std::getenv(kSimFd);
        const char* replyFd = std::getenv(kSimReplyFd);
        const char* readers = std::getenv(kSimReaders);
        // All three are needed to adopt the simulator; the reader list may be missing and then
        // decodes empty.
        if (pid != nullptr && fd != nullptr && replyFd != nullptr) {
            // These descriptors crossed the exec because their flag was cleared; setting
            // FD_CLOEXEC again keeps them out of any later exec.
            const int commandFd = std::atoi(fd);
            const int answers = std::atoi(replyFd);
            ::fcntl(commandFd, F_SETFD, FD_CLOEXEC);
            ::fcntl(answers, F_SETFD, FD_CLOEXEC);
            SimLink::instance().adopt(static_cast<pid_t>(std::atol(pid)), commandFd, answers,
                                      decodeReaders(readers != nullptr ? readers : ""));
        }
        // Cleared so programs this process starts do not see a restart state.
        for (const char* name : {kStage, kFolder, kSimPid, kSimFd, kSimReplyFd, kSimReaders})
            ::unsetenv(name);
        return;
    }
    const std::string libraries = libraryFolder();
    const std::string here = currentFolder();
    // A restart is needed only when the library folder is known and differs from the current one,
    // or when the simulator is wanted.
    const bool moveToLibraries = !libraries.empty() && realPath(here) != libraries;
    if (!moveToLibraries && !withSimulator) return;
    // Started before the exec, so its environment settings and descriptors pass to the restarted
    // process.
    if (withSimulator) startSimulator();
    ::setenv(kStage, "2", 1);
    ::setenv(kFolder, here.c_str(), 1);
    if (moveToLibraries && ::chdir(libraries.c_str()) != 0)
        throw Failure(Exit::Failed, sysError("cannot change to " + libraries));
    ::execv("/proc/self/exe", argv);
    // execv returns only on failure.
    throw Failure(Exit::Failed, sysError("cannot restart the command"));
}

// A function-local static, created on first use and shared by prepareProcess and the commands.
SimLink& SimLink::instance() {
    static SimLink link;
    return link;
}

void SimLink::adopt(pid_t pid, int commandFd, int replyFd, std::vector<Reader> readers) {
    pid_ = pid;
    commandFd_ = commandFd;
    replyFd_ = replyFd;
    readers_ = std::move(readers);
}

// Matching ignores case: the first reader whose non-empty location or serial occurs anywhere in
// the address wins, e.g. "usb:0001:0002:00" matches location "0001:0002:00".
const SimLink::Reader* SimLink::readerAt(const std::string& address) const {
    std::string upper = address;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Reader& r : readers_) {
        for (std::string key : {r.where, r.serial}) {
            for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (!key.empty() && upper.find(key) != std::string::npos) return &r;
        }
    }
    return nullptr;
}

// An exact, case-sensitive comparison with the reader name.
const SimLink::Reader* SimLink::readerNamed(const std::string& name) const {
    for (const Reader& r : readers_)
        if (r.name == name) return &r;
    return nullptr;
}

void SimLink::command(const std::string& line) {
    // Does nothing when no simulator was adopted.
    if (commandFd_ < 0) return;
    const std::string text = line + "\n";
    // A simulator that has gone just misses the line (SIGPIPE is ignored by the command).
    if (::write(commandFd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        replyFd_ < 0)
        return;
    // Its answer: one line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Reads one byte at a time so nothing past the answer line is taken, and discards the answer;
    // it gives up after 2 seconds, at end of file or on error.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{replyFd_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return;
        char c = 0;
        if (::read(replyFd_, &c, 1) != 1 || c == '\n') return;
    }
}

void SimLink::stop() {
    // Without a simulator this is a no-op, and pid_ is reset at the end, so a second call does
    // nothing.
    if (pid_ <= 0) return;
    const std::string quit = "quit\n";
    ssize_t written = ::write(commandFd_, quit.data(), quit.size());
    (void)written;
    ::close(commandFd_);
    commandFd_ = -1;
    if (replyFd_ >= 0) ::close(replyFd_);
    replyFd_ = -1;
    // A pidfd becomes readable when the process exits, so the simulator gets up to 5000 ms to act
    // on quit before SIGKILL.
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    // If pidfd_open fails, SIGTERM is sent right away instead of waiting.
    if (handle >= 0) {
        pollfd p{handle, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) ::kill(pid_, SIGKILL);
        ::close(handle);
    } else {
        ::kill(pid_, SIGTERM);
    }
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace cli
