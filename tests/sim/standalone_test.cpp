// The standalone simulator: starts from one command, lists what it offers, serves it and stops
// cleanly on a signal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

#include "SimTestSupport.h"
#include "sim/orb/Packets.h"
#include "sim/orb/Wire.h"
#include "sim/tls/TestPki.h"

// Passed to posix_spawn so the simulator inherits the test's environment, including any
// TESSERA_SIM_HID set by an earlier test.
extern char** environ;

using namespace simtest;

namespace {

// A spawned simulator with the parent's ends of its stdout and stdin pipes; text keeps every byte
// read so far, so each readUntil call also sees lines that arrived during earlier waits.
struct Running {
    pid_t pid = -1;
    int out = -1;  // its standard output
    int in = -1;   // its standard input
    std::string text;

    // Reads its output until a line equal to `line` (or the timeout / end of output).
    bool readUntil(const std::string& line, int timeoutMs = 5000) {
        // The deadline is fixed once, so timeoutMs bounds the whole wait across all reads, not
        // each read.
        auto deadline = sim::Clock::now() + std::chrono::milliseconds(timeoutMs);
        // A line counts only when it is complete: preceded by a newline or at the very start of
        // text, and followed by a newline. For example, "ready\n" matches the second test and
        // "x\nready\n" the first, while a half-read "read" matches neither.
        while (text.find("\n" + line + "\n") == std::string::npos &&
               text.rfind(line + "\n", 0) != 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - sim::Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out, POLLIN, 0};
            // A poll timeout (0) or a poll error ends the wait with false.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[1024];
            ssize_t n = ::read(out, buf, sizeof buf);
            // read returns 0 once the simulator has closed its output, for example after exiting,
            // so the line can no longer come.
            if (n <= 0) return false;
            text.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    // Blocks until the simulator exits and returns its exit code, or 128 plus the signal number
    // the way shells report it, so a process killed by SIGKILL (9) gives 137.
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// Starts TESSERA_SIM_PATH with its standard output going to one pipe and its standard input coming
// from another. Checks use EXPECT because ASSERT cannot be used in a function that returns a
// value.
Running start(std::vector<std::string> args) {
    int outPipe[2], inPipe[2];
    EXPECT_EQ(::pipe(outPipe), 0);
    EXPECT_EQ(::pipe(inPipe), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, fd 1 becomes the write end of outPipe and fd 0 the read end of inPipe. The
    // parent's ends are closed there, so the child holds no copy of inPipe[1] and sees end of
    // input once the test closes it.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, inPipe[1]);
    // argv[0] is the binary's path. The other entries point into args, which outlives the
    // posix_spawn call.
    std::vector<char*> argv{const_cast<char*>(TESSERA_SIM_PATH)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Running r;
    EXPECT_EQ(posix_spawn(&r.pid, TESSERA_SIM_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(inPipe[0]);
    // Because the parent closed the child's ends just above, a read on out returns 0 once the
    // simulator exits instead of blocking.
    r.out = outPipe[0];
    r.in = inPipe[1];
    return r;
}

// "name kind where..." lines of the listing, by name; and the exported variables.
std::map<std::string, std::string> listing(const std::string& text, std::string& socket) {
    // Maps a reader's name to its third word for every line whose second word is a reader kind.
    // Other lines leave kind empty or unknown and are skipped.
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // 23 is the length of the prefix, so socket gets the text after '='. If there is no such
        // line, socket is left unchanged.
        if (line.rfind("export TESSERA_SIM_HID=", 0) == 0) socket = line.substr(23);
        std::istringstream words(line);
        std::string name, kind, where;
        words >> name >> kind >> where;
        if (kind == "usb" || kind == "tcp" || kind == "serial") out[name] = where;
    }
    return out;
}

}  // namespace

TEST(Standalone, ListsItsReadersServesThemAndStopsOnSignal) {
    // Two USB readers, one TCP reader and one serial reader, so four listing lines.
    Running sim = start({"--usb", "2", "--pid", "2024", "--tcp", "1", "--serial", "1"});
    ASSERT_TRUE(sim.readUntil("ready")) << sim.text;
    std::string socket;
    auto readers = listing(sim.text, socket);
    ASSERT_EQ(readers.size(), 4u) << sim.text;
    ASSERT_FALSE(socket.empty());
    EXPECT_NE(sim.text.find("export LD_LIBRARY_PATH="), std::string::npos);

    // USB: both readers on the simulated bus, and they answer.
    ::setenv("TESSERA_SIM_HID", socket.c_str(), 1);
    // The HID calls find the simulator's bus through TESSERA_SIM_HID, set just above from the
    // listing. Product 0x2024 is what the two readers carry after --pid 2024.
    hid_device_info* list = hid_enumerate(0x2F1A, 0x2024);
    int count = 0;
    for (auto* d = list; d; d = d->next) ++count;
    EXPECT_EQ(count, 2);
    ASSERT_NE(list, nullptr);
    // The first enumerated device is the one listed as usb0, and its path is the same text.
    EXPECT_EQ(std::string(list->path), readers["usb0"]);
    hid_device* dev = hid_open_path(list->path);
    hid_free_enumeration(list);
    ASSERT_NE(dev, nullptr);
    // Byte 0 is hidapi's report number (0), and the 64-byte packet follows it, so the write is 65
    // bytes.
    unsigned char report[65] = {0};
    // A command with number 7 and no payload fits in the first packet.
    sim::Bytes packet = sim::orb::cutIntoPackets(sim::orb::buildCommand(0x1F0F, 7, {}))[0];
    std::copy(packet.begin(), packet.end(), report + 1);
    ASSERT_EQ(hid_write(dev, report, sizeof report), 65);
    unsigned char in[64];
    // The read returns the 64-byte packet without a report number.
    ASSERT_EQ(hid_read_timeout(dev, in, sizeof in, 2000), 64);
    sim::orb::PacketAssembler assembler;
    // feed returns a message only once it is complete; here one packet completes it.
    auto response = assembler.feed(sim::Bytes(in, in + 64));
    ASSERT_TRUE(response);
    auto m = sim::orb::parseMessage(*response);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, sim::orb::Kind::Response);
    // The response carries the command's number, 7, so it answers this command.
    EXPECT_EQ(m->number, 7);

    // A command on standard input unplugs a reader.
    ASSERT_EQ(::write(sim.in, "unplug usb0\n", 12), 12);
    ASSERT_TRUE(sim.readUntil("unplugged usb0"));
    // Once the reader is unplugged, the open handle fails with -1 instead of timing out.
    EXPECT_EQ(hid_read_timeout(dev, in, sizeof in, 2000), -1);
    hid_close(dev);

    // TCP and the terminal are there.
    const std::string& address = readers["tcp0"];
    // The prefix is 16 characters, so substr(16) below is the port.
    ASSERT_EQ(address.rfind("tcp://127.0.0.1:", 0), 0u);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(16))));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
    const std::string& serial = readers["serial0"];
    ASSERT_EQ(serial.rfind("PORT=/dev/pts/", 0), 0u) << serial;
    // Skips the 5 characters of "PORT=" and stops at the first comma, so "PORT=/dev/pts/3,..."
    // gives "/dev/pts/3".
    std::string port = serial.substr(5, serial.find(',') - 5);
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
    int tty = ::open(port.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(tty, 0);
    ::close(tty);

    // SIGTERM stops it cleanly: exit code 0, the bus socket removed.
    ASSERT_EQ(::kill(sim.pid, SIGTERM), 0);
    EXPECT_TRUE(sim.readUntil("stopped"));
    EXPECT_EQ(sim.wait(), 0);
    struct stat st;
    // stat fails because the bus socket file was removed.
    EXPECT_NE(::stat(socket.c_str(), &st), 0);
    // With the simulator gone, no device at all is enumerated.
    EXPECT_EQ(hid_enumerate(0, 0), nullptr);
    ::close(sim.out);
    ::close(sim.in);
}

TEST(Standalone, SwipeReadersSendNotificationsOnDemand) {
    Running sim = start({"--usb", "0", "--tcp", "0", "--serial", "0", "--swipe", "1"});
    ASSERT_TRUE(sim.readUntil("ready")) << sim.text;
    std::string socket;
    // Only the socket is needed; the reader map is discarded.
    listing(sim.text, socket);
    ::setenv("TESSERA_SIM_HID", socket.c_str(), 1);
    hid_device_info* list = hid_enumerate(0x2F1A, 0x0019);
    ASSERT_NE(list, nullptr);
    hid_device* dev = hid_open_path(list->path);
    hid_free_enumeration(list);
    ASSERT_NE(dev, nullptr);

    // notify NAME ID DATA: one notification chunk (report 2) with the id, total and data.
    const std::string command = "notify swipe0 0304 00AB12\n";
    ASSERT_EQ(::write(sim.in, command.data(), command.size()),
              static_cast<ssize_t>(command.size()));
    ASSERT_TRUE(sim.readUntil("notified swipe0")) << sim.text;
    unsigned char in[64] = {0};
    // The expected report contains the id 03 04 and the three data bytes 00 AB 12.
    ASSERT_EQ(hid_read_timeout(dev, in, sizeof in, 2000), 12);
    EXPECT_EQ(sim::Bytes(in, in + 12),
              (sim::Bytes{0x02, 0x00, 0x03, 0x00, 0x00, 0x03, 0x04, 0x00, 0x03, 0x00, 0xAB, 0x12}));
    // Without data, and with malformed input.
    const std::string bare = "notify swipe0 0301\nnotify swipe0 0301 ABC\n";
    ASSERT_EQ(::write(sim.in, bare.data(), bare.size()), static_cast<ssize_t>(bare.size()));
    ASSERT_TRUE(sim.readUntil("error: notify NAME ID [DATA] (hex)")) << sim.text;
    // The data-less report is 9 bytes, 3 fewer than the one above, which had three data bytes.
    ASSERT_EQ(hid_read_timeout(dev, in, sizeof in, 2000), 9);
    EXPECT_EQ(sim::Bytes(in, in + 9),
              (sim::Bytes{0x02, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00}));
    hid_close(dev);

    ASSERT_EQ(::kill(sim.pid, SIGTERM), 0);
    EXPECT_TRUE(sim.readUntil("stopped"));
    EXPECT_EQ(sim.wait(), 0);
    ::close(sim.out);
    ::close(sim.in);
}

TEST(Standalone, RejectsBadOptionsAndStopsOnSigint) {
    // Options to start with, and the exit code the simulator must end with without being
    // signalled.
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {{{"--usb", "many"}, 2},
                 {{"--pid", "1234"}, 2},
                 {{"--frobnicate"}, 2},
                 {{"--help"}, 0},
                 {{"--client-ca", "/nonexistent/ca.pem"}, 2},
                 // A CA file without a certificate: the fronts could accept no host.
                 {{"--client-ca", "/proc/self/cmdline", "--tls", "1"}, 1}};
    // Every case exits without any output being read; c.args[0] in the failure message identifies
    // the case.
    for (auto& c : cases) {
        Running r = start(c.args);
        EXPECT_EQ(r.wait(), c.code) << c.args[0];
        ::close(r.out);
        ::close(r.in);
    }
    Running r = start({"--usb", "0", "--tcp", "0", "--serial", "0"});
    ASSERT_TRUE(r.readUntil("ready"));
    // SIGINT after "ready" ends the simulator with exit code 0, just as SIGTERM does.
    ASSERT_EQ(::kill(r.pid, SIGINT), 0);
    EXPECT_EQ(r.wait(), 0);
    ::close(r.out);
    ::close(r.in);
}

// Programs that did not start the simulator command it through its command pipe: one writer
// after another, also once standard input has ended; the pipe goes when the simulator stops.
TEST(Standalone, TakesCommandsThroughItsCommandPipe) {
    Running sim = start({"--usb", "1", "--tcp", "0", "--serial", "0", "--swipe", "0"});
    ASSERT_TRUE(sim.readUntil("ready")) << sim.text;
    const std::string prefix = "export TESSERA_SIM_COMMANDS=";
    const auto at = sim.text.find(prefix);
    ASSERT_NE(at, std::string::npos) << sim.text;
    const std::string control =
        sim.text.substr(at + prefix.size(), sim.text.find('\n', at) - at - prefix.size());
    struct stat st;
    ASSERT_EQ(::stat(control.c_str(), &st), 0) << control;
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Only the owner may read or write the pipe.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Each line opens the pipe afresh, so every send is a new writer. O_NONBLOCK makes open fail
    // with ENXIO, instead of hanging, when no reader has the pipe open.
    auto send = [&](const std::string& line) {
        int fd = ::open(control.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::string text = line + "\n";
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    };
    send("unplug usb0");
    ASSERT_TRUE(sim.readUntil("unplugged usb0")) << sim.text;
    ::close(sim.in);  // the end of standard input ends no other input
    // Sent after standard input was closed, it must still be carried out.
    send("plug usb0");
    EXPECT_TRUE(sim.readUntil("plugged usb0 at 0001:0002:00")) << sim.text;
    // quit through the pipe stops the simulator like a signal does.
    send("quit");
    EXPECT_TRUE(sim.readUntil("stopped")) << sim.text;
    EXPECT_EQ(sim.wait(), 0);
    // stat fails because the pipe was removed when the simulator stopped.
    EXPECT_NE(::stat(control.c_str(), &st), 0);
    ::close(sim.out);
}

namespace {

// A TLS handshake with 127.0.0.1:port that trusts only the CA file; true when the peer's
// certificate verified for localhost.
// A TLS handshake with the front on `port` whose certificate verifies against `caFile` for
// localhost; with a client identity when one is given. tls12: TLS 1.2, where the front's verdict
// on the client certificate is part of the handshake.
bool handshakeVerifies(std::uint16_t port, const std::string& caFile,
                       const sim::tls::Identity* client = nullptr, bool tls12 = false) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) return false;
    // With SSL_VERIFY_PEER, SSL_connect fails when the front's certificate does not chain to the
    // loaded CA.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (tls12) SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    // Once ok is false, every later step is skipped, but the context, socket and SSL object are
    // still freed.
    bool ok = SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) == 1;
    if (client != nullptr) {
        // A length of -1 makes OpenSSL take the length from the terminating NUL of the PEM text.
        BIO* c = BIO_new_mem_buf(client->certificate.data(), -1);
        X509* x = PEM_read_bio_X509(c, nullptr, nullptr, nullptr);
        BIO_free(c);
        BIO* k = BIO_new_mem_buf(client->key.data(), -1);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(k, nullptr, nullptr, nullptr);
        BIO_free(k);
        ok = ok && x != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx, x) == 1 &&
             SSL_CTX_use_PrivateKey(ctx, key) == 1;
        // The context keeps its own references, so the parsed certificate and key are released
        // here. Freeing a null pointer does nothing.
        X509_free(x);
        EVP_PKEY_free(key);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ok && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    SSL* ssl = SSL_new(ctx);
    // Verification also requires the certificate to name localhost.
    SSL_set1_host(ssl, "localhost");
    SSL_set_fd(ssl, fd);
    ok = ok && SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(ctx);
    return ok;
}

// The simulator's "ready" lines by reader name: each reader's address, and the CA file's path
// under "ca".
std::map<std::string, std::string> readerAddresses(const std::string& text) {
    // Every line is keyed by its first word, with the third word as value, except "ca", whose path
    // is its second word. A later line with the same first word overwrites an earlier one.
    std::map<std::string, std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name, kind, where;
        words >> name >> kind >> where;
        lines[name] = name == "ca" ? kind : where;
    }
    return lines;
}

}  // namespace

