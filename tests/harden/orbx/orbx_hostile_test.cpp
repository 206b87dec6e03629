// Attacks from outside the library, through the C interface: careless callers (texts of any length
// on small thread stacks, stale and repeated handles), hostile peers on TCP and serial lines (a
// peer that stops reading, one that never completes the handshake, a flood against a slow data
// callback, a SLIP frame that never ends) and a faulty hidapi that claims over-long reads. Every
// case ends within a bounded time with a clean result and the device (or a fresh one) still works.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>

#include "HostileHidapi.h"
#include "orbx_support.h"
#include "sim/orb/RawPeer.h"

namespace {

using namespace orbxtest;

// Runs f on a thread with a small stack, as many JVM threads have; false when it did not finish
// within the limit.
bool onSmallStack(std::function<void()> f, size_t stackBytes = 256 << 10,
                  std::chrono::milliseconds limit = 30s) {
    struct Job {
        std::function<void()> f;
        std::promise<void> done;
    };
    auto* job = new Job{std::move(f), {}};
    std::future<void> finished = job->done.get_future();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            j->f();
            j->done.set_value();
            delete j;
            return nullptr;
        },
        job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete job;
        return false;
    }
    return finished.wait_for(limit) == std::future_status::ready;
}

// Runs f on its own thread and waits at most `limit` for it (a hang leaves the thread behind).
bool finishesWithin(std::function<void()> f, std::chrono::milliseconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([f = std::move(f), done] {
        f();
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}

int unusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);  // nothing listens there afterwards
    return ntohs(sa.sin_port);
}

// ---- careless callers ----------------------------------------------------------------------

// Texts far longer than any real one, each read on a 256 KiB stack.
TEST(OrbxCarelessCallers, LongTextsAreReadOnASmallStack) {
    const std::string value(16 << 10, 'A');
    const Bytes response = sim::orb::buildResponse(0x1F01, 1, 0, {{0x84, {0x81, 0x01, 0x07}}});
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"a 16 KB parameter value",
         [&] {
             const std::string hex =
                 text(ORBX_GetFormattedCommandBytesInHex(("1F01,81=" + value).c_str()));
             EXPECT_NE(hex.find(value), std::string::npos) << "the value is not in the message";
         }},
        {"a 16 KB identifier piece",
         [&] {
             const std::string id = std::string(16 << 10, '0') + "1F01";
             const std::string hex = text(ORBX_GetFormattedCommandBytesInHex(id.c_str()));
             const std::string plain = text(ORBX_GetFormattedCommandBytesInHex("1F01"));
             // The same command, but for the message number every text draws.
             ASSERT_EQ(hex.size(), plain.size());
             EXPECT_EQ(hex.substr(0, 10), plain.substr(0, 10));
             EXPECT_EQ(hex.substr(12), plain.substr(12));
         }},
        {"a 16 KB piece that is not a parameter",
         [&] {
             EXPECT_EQ(text(ORBX_GetFormattedCommandBytesInHex(("1F01," + value).c_str())),
                       "<null>");
         }},
        {"3000 parameters",
         [&] {
             std::string many = "1F01";
             for (int i = 0; i < 3000; ++i) many += ",81=0" + std::to_string(i % 10);
             EXPECT_NE(text(ORBX_GetFormattedCommandBytesInHex(many.c_str())), "<null>");
         }},
        {"a 16 KB tag path step",
         [&] {
             const std::string hex = hexOf(response);
             EXPECT_EQ(text(ORBX_GetResponseParameter(hex.c_str(), "84")), "810107");
             EXPECT_EQ(text(ORBX_GetResponseParameter(hex.c_str(), ("84." + value).c_str())), "");
             EXPECT_EQ(text(ORBX_GetResponseParameter(
                           hex.c_str(), ("84.81(" + std::string(16 << 10, '0') + ")").c_str())),
                       "07");
         }},
        {"a 16 KB TCP connection string",
         [&] {
             const std::string path =
                 "tcp://127.0.0.1:" + std::to_string(unusedPort()) + "/" + value;
             EXPECT_EQ(ORBX_OpenDevice(TCP, path.c_str()), reinterpret_cast<void*>(-1));
             const std::string name = "tcp://" + value + ":0";  // port 0: never looked up
             EXPECT_EQ(ORBX_OpenDevice(TCP, name.c_str()), reinterpret_cast<void*>(-1));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(onSmallStack(c.run)) << "did not finish";
    }
}

