// Secured links of liborbdev against a simulated reader behind the simulator's TLS and WebSocket
// fronts, each beside a raw OpenSSL client doing the same on the same front in the same run:
//  - exchanges per second (ORBX_SendAndReceiveMessage; the raw client writes the packets and
//    reads the answer's packets over its own TLS connection),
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

enum Kind { kTls = 0, kWss = 1 };

struct Rig {
    Rig() {
        reader = std::make_shared<sim::orb::TcpOrbReader>();
        // The echo command is answered at once, as in the other exchange benchmarks.
        reader->reader().onCommand(orbrig::kEcho, [](const sim::orb::Message&) {
            sim::orb::Reply reply;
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
        ORBX_SetTrustedCertificates(pki.caCertificate().c_str());
    }
    std::string address(int k) const {
        return k == kTls ? fronts[k]->address("tls") : fronts[k]->address("wss") + "/bench";
    }
    sim::tls::TestPki pki;
    sim::Bench bench;
    std::shared_ptr<sim::orb::TcpOrbReader> reader;
    std::unique_ptr<sim::tls::TlsFront> fronts[2];
};

Rig& rig() {
    static Rig* r = new Rig;
    return *r;
}

// A raw TLS client on the TLS front: the packets of the report protocol over OpenSSL.
struct RawTls {
    RawTls() {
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
    bool open() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(rig().fronts[kTls]->port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ssl = SSL_new(ctx);
        SSL_set1_host(ssl, "127.0.0.1");
        SSL_set_fd(ssl, fd);
        return SSL_connect(ssl) == 1;
    }
    void close() {
        if (ssl != nullptr) SSL_free(ssl);
        if (fd >= 0) ::close(fd);
        ssl = nullptr;
        fd = -1;
    }
    bool send(const Bytes& message) {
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
            while (pending.size() >= sim::orb::kPacketSize) {
                const Bytes packet(pending.begin(), pending.begin() + sim::orb::kPacketSize);
                pending.erase(pending.begin(), pending.begin() + sim::orb::kPacketSize);
                if (assembler.feed(packet)) return true;
            }
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) return false;
            pending.insert(pending.end(), buffer, buffer + n);
        }
    }
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    int fd = -1;
    Bytes pending;
    sim::orb::PacketAssembler assembler;
};

void BM_SecureExchange_Sdk(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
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
    RawTls raw;
    if (!raw.open()) {
        state.SkipWithError("raw TLS client cannot connect");
        return;
    }
    orbrig::settle();
    const Bytes command = sim::orb::buildCommand(orbrig::kEcho, 1, {});
    benchutil::ProcessCpu cpu(state);
    for (auto _ : state) {
        if (!raw.send(command) || !raw.receive()) {
            state.SkipWithError("no response");
            break;
        }
    }
    state.SetLabel("tls");
}

void BM_SecureOpen_Sdk(benchmark::State& state) {
    for (auto _ : state) {
        void* h = ORBX_OpenDevice(TLS12, rig().address(kTls).c_str());
        if (!isOpen(h)) {
            state.SkipWithError(ORBX_GetLastErrorText());
            break;
        }
        ORBX_CloseDevice(h);
    }
}

void BM_SecureOpen_Raw(benchmark::State& state) {
    RawTls raw;
    for (auto _ : state) {
        if (!raw.open()) {
            state.SkipWithError("raw TLS client cannot connect");
            break;
        }
        raw.close();
    }
}

// A 1 MiB file message from the reader, until it reached the data callback / the raw client.
struct Arrivals {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
};
Arrivals arrivals;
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
    RawTls raw;
    if (!raw.open()) {
        state.SkipWithError("raw TLS client cannot connect");
        return;
    }
    orbrig::settle();
    const Bytes contents(1 << 20, 0x5A);
    for (auto _ : state) {
        rig().reader->reader().sendFile(0xD821, 0x01000000, contents);
        if (!raw.receive()) {
            state.SkipWithError("no file");
            break;
        }
    }
    state.SetLabel("tls");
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
    const std::string file = ORBX_GetFileMessage(7, std::string(2 << 20, 'A').c_str(), 0x1F20);
    sim::HostLog& log = rig().reader->hostLog();
    for (auto _ : state) {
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
    RawTls raw;
    if (!raw.open()) {
        state.SkipWithError("raw TLS client cannot connect");
        return;
    }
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
    state.SetLabel("tls");
}

BENCHMARK(BM_SecureExchange_Sdk)->Arg(kTls)->Arg(kWss)->UseRealTime();
BENCHMARK(BM_SecureExchange_Raw)->Arg(kTls)->UseRealTime();
BENCHMARK(BM_SecureOpen_Sdk)->Arg(kTls)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecureOpen_Raw)->Arg(kTls)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecureFile_Sdk)->Arg(kTls)->Arg(kWss)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecureFile_Raw)->Arg(kTls)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecureFileToReader_Sdk)
    ->Arg(kTls)
    ->Arg(kWss)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecureFileToReader_Raw)->Arg(kTls)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