TEST(Standalone, ServesReadersBehindTlsWithItsOwnTestCa) {
    Running sim = start(
        {"--usb", "0", "--tcp", "0", "--serial", "0", "--swipe", "0", "--tls", "1", "--wss", "1"});
    ASSERT_TRUE(sim.readUntil("ready")) << sim.text;
    std::map<std::string, std::string> lines = readerAddresses(sim.text);
    const std::string ca = lines["ca"];
    ASSERT_FALSE(ca.empty()) << sim.text;
    ASSERT_EQ(lines["tls0"].rfind("tls://localhost:", 0), 0u) << sim.text;
    ASSERT_EQ(lines["wss0"].rfind("wss://localhost:", 0), 0u) << sim.text;
    for (const char* name : {"tls0", "wss0"}) {
        const std::string& address = lines[name];
        const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(16)));
        EXPECT_TRUE(handshakeVerifies(port, ca)) << name;
    }
    ASSERT_EQ(::kill(sim.pid, SIGTERM), 0);
    EXPECT_TRUE(sim.readUntil("stopped"));
    EXPECT_EQ(sim.wait(), 0);
    struct stat st;
    EXPECT_NE(::stat(ca.c_str(), &st), 0) << "the CA file stays behind";
    ::close(sim.out);
    ::close(sim.in);
}