// A closed device's handle and a deleted command's handle stay unknown for good: they are never
// given to the next device or command, and using them (a second delete included) does nothing.
TEST(OrbxCarelessCallers, HandlesAreNeverReused) {
    sim::Bench bench;
    auto reader = std::make_unique<Reader>(bench, Transport::Tcp);
    std::vector<void*> seen;
    for (int round = 0; round < 5; ++round) {
        void* h = ORBX_OpenDevice(reader->type, reader->path.c_str());
        ASSERT_TRUE(validHandle(h));
        for (void* old : seen) EXPECT_NE(h, old) << "a closed handle came back";
        ORBX_CloseDevice(h);
        seen.push_back(h);
    }
    void* live = ORBX_OpenDevice(reader->type, reader->path.c_str());
    ASSERT_TRUE(validHandle(live));
    ASSERT_TRUE(isAnswer(exchange(live, kEcho, 7, 3000).hex, kEcho, 7));
    for (void* stale : seen) {
        EXPECT_FALSE(ORBX_IsDeviceOpened(stale));
        EXPECT_EQ(ORBX_SendMessage(stale, "AA00"), 5);
        EXPECT_EQ(text(ORBX_SendAndReceiveMessage(stale, "AA00", 10)), "");
        ORBX_CloseDevice(stale);  // nothing happens to the live device
    }
    EXPECT_TRUE(ORBX_IsDeviceOpened(live));

    void* command = ORBX_CreateCommand(0x2002);
    ASSERT_NE(command, nullptr);
    ORBX_SetCommandParameter(command, 0x81, "08");
    EXPECT_TRUE(isAnswer(text(ORBX_SendCommand(live, command, 3000)), kEcho, 8));
    ORBX_DeleteCommand(command);
    ORBX_DeleteCommand(command);  // a second delete does nothing
    EXPECT_EQ(ORBX_GetCommandBytesInHex(command), nullptr);
    ORBX_SetCommandParameter(command, 0x81, "09");
    EXPECT_EQ(text(ORBX_SendCommand(live, command, 100)), "");
    void* next = ORBX_CreateCommand(0x2002);
    EXPECT_NE(next, command) << "a deleted command handle came back";
    // A handle of one kind is not taken for the other.
    EXPECT_EQ(ORBX_GetCommandBytesInHex(live), nullptr);
    EXPECT_FALSE(ORBX_IsDeviceOpened(next));
    ORBX_DeleteCommand(live);
    EXPECT_TRUE(ORBX_IsDeviceOpened(live));
    ORBX_DeleteCommand(next);
    ORBX_CloseDevice(live);
}

// ---- a faulty hidapi -----------------------------------------------------------------------

// hidapi claims every input report to be 1 MiB long: the reads are cut to the library's buffer,
// so nothing is read past it, and the reader still answers.
TEST(OrbxHostileHidapi, OverlongReadsAreCutToTheBuffer) {
    sim::Bench bench;
    bench.exportHidSocket();
    Reader reader(bench, Transport::Usb);
    void* h = openDevice(reader);
    ASSERT_TRUE(validHandle(h));
    const int before = hostile::overlongReads();
    hostile::setOverlongReads(true);
    Answer a = exchange(h, kEcho, 0x21, 3000);
    reader.orb().notify(sim::orb::core::kTransaction, 0x10010200);
    const bool notified = Recorder::get().waitData(h, 2, 3000ms);
    hostile::setOverlongReads(false);
    EXPECT_GT(hostile::overlongReads(), before) << "the faulty reads were not made";
    EXPECT_TRUE(isAnswer(a.hex, kEcho, 0x21)) << a.hex;
    EXPECT_TRUE(notified);
    closeDevice(h);
}

