// Secured links of liborbdev against a simulated reader behind the simulator's TLS and WebSocket
// fronts, each beside a raw client (OpenSSL; for WSS wslay over OpenSSL) doing the same on the same
// front in the same run:
//  - exchanges per second (ORBX_SendAndReceiveMessage; the raw TLS client writes the packets and
//    reads the answer's packets over its own TLS connection, the raw WSS client sends the message
//    as one binary WebSocket message with wslay over OpenSSL and reads the answer's),
//  - opening and closing (connect and handshake: ORBX_OpenDevice and ORBX_CloseDevice beside
//    connect, SSL_connect and close),
//  - a 1 MiB file message from the reader to the host, and one from the host to the reader.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wslay/wslay.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "BenchUtil.h"
#include "OrbRig.h"
#include "orbx.h"
#include "sim/Bench.h"
#include "sim/orb/OrbLinks.h"
#include "sim/orb/Packets.h"
#include "sim/orb/Wire.h"
#include "sim/tls/TestPki.h"
#include "sim/tls/TlsFront.h"

namespace {

using orbrig::hexOf;
using orbrig::isOpen;
using sim::Bytes;

// These values index fronts[] and are also the benchmarks' arguments.
enum Kind { kTls = 0, kWss = 1 };

// Holds one simulated reader served over plain TCP, plus a TLS front and a WSS front, each built
// on that TCP port. Every benchmark in the file shares it.
struct Rig {
    Rig() {
        reader = std::make_shared<sim::orb::TcpOrbReader>();
        // The echo command is answered at once, as in the other exchange benchmarks.
        reader->reader().onCommand(orbrig::kEcho, [](const sim::orb::Message&) {
            sim::orb::Reply reply;
            // Each echo answer carries parameter 0x81 with 8 bytes.
            reply.params[0x81] = Bytes(8, 0x5A);
            return std::optional<sim::orb::Reply>(reply);
        });
        const auto& port = bench.serveTcp(reader);
        for (Kind k : {kTls, kWss}) {
            sim::tls::FrontOptions o;
            o.identity = pki.localServer();
            o.webSocket = k == kWss;
            fronts[k] = std::make_unique<sim::tls::TlsFront>(port.port(), o);
        }
        // Trusting the test CA lets ORBX_OpenDevice verify both fronts' server certificate.
        ORBX_SetTrustedCertificates(pki.caCertificate().c_str());
    }
    std::string address(int k) const {
        // The WSS address adds "/bench", the same path the raw WSS client asks for in its upgrade.
        return k == kTls ? fronts[k]->address("tls") : fronts[k]->address("wss") + "/bench";
    }
    sim::tls::TestPki pki;
    sim::Bench bench;
    std::shared_ptr<sim::orb::TcpOrbReader> reader;
    std::unique_ptr<sim::tls::TlsFront> fronts[2];
};

Rig& rig() {
    // The rig is allocated on the heap and never deleted, so its destructors do not run at exit.
    static Rig* r = new Rig;
    return *r;
}

// A raw TLS client on the TLS front: the packets of the report protocol over OpenSSL.
struct RawTls {
    // The context is built once per object and trusts the test CA, so peer verification passes.
    // front selects whose port open() connects to.
    explicit RawTls(Kind front = kTls) : front(front) {
        ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        X509_STORE* store = SSL_CTX_get_cert_store(ctx);
        const std::string& ca = rig().pki.caCertificate();
        BIO* b = BIO_new_mem_buf(ca.data(), static_cast<int>(ca.size()));
        X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
        X509_STORE_add_cert(store, x);
        X509_free(x);
        BIO_free(b);
    }
    ~RawTls() {
        close();
        SSL_CTX_free(ctx);
    }
    // Each call makes a new socket and SSL object. Between opens, close() must run, as
    // BM_SecureOpen_Raw does.
    bool open() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(rig().fronts[front]->port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ssl = SSL_new(ctx);
        // With a host set, verification also checks that the certificate names 127.0.0.1.
        SSL_set1_host(ssl, "127.0.0.1");
        SSL_set_fd(ssl, fd);
        return SSL_connect(ssl) == 1;
    }
    // Both handles are reset, so a second close(), or the destructor after one, does nothing.
    void close() {
        if (ssl != nullptr) SSL_free(ssl);
        if (fd >= 0) ::close(fd);
        ssl = nullptr;
        fd = -1;
    }
    bool send(const Bytes& message) {
        // All packets are joined and written in one SSL_write, one write per message.
        Bytes all;
        for (const Bytes& p : sim::orb::cutIntoPackets(message))
            all.insert(all.end(), p.begin(), p.end());
        return SSL_write(ssl, all.data(), static_cast<int>(all.size())) ==
               static_cast<int>(all.size());
    }
    // The next whole message from the reader (its packets are 64 bytes each).
    bool receive() {
        unsigned char buffer[16384];
        for (;;) {
            // Whole 64-byte packets are taken from pending until the assembler completes a
            // message. Leftover bytes, including the start of a next message, stay for the next
            // call.
            while (pending.size() >= sim::orb::kPacketSize) {
                const Bytes packet(pending.begin(), pending.begin() + sim::orb::kPacketSize);
                pending.erase(pending.begin(), pending.begin() + sim::orb::kPacketSize);
                if (assembler.feed(packet)) return true;
            }
            // SSL_read blocks. A result of 0 or below means the connection ended or failed, and
            // receive returns false.
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) return false;
            pending.insert(pending.end(), buffer, buffer + n);
        }
    }
    Kind front;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    int fd = -1;
    Bytes pending;
    // The assembler persists across calls, so a message split over several reads is completed.
    sim::orb::PacketAssembler assembler;
};

