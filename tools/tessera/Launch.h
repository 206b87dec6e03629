#pragma once
// Getting the process ready for libtessera before any command runs.
//
// libtessera loads the two device libraries from the working directory when it is loaded, and
// the simulator's USB readers are seen only when the loader takes the hidapi stand-in, which it
// decides when the process starts. So the command restarts itself once when needed: in the
// folder of the libtessera it runs with (then it goes back to the caller's folder, so file
// arguments stay relative to it), and with --sim after starting the simulator, with the
// simulator's environment. The simulator lives until the command ends.
#include <sys/types.h>

#include <string>
#include <vector>

namespace cli {

// Returns in the process that runs the command (possibly after replacing the process image
// once). Throws Failure when the process cannot be prepared (for example no simulator).
void prepareProcess(char** argv, bool withSimulator);

// The simulator that --sim started around this command.
class SimLink {
  public:
    struct Reader {
        std::string name;    // usb0, tcp0, serial0, swipe0 ...
        std::string kind;    // usb, tcp, serial, swipe
        std::string where;   // USB path, tcp:// address or serial settings
        std::string serial;  // USB readers: the serial number
    };

    static SimLink& instance();

    bool active() const { return pid_ > 0; }
    const std::vector<Reader>& readers() const { return readers_; }
    // The simulated reader whose path or serial number appears in a device address; null when
    // none does.
    const Reader* readerAt(const std::string& address) const;
    const Reader* readerNamed(const std::string& name) const;
    // One command line for the simulator, as typed on its standard input ("swipe swipe0 iso");
    // returns once the simulator has answered it (it answers every command with a line), so
    // that what the command changed holds for what the tool does next. Waits at most 2 s.
    void command(const std::string& line);
    // Stops the simulator and waits for it (at most a few seconds). Idempotent.
    void stop();

    // Used by prepareProcess.
    void adopt(pid_t pid, int commandFd, int replyFd, std::vector<Reader> readers);

  private:
    pid_t pid_ = -1;
    int commandFd_ = -1;
    int replyFd_ = -1;  // the simulator's standard output
    std::vector<Reader> readers_;
};

}  // namespace cli