// With --client-ca the secured readers take only hosts whose certificate chains to that CA.
TEST(Standalone, SecuredReadersDemandAClientCertificateFromTheGivenCa) {
    sim::tls::TestPki clients;  // its CA signs the accepted client; its other CA a refused one
    // mkstemp replaces the XXXXXX with a unique name and creates the file.
    char caFile[] = "/tmp/client-ca-XXXXXX";
    const int fd = ::mkstemp(caFile);
    ASSERT_GE(fd, 0);
    const std::string& caPem = clients.caCertificate();
    ASSERT_EQ(::write(fd, caPem.data(), caPem.size()), static_cast<ssize_t>(caPem.size()));
    ::close(fd);
    Running sim = start({"--usb", "0", "--tcp", "0", "--serial", "0", "--swipe", "0", "--tls", "1",
                         "--wss", "1", "--client-ca", caFile});
    // The CA file is unlinked before the assertion, so it is removed even when the simulator never
    // gets ready.
    const bool ready = sim.readUntil("ready");
    ::unlink(caFile);
    ASSERT_TRUE(ready) << sim.text;
    std::map<std::string, std::string> lines = readerAddresses(sim.text);
    sim::tls::CertificateRequest request;
    request.server = false;
    // A client certificate (server = false) from the CA passed with --client-ca.
    const sim::tls::Identity accepted = clients.issue(request);
    request.unknownIssuer = true;
    const sim::tls::Identity foreign = clients.issue(request);
    for (const char* name : {"tls0", "wss0"}) {
        SCOPED_TRACE(name);
        const std::string& address = lines[name];
        // Requires "localhost:" right after a 6-character scheme, so the port starts at offset 16.
        ASSERT_EQ(address.rfind("localhost:", 6), 6u) << sim.text;
        const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(16)));
        EXPECT_TRUE(handshakeVerifies(port, lines["ca"], &accepted, true));
        // A certificate from the other CA, and then no certificate at all, must both be refused.
        EXPECT_FALSE(handshakeVerifies(port, lines["ca"], &foreign, true));
        EXPECT_FALSE(handshakeVerifies(port, lines["ca"], nullptr, true));
    }
    ASSERT_EQ(::kill(sim.pid, SIGTERM), 0);
    EXPECT_TRUE(sim.readUntil("stopped"));
    EXPECT_EQ(sim.wait(), 0);
    ::close(sim.out);
    ::close(sim.in);
}