// A raw secure WebSocket client on the WSS front: the upgrade written by hand, the framing by
// wslay (the library liborbdev uses), each message one binary WebSocket message.
struct RawWss {
    // TLS is handled by a RawTls aimed at the WSS front, and the WebSocket layer sits on top of
    // it.
    RawWss() : tls(kWss) {}
    ~RawWss() { close(); }
    bool open() {
        if (!tls.open()) return false;
        const std::string request =
            "GET /bench HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(rig().fronts[kWss]->port()) +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n";
        if (SSL_write(tls.ssl, request.data(), static_cast<int>(request.size())) !=
            static_cast<int>(request.size()))
            return false;
        std::string answer;
        char c;
        // The response is read one byte at a time up to the blank line. No frame bytes after the
        // headers are consumed before wslay takes over.
        while (answer.find("\r\n\r\n") == std::string::npos) {
            if (SSL_read(tls.ssl, &c, 1) != 1) return false;
            answer += c;
        }
        // Only a 101 status counts as an accepted upgrade.
        if (answer.rfind("HTTP/1.1 101", 0) != 0) return false;
        wslay_event_callbacks callbacks{};
        callbacks.recv_callback = onRecv;
        callbacks.send_callback = onSend;
        callbacks.genmask_callback = onMask;
        callbacks.on_msg_recv_callback = onMessage;
        // this is passed as user data, which is how the static callbacks below reach the object.
        return wslay_event_context_client_init(&ctx, &callbacks, this) == 0;
    }
    void close() {
        if (ctx != nullptr) wslay_event_context_free(ctx);
        ctx = nullptr;
        tls.close();
    }
    bool send(const Bytes& message) {
        wslay_event_msg m{WSLAY_BINARY_FRAME, message.data(), message.size()};
        if (wslay_event_queue_msg(ctx, &m) != 0) return false;
        // wslay_event_send is called until nothing is left to write. A failing write callback
        // makes send return false.
        while (wslay_event_want_write(ctx))
            if (wslay_event_send(ctx) != 0) return false;
        return true;
    }
    // The next whole message from the reader.
    bool receive() {
        // onMessage sets arrived. Receiving goes on until a binary message has completed, or wslay
        // stops wanting to read.
        arrived = false;
        while (!arrived)
            if (wslay_event_recv(ctx) != 0 || !wslay_event_want_read(ctx)) return false;
        return true;
    }