// ---- hostile peers on TCP and serial lines -------------------------------------------------

// A reader played by the test on the host's own link (see sim::orb::RawPeer), with the connection
// type the host opens it as.
class RawPeer : public sim::orb::RawPeer {
  public:
    explicit RawPeer(Transport t)
        : sim::orb::RawPeer(t == Transport::Tcp), type(t == Transport::Tcp ? TCP : SERIAL) {}
    const ORBX_DEVICE_CONNECTION_TYPE type;
};

class OrbxHostilePeer : public ::testing::TestWithParam<Transport> {
  protected:
    // Opens the device on the peer's link with the recorder's callbacks.
    void* open(RawPeer& peer) {
        void* h = ORBX_OpenDevice(peer.type, peer.path.c_str());
        if (!validHandle(h)) return h;
        Recorder::get().forget(h);
        ORBX_SetDataArriveCallback(h, onData);
        ORBX_SetDeviceStatusChangeCallback(h, onStatus);
        if (!peer.connect()) ADD_FAILURE() << "the host did not connect";
        return h;
    }
};

// A message of n bytes as hex (a file message, which no reader answers).
std::string bigMessage(size_t n) {
    const std::string hex(2 * n, '5');
    return text(ORBX_GetFileMessage(0x1234, hex.c_str(), 0x0100));
}

// The peer stops reading: sends and exchanges fail within their time-outs instead of blocking
// for good, and a close from another thread ends a blocked send at once.
TEST_P(OrbxHostilePeer, PeerThatStopsReading) {
    RawPeer peer(GetParam());
    void* h = open(peer);
    ASSERT_TRUE(validHandle(h));
    const std::string message = bigMessage(512 << 10);

    // Plain sends go through until the link's buffers are full; then one fails after the send
    // time-out.
    int failedAfter = -1;
    for (int i = 0; i < 64 && failedAfter < 0; ++i) {
        int rc = -1;
        ASSERT_TRUE(finishesWithin([&] { rc = ORBX_SendMessage(h, message.c_str()); },
                                   std::chrono::milliseconds(ORBX_SEND_TIMEOUT_MS) + 5s))
            << "a send blocked";
        if (rc != 0) {
            EXPECT_EQ(rc, 255);
            failedAfter = i;
        }
    }
    EXPECT_GE(failedAfter, 0) << "32 MiB went into a link nobody reads";

    // An exchange gives up within its own time-out.
    const auto began = Clock::now();
    std::string answer = "<none>";
    ASSERT_TRUE(finishesWithin(
        [&] { answer = text(ORBX_SendAndReceiveMessage(h, message.c_str(), 300)); }, 10s));
    EXPECT_EQ(answer, "");
    EXPECT_LT(Clock::now() - began, 300ms + 2s);

    // A close ends a send in progress at once. The link is full, so the send waits for room as
    // soon as it writes; a small message is ready to write at once, also on a slow machine.
    const std::string small = bigMessage(16 << 10);
    std::atomic<int> sendResult{-1};
    std::thread sender([&] { sendResult = ORBX_SendMessage(h, small.c_str()); });
    // Nothing shows that the send is waiting for room: it is given time to get there, so that
    // the close meets it in progress.
    std::this_thread::sleep_for(500ms);
    const auto closing = Clock::now();
    ASSERT_TRUE(finishesWithin([h] { ORBX_CloseDevice(h); }, 10s)) << "the close hung";
    EXPECT_LT(Clock::now() - closing, 2s);
    sender.join();
    EXPECT_EQ(sendResult.load(), 255);
    EXPECT_LT(Clock::now() - closing, 3s);
}

