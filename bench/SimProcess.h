#pragma once
// The standalone simulator (tessera-sim) in a child process, so that what a benchmark counts in
// its own process is the SDK's alone. Its listing tells where each simulated reader is.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

// The simulator in a child process; its listing tells where each reader is.
struct Simulator {
    pid_t pid = -1;
    int toChild = -1;
    std::vector<std::string> orbUsb, orbTcp, orbSerial, swipeUsb, swipeSerial;
    std::vector<std::string> orbTls, orbWss;  // with `secured` only
    std::string ca;                           // the CA file of the TLS and WSS readers

    // n readers of each kind; secured: also n behind TLS and n behind secure WebSockets.
    bool start(const std::string& exe, const std::string& socket, int n, bool secured = false) {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        const std::string count = std::to_string(n);
        std::vector<std::string> args = {
            exe,   "--usb",          count, "--tcp",    count, "--serial", count, "--swipe",
            count, "--swipe-serial", count, "--socket", socket};
        if (secured) args.insert(args.end(), {"--tls", count, "--wss", count});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        close(in[0]);
        toChild = in[1];
        if (rc != 0) return false;
        FILE* f = fdopen(out[0], "r");
        char line[1024];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            std::istringstream s(line);
            std::string name, kind, where, word, last;
            s >> name >> kind >> where;
            while (s >> word) last = word;
            if (name == "ready") break;
            if (name == "ca") ca = kind;
            if (kind == "tls") orbTls.push_back(where);
            if (kind == "wss") orbWss.push_back(where);
            if (kind == "usb") orbUsb.push_back(where);
            if (kind == "tcp") orbTcp.push_back(where);
            if (kind == "serial") orbSerial.push_back(where);
            if (kind == "swipe" && where.rfind("SERIAL://", 0) == 0) swipeSerial.push_back(where);
            if (kind == "swipe" && where.rfind("SERIAL://", 0) != 0)
                swipeUsb.push_back("HID://" + last);
        }
        return true;
    }
    ~Simulator() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        if (toChild >= 0) close(toChild);
    }
};