    static ssize_t onRecv(wslay_event_context_ptr c, uint8_t* buf, size_t len, int, void* self) {
        RawWss& w = *static_cast<RawWss*>(self);
        // Blocking reads until a message arrived; then wslay is told to stop reading.
        if (w.arrived) {
            wslay_event_set_error(c, WSLAY_ERR_WOULDBLOCK);
            return -1;
        }
        const int n = SSL_read(w.tls.ssl, buf, static_cast<int>(len));
        if (n <= 0) {
            wslay_event_set_error(c, WSLAY_ERR_CALLBACK_FAILURE);
            return -1;
        }
        return n;
    }
    static ssize_t onSend(wslay_event_context_ptr c, const uint8_t* data, size_t len, int,
                          void* self) {
        RawWss& w = *static_cast<RawWss*>(self);
        const int n = SSL_write(w.tls.ssl, data, static_cast<int>(len));
        if (n <= 0) {
            wslay_event_set_error(c, WSLAY_ERR_CALLBACK_FAILURE);
            return -1;
        }
        return n;
    }
    static int onMask(wslay_event_context_ptr, uint8_t* buf, size_t len, void*) {
        // A fixed pattern derived from each byte's index is used as the mask instead of random
        // bytes.
        for (size_t i = 0; i < len; ++i) buf[i] = static_cast<uint8_t>(0x5A ^ i);
        return 0;
    }
    static void onMessage(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* arg,
                          void* self) {
        // Text and control frames do not set arrived, so they do not end receive().
        if (arg->opcode == WSLAY_BINARY_FRAME) static_cast<RawWss*>(self)->arrived = true;
    }

    RawTls tls;
    wslay_event_context_ptr ctx = nullptr;
    bool arrived = false;
};

// The raw client of front k: TLS or WSS.
template <typename Body>
void withRaw(benchmark::State& state, int k, Body body) {
    if (k == kTls) {
        RawTls raw;
        if (!raw.open()) return state.SkipWithError("raw TLS client cannot connect");
        body(raw);
    } else {
        RawWss raw;
        if (!raw.open()) return state.SkipWithError("raw WSS client cannot connect");
        body(raw);
    }
}

void BM_SecureExchange_Sdk(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    // k picks the link type passed to the SDK: TLS12 for the TLS front, WS for the WSS front.
    void* h = ORBX_OpenDevice(k == kTls ? TLS12 : WS, rig().address(k).c_str());
    if (!isOpen(h)) {
        state.SkipWithError(ORBX_GetLastErrorText());
        return;
    }
    orbrig::settle();
    const std::string command = hexOf(sim::orb::buildCommand(orbrig::kEcho, 1, {}));
    benchutil::ProcessCpu cpu(state);
    for (auto _ : state) {
        const char* response = ORBX_SendAndReceiveMessage(h, command.c_str(), 1000);
        if (response == nullptr || response[0] == '\0') {
            state.SkipWithError("no response");
            break;
        }
    }
    state.SetLabel(k == kTls ? "tls" : "wss");
    ORBX_CloseDevice(h);
}

void BM_SecureExchange_Raw(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    withRaw(state, k, [&](auto& raw) {
        orbrig::settle();
        const Bytes command = sim::orb::buildCommand(orbrig::kEcho, 1, {});
        benchutil::ProcessCpu cpu(state);
        for (auto _ : state) {
            // A failure in either the send or the receive ends the run with an error.
            if (!raw.send(command) || !raw.receive()) {
                state.SkipWithError("no response");
                break;
            }
        }
        state.SetLabel(k == kTls ? "tls" : "wss");
    });
}

void BM_SecureOpen_Sdk(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    // Each iteration opens and closes a new connection, so every iteration includes the connect
    // and the TLS handshake.
    for (auto _ : state) {
        void* h = ORBX_OpenDevice(k == kTls ? TLS12 : WS, rig().address(k).c_str());
        if (!isOpen(h)) {
            state.SkipWithError(ORBX_GetLastErrorText());
            break;
        }
        ORBX_CloseDevice(h);
    }
}

void BM_SecureOpen_Raw(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    // Both clients are constructed before the loop whatever k is, so building their SSL contexts
    // is never timed.
    RawTls tls;
    RawWss wss;
    for (auto _ : state) {
        if (!(k == kTls ? tls.open() : wss.open())) {
            state.SkipWithError("raw client cannot connect");
            break;
        }
        if (k == kTls)
            tls.close();
        else
            wss.close();
    }
}

// A 1 MiB file message from the reader, until it reached the data callback / the raw client.
struct Arrivals {
    std::mutex m;
    std::condition_variable cv;
    // count only grows. Each iteration compares it with the value it read before sending, so it
    // never needs a reset.
    int count = 0;
};
Arrivals arrivals;
// Every data message counts, whether it is a file or not.
void onData(void*, const char*) {
    std::lock_guard<std::mutex> g(arrivals.m);
    ++arrivals.count;
    arrivals.cv.notify_all();
}