// State shared with the gated data callback below.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::vector<std::string> seen;  // parameter 81 of each message, in delivery order
};
Gate& gate() {
    static Gate* g = new Gate;  // a callback may still run while the process exits
    return *g;
}
void gatedCallback(void*, const char* hex) {
    std::string tag = text(ORBX_GetNotificationParameter(hex, "81"));
    std::unique_lock<std::mutex> g(gate().m);
    gate().cv.wait(g, [] { return gate().open; });
    gate().seen.push_back(std::move(tag));
    gate().cv.notify_all();
}

// The reader floods notifications while the application's data callback is stuck: the library
// stops reading once its queue is full, so the reader is held back instead of the process
// growing; once the callback goes on, every message arrives whole and in order.
TEST_P(OrbxHostilePeer, FloodAgainstAStuckDataCallbackHoldsTheReaderBack) {
    {
        std::lock_guard<std::mutex> g(gate().m);
        gate().open = false;
        gate().seen.clear();
    }
    RawPeer peer(GetParam());
    void* h = ORBX_OpenDevice(peer.type, peer.path.c_str());
    ASSERT_TRUE(validHandle(h));
    ORBX_SetDataArriveCallback(h, gatedCallback);
    ASSERT_TRUE(peer.connect());

    constexpr size_t kCap = 64u << 20;  // what the peer sends at most
    std::atomic<int> sent{0};
    std::atomic<bool> last{false};
    std::thread flood([&] {
        for (int i = 0; peer.written < kCap && !last; ++i) {
            char tag[24];
            std::snprintf(tag, sizeof tag, "%06X", i);
            const Bytes message = sim::orb::buildNotification(
                sim::orb::core::kTransaction, 0, 0x10010200,
                {{0x81, bytesOf(tag)}, {0x84, Bytes(4000, static_cast<unsigned char>(i))}});
            if (!peer.write(peer.wire(message))) return;
            ++sent;
        }
    });
    // Wait until the peer is held back: no progress for half a second.
    size_t before = peer.written;
    bool heldBack = false;
    for (auto until = Clock::now() + 30s; Clock::now() < until && peer.written < kCap;) {
        // Being held back is the absence of progress: measured over a pause.
        std::this_thread::sleep_for(500ms);
        const size_t now = peer.written;
        if (now == before) {
            heldBack = true;
            break;
        }
        before = now;
    }
    const size_t atStall = peer.written;
    last = true;  // the message in progress is finished, then the flood ends
    {
        std::lock_guard<std::mutex> g(gate().m);
        gate().open = true;
    }
    gate().cv.notify_all();
    flood.join();
    EXPECT_TRUE(heldBack) << "the reader was never held back";
    // The library's queue (4 MiB) and the link's own buffers.
    EXPECT_LT(atStall, size_t{24} << 20) << atStall << " bytes were taken from the reader";
    {
        std::unique_lock<std::mutex> g(gate().m);
        EXPECT_TRUE(gate().cv.wait_for(
            g, 30s, [&] { return gate().seen.size() >= static_cast<size_t>(sent.load()); }))
            << gate().seen.size() << " of " << sent.load() << " delivered";
        for (size_t i = 0; i < gate().seen.size(); ++i) {
            char tag[24];
            std::snprintf(tag, sizeof tag, "%06zX", i);
            ASSERT_EQ(gate().seen[i], tag) << "message " << i << " lost or out of order";
        }
    }
    ORBX_CloseDevice(h);
}

// ---- serial lines only ---------------------------------------------------------------------