void BM_SecureFile_Sdk(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    void* h = ORBX_OpenDevice(k == kTls ? TLS12 : WS, rig().address(k).c_str());
    if (!isOpen(h)) {
        state.SkipWithError(ORBX_GetLastErrorText());
        return;
    }
    ORBX_SetDataArriveCallback(h, onData);
    orbrig::settle();
    const Bytes contents(1 << 20, 0x5A);
    for (auto _ : state) {
        std::unique_lock<std::mutex> g(arrivals.m);
        const int before = arrivals.count;
        // The lock is released during sendFile so the callback can count the file without waiting
        // on this thread. It is taken again before the wait.
        g.unlock();
        rig().reader->reader().sendFile(0xD821, 0x01000000, contents);
        g.lock();
        if (!arrivals.cv.wait_for(g, std::chrono::seconds(10),
                                  [&] { return arrivals.count > before; })) {
            state.SkipWithError("no file");
            break;
        }
    }
    state.SetLabel(k == kTls ? "tls" : "wss");
    ORBX_CloseDevice(h);
}

void BM_SecureFile_Raw(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    withRaw(state, k, [&](auto& raw) {
        orbrig::settle();
        const Bytes contents(1 << 20, 0x5A);
        for (auto _ : state) {
            rig().reader->reader().sendFile(0xD821, 0x01000000, contents);
            if (!raw.receive()) {
                state.SkipWithError("no file");
                break;
            }
        }
        state.SetLabel(k == kTls ? "tls" : "wss");
    });
}

// A 1 MiB file message to the reader, until the reader holds the whole message.
void BM_SecureFileToReader_Sdk(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    void* h = ORBX_OpenDevice(k == kTls ? TLS12 : WS, rig().address(k).c_str());
    if (!isOpen(h)) {
        state.SkipWithError(ORBX_GetLastErrorText());
        return;
    }
    orbrig::settle();
    // 2 << 20 'A' characters are 2,097,152 hex digits, which is 1 MiB of 0xAA. That matches the
    // raw side's contents.
    const std::string file = ORBX_GetFileMessage(7, std::string(2 << 20, 'A').c_str(), 0x1F20);
    sim::HostLog& log = rig().reader->hostLog();
    for (auto _ : state) {
        // The count is taken before sending, so the wait is for this iteration's message only.
        const size_t before = log.count(sim::HostLog::Kind::Message);
        if (ORBX_SendMessage(h, file.c_str()) != 0 ||
            !log.waitFor(sim::HostLog::Kind::Message, before + 1, sim::Millis(60000))) {
            state.SkipWithError("file not sent");
            break;
        }
    }
    state.SetLabel(k == kTls ? "tls" : "wss");
    ORBX_CloseDevice(h);
}

void BM_SecureFileToReader_Raw(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    withRaw(state, k, [&](auto& raw) {
        orbrig::settle();
        const Bytes file = sim::orb::buildFile(0x1F20, 7, Bytes(1 << 20, 0xAA));
        sim::HostLog& log = rig().reader->hostLog();
        for (auto _ : state) {
            const size_t before = log.count(sim::HostLog::Kind::Message);
            if (!raw.send(file) ||
                !log.waitFor(sim::HostLog::Kind::Message, before + 1, sim::Millis(60000))) {
                state.SkipWithError("file not sent");
                break;
            }
        }
        state.SetLabel(k == kTls ? "tls" : "wss");
    });
}

BENCHMARK(BM_SecureExchange_Sdk)->Arg(kTls)->Arg(kWss)->UseRealTime();
BENCHMARK(BM_SecureExchange_Raw)->Arg(kTls)->Arg(kWss)->UseRealTime();
// Opening takes milliseconds rather than microseconds, so the results are reported in
// milliseconds.
BENCHMARK(BM_SecureOpen_Sdk)->Arg(kTls)->Arg(kWss)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecureOpen_Raw)->Arg(kTls)->Arg(kWss)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecureFile_Sdk)->Arg(kTls)->Arg(kWss)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecureFile_Raw)->Arg(kTls)->Arg(kWss)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecureFileToReader_Sdk)
    ->Arg(kTls)
    ->Arg(kWss)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecureFileToReader_Raw)
    ->Arg(kTls)
    ->Arg(kWss)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The rig is built lazily, on the first rig() call made by a benchmark or by a raw client's
// constructor.
BENCHMARK_MAIN();