// A SLIP frame that starts and never ends: its bytes are dropped once they pass the largest
// message, at the pace they come (each byte is looked at once), and the frame after them arrives.
TEST(OrbxHostileSerial, SlipFrameWithoutAnEnd) {
    RawPeer peer(Transport::Serial);
    void* h = ORBX_OpenDevice(peer.type, peer.path.c_str());
    ASSERT_TRUE(validHandle(h));
    Recorder::get().forget(h);
    ORBX_SetDataArriveCallback(h, onData);
    Bytes endless(24u << 20, 0x55);
    endless[0] = 0xC0;
    const Bytes message =
        sim::orb::buildNotification(sim::orb::core::kTransaction, 0, 0x10010201, {});
    // Quadratic cutting took half a minute of processor time for these 24 MiB.
    EXPECT_TRUE(finishesWithin(
        [&] {
            peer.write(endless);
            peer.write(peer.wire(message));
        },
        20s))
        << "the line was not read in time";
    // A second frame marks the end: messages are delivered in arrival order, so anything the
    // endless frame wrongly made is delivered before it.
    const Bytes marker =
        sim::orb::buildNotification(sim::orb::core::kTransaction, 0, 0x10010202, {});
    EXPECT_TRUE(finishesWithin([&] { peer.write(peer.wire(marker)); }, 20s));
    peer.stop = true;
    ASSERT_TRUE(Recorder::get().waitData(h, 2, 20s));
    const std::vector<std::string> got = Recorder::get().data(h);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], hexOf(message));
    EXPECT_EQ(got[1], hexOf(marker));
    ORBX_CloseDevice(h);
}

// ---- TCP only ------------------------------------------------------------------------------

// A peer whose listen queue is full never completes the handshake: the open gives up after the
// connect time-out.
TEST(OrbxHostileTcp, ConnectToAPeerThatNeverCompletesTheHandshake) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof sa;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    // Fill the listen queue; further handshakes are not answered.
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        fillers.push_back(c);
    }
    // The queue is full once the first handshake has completed.
    pollfd first{fillers[0], POLLOUT, 0};
    ASSERT_EQ(::poll(&first, 1, 5000), 1) << "the first handshake did not complete";
    const std::string path = "tcp://127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    void* h = nullptr;
    const auto began = Clock::now();
    EXPECT_TRUE(finishesWithin([&] { h = ORBX_OpenDevice(TCP, path.c_str()); },
                               std::chrono::milliseconds(ORBX_CONNECT_TIMEOUT_MS) + 5s))
        << "the open hung";
    EXPECT_EQ(h, reinterpret_cast<void*>(-1));
    EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(ORBX_CONNECT_TIMEOUT_MS) + 3s);
    for (int c : fillers) ::close(c);
    ::close(listener);
}

// IPv6 addresses are accepted in brackets, with and without the scheme.
TEST(OrbxHostileTcp, IPv6AddressesInBrackets) {
    const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (listener >= 0) ::close(listener);
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    ::listen(listener, 4);
    socklen_t len = sizeof sa;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    const std::string port = std::to_string(ntohs(sa.sin6_port));
    for (const std::string& path : {"tcp://[::1]:" + port, "[::1]:" + port + "/reader"}) {
        SCOPED_TRACE(path);
        void* h = ORBX_OpenDevice(TCP, path.c_str());
        ASSERT_TRUE(validHandle(h));
        pollfd p{listener, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 3000), 1);
        const int peer = ::accept(listener, nullptr, nullptr);
        EXPECT_EQ(ORBX_SendMessage(h, "AA00"), 0);
        unsigned char got[64] = {0};
        pollfd q{peer, POLLIN, 0};
        EXPECT_EQ(::poll(&q, 1, 3000), 1);
        EXPECT_GT(::recv(peer, got, sizeof got, 0), 0);
        EXPECT_EQ(got[0], 0x00);  // a single packet
        ORBX_CloseDevice(h);
        ::close(peer);
    }
    ::close(listener);
}

INSTANTIATE_TEST_SUITE_P(Links, OrbxHostilePeer,
                         ::testing::Values(Transport::Tcp, Transport::Serial),
                         [](const ::testing::TestParamInfo<Transport>& i) {
                             return transportName(i.param);
                         });

}  // namespace
