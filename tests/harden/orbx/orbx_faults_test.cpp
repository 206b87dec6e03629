// Faults on the three links of the message-schema reader (USB through the hidapi stand-in,
// loopback TCP, a pseudo-terminal serial line), seen through the C interface as an application
// sees them: unplugging at every stage of a multi-packet answer and of a transaction, lost,
// repeated, reordered, damaged and stray packets, a reader that never answers or answers late,
// and a burst of notifications while the application closes. Every case ends in a bounded time
// with the documented result, exactly one report of a lost link (after every message the library
// had read was delivered) and one report of the close, and a reader plugged in again answers.
#include <functional>

#include "orbx_support.h"

namespace {

using namespace orbxtest;

// Exchanges expected to time out, and exchanges expected to be answered. The first wait their
// whole time-out: long enough for the reader to have sent the answer the armed faults act on
// before the test clears them.
constexpr int kTimeout = 500;
constexpr int kAnswerTimeout = 3000;
// How late after its time-out an exchange may return on a loaded machine.
constexpr std::chrono::milliseconds kSlack = 1500ms;

class OrbxFaults : public ::testing::TestWithParam<Transport> {
  protected:
    void SetUp() override { bench.exportHidSocket(); }
    void TearDown() override { Recorder::get().dataDelayMs = 0; }

    std::unique_ptr<Reader> plug() { return std::make_unique<Reader>(bench, GetParam()); }
    bool serial() const { return GetParam() == Transport::Serial; }

    // A reader plugged in anew answers through a newly opened device; its close is reported once.
    void expectFreshReaderWorks() {
        SCOPED_TRACE("a fresh reader");
        auto r = plug();
        void* h = openDevice(*r);
        ASSERT_TRUE(validHandle(h));
        Answer a = exchange(h, kBig, 0x5A, kAnswerTimeout);
        EXPECT_TRUE(isAnswer(a.hex, kBig, 0x5A)) << a.hex;
        closeDevice(h);
        EXPECT_EQ(Recorder::get().statuses(h), std::vector<int>{1});
    }

    // The link of h went away: exactly one negative report, made after every message read
    // before the loss was delivered; the device stays open until the application closes it, and
    // the close is reported once more with 1. Returns the messages delivered.
    std::vector<std::string> expectLossThenClose(void* h) {
        EXPECT_TRUE(Recorder::get().waitStatus(h, 1, 5000ms)) << "no report of the lost link";
        // A lost link sends nothing that could mark the end of its reports (and each report
        // runs on a thread of its own): a second one is given a short time to come.
        std::this_thread::sleep_for(100ms);
        const std::vector<Event> events = Recorder::get().of(h);
        const std::vector<int> statuses = Recorder::get().statuses(h);
        EXPECT_EQ(statuses.size(), 1u);
        if (!statuses.empty()) {
            EXPECT_LT(statuses[0], 0);
        }
        if (!events.empty()) {
            EXPECT_TRUE(events.back().isStatus) << "a message was delivered after the loss report";
        }
        EXPECT_TRUE(ORBX_IsDeviceOpened(h));
        closeDevice(h);
        const std::vector<int> all = Recorder::get().statuses(h);
        EXPECT_EQ(all.size(), 2u);
        if (all.size() == 2) {
            EXPECT_EQ(all[1], 1);
        }
        return Recorder::get().data(h);
    }

    sim::Bench bench;
};

// Unplugged before the first packet of a several-packet answer, after its start packet, amid
// its continuations, before its end packet and after it.
TEST_P(OrbxFaults, UnplugAtEveryStageOfAMultiPacketAnswer) {
    const size_t n = Reader::packetsOf(GetParam(), bigAnswer());
    if (!serial()) {
        ASSERT_GE(n, 5u);
    }
    struct Stage {
        std::string name;
        size_t sent;
    };
    std::vector<Stage> stages{{"before the first packet", 0}};
    if (n > 1) {
        stages.push_back({"after the start packet", 1});
        stages.push_back({"amid the continuation packets", n / 2});
        stages.push_back({"before the end packet", n - 1});
    }
    stages.push_back({"after the last packet", n});

    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        auto r = plug();
        void* h = openDevice(*r);
        ASSERT_TRUE(validHandle(h));
        std::thread unplugger;
        if (stage.sent == 0) {
            r->faults().setSilent(true);
            unplugger = std::thread([&] {
                r->orb().waitForCommand(kBig, 1, 5000ms);
                r->unplug();
            });
        } else {
            r->faults().unplugAfter(static_cast<unsigned>(stage.sent));
        }
        const bool whole = stage.sent == n;
        const int timeout = whole ? kAnswerTimeout : kTimeout;
        Answer a = exchange(h, kBig, 0x31, timeout);
        if (unplugger.joinable()) unplugger.join();
        EXPECT_LT(a.took, std::chrono::milliseconds(timeout) + kSlack);
        if (!whole) {
            EXPECT_EQ(a.hex, "");
        } else if (!serial() || !a.hex.empty()) {
            // A line that hangs up may discard what the host had not read yet: a kernel matter.
            EXPECT_TRUE(isAnswer(a.hex, kBig, 0x31)) << a.hex;
        }
        for (const std::string& d : expectLossThenClose(h)) {
            EXPECT_TRUE(isAnswer(d, kBig, 0x31)) << "a partial answer was delivered: " << d;
        }
    }
    expectFreshReaderWorks();
}

// A card transaction unplugged after the answer to 0x1001 and after each of its notifications:
// what was sent before arrives whole and in order, nothing else.
TEST_P(OrbxFaults, UnplugAtEveryStageOfATransaction) {
    auto start = [](void* h) {
        return ORBX_StartTransaction(h, 30, static_cast<ORBX_ReaderEnable>(MSR | Contact), EMV,
                                     static_cast<ORBX_TransactionOption>(0), nullptr);
    };
    // A run without faults gives the messages: the answer, card inserted, ARQC ready and the
    // authorisation request, after which the reader waits for the host.
    std::vector<std::string> flow;
    {
        auto r = plug();
        r->orb().setPresentation(sim::orb::Presentation::Insert);
        void* h = openDevice(*r);
        ASSERT_TRUE(validHandle(h));
        ASSERT_EQ(start(h), 0);
        ASSERT_TRUE(Recorder::get().waitData(h, 4, 5000ms));
        // The reader now waits for the host; nothing it would answer meanwhile leaves the
        // transaction alone, so an unexpected fifth message is given a short time to come.
        std::this_thread::sleep_for(100ms);
        flow = Recorder::get().data(h);
        closeDevice(h);
    }
    ASSERT_EQ(flow.size(), 4u);
    ASSERT_EQ(ORBX_GetResponseCommandID(flow[0].c_str()), 0x1001);
    const char* names[] = {"after the answer to 0x1001", "after the card-inserted notification",
                           "after the ARQC-ready notification", "after the authorisation request"};
    size_t packets = 0;
    for (size_t m = 1; m <= flow.size(); ++m) {
        SCOPED_TRACE(names[m - 1]);
        packets += Reader::packetsOf(GetParam(), bytesOf(flow[m - 1]));
        auto r = plug();
        r->orb().setPresentation(sim::orb::Presentation::Insert);
        void* h = openDevice(*r);
        ASSERT_TRUE(validHandle(h));
        r->faults().unplugAfter(static_cast<unsigned>(packets));
        const int rc = start(h);
        if (serial() && m == 1) {
            EXPECT_TRUE(rc == 0 || rc == 255) << rc;
        } else {
            EXPECT_EQ(rc, 0);
        }
        const std::vector<std::string> got = expectLossThenClose(h);
        if (serial()) {
            EXPECT_LE(got.size(), m);
        } else {
            EXPECT_EQ(got.size(), m);
        }
        for (size_t i = 0; i < got.size() && i < flow.size(); ++i) {
            if (i == 0) {
                EXPECT_EQ(ORBX_GetResponseCommandID(got[i].c_str()), 0x1001);
            } else {
                EXPECT_EQ(ORBX_GetNotificationCode(got[i].c_str()),
                          ORBX_GetNotificationCode(flow[i].c_str()));
            }
        }
    }
    expectFreshReaderWorks();
}

enum class Expect { Answer, Nothing, Either };

struct PacketFault {
    const char* name;
    // Arms the faults for an answer of n packets; false when the case does not apply to it.
    std::function<bool(sim::FaultInjector&, size_t n)> arm;
    Expect usb;
    Expect tcp;
    Expect serial;
    // How often the application is handed the answer on a serial line, where a repeated frame is
    // a repeated message (the packet links put a repeated packet in its place).
    int serialCopies;
};

// Lets the next k packets pass unharmed.
void pass(sim::FaultInjector& f, size_t k) {
    for (size_t i = 0; i < k; ++i) f.delayNext(0ms);
}

const Bytes kStray{0x5A, 0x17, 0x99, 0x42, 0xEE, 0x7E, 0x11, 0x42, 0xDB, 0x66};
const Bytes kStrayLikeAPacket{0x02, 0x00, 0x01, 0x42, 0xEE, 0x7E, 0x11, 0x42, 0xDB, 0x66};

const PacketFault kPacketFaults[] = {
    {"first packet lost",
     [](sim::FaultInjector& f, size_t) {
         f.dropNext();
         return true;
     },
     Expect::Nothing, Expect::Nothing, Expect::Nothing, 0},
    {"middle packet lost",
     [](sim::FaultInjector& f, size_t n) {
         pass(f, n / 2);
         f.dropNext();
         return true;
     },
     Expect::Nothing, Expect::Nothing, Expect::Nothing, 0},
    {"last packet lost",
     [](sim::FaultInjector& f, size_t n) {
         pass(f, n - 1);
         f.dropNext();
         return true;
     },
     Expect::Nothing, Expect::Nothing, Expect::Nothing, 0},
    {"first packet repeated",
     [](sim::FaultInjector& f, size_t) {
         f.duplicateNext();
         return true;
     },
     Expect::Answer, Expect::Answer, Expect::Answer, 2},
    {"middle packet repeated",
     [](sim::FaultInjector& f, size_t n) {
         pass(f, n / 2);
         f.duplicateNext();
         return true;
     },
     Expect::Answer, Expect::Answer, Expect::Answer, 2},
    {"last packet repeated",
     [](sim::FaultInjector& f, size_t n) {
         pass(f, n - 1);
         f.duplicateNext();
         return true;
     },
     Expect::Answer, Expect::Answer, Expect::Answer, 2},
    {"two continuation packets swapped",
     [](sim::FaultInjector& f, size_t n) {
         if (n < 4) return false;
         pass(f, 1);
         f.swapNextTwo();
         return true;
     },
     Expect::Answer, Expect::Answer, Expect::Answer, 1},
    {"start and continuation packet swapped",
     [](sim::FaultInjector& f, size_t n) {
         if (n < 3) return false;
         f.swapNextTwo();
         return true;
     },
     Expect::Nothing, Expect::Nothing, Expect::Nothing, 0},
    {"end packet before the last continuation",
     [](sim::FaultInjector& f, size_t n) {
         if (n < 3) return false;
         pass(f, n - 2);
         f.swapNextTwo();
         return true;
     },
     Expect::Nothing, Expect::Nothing, Expect::Nothing, 0},
    {"packet kind damaged",
     [](sim::FaultInjector& f, size_t) {
         f.corruptNext(0, 0xFF);
         return true;
     },
     Expect::Nothing, Expect::Nothing, Expect::Nothing, 0},
    // The pieces would still add up to the announced length, in the wrong order.
    {"continuation number damaged",
     [](sim::FaultInjector& f, size_t n) {
         if (n < 3) return false;
         pass(f, 1);
         f.corruptNext(2, 0x80);
         return true;
     },
     Expect::Nothing, Expect::Nothing, Expect::Nothing, 0},
    // On a serial line byte 4 is part of the frame's length field.
    {"announced length damaged",
     [](sim::FaultInjector& f, size_t) {
         f.corruptNext(4, 0x01);
         return true;
     },
     Expect::Nothing, Expect::Nothing, Expect::Nothing, 0},
    {"ten stray bytes before the answer",
     [](sim::FaultInjector& f, size_t) {
         f.garbageBeforeNext(kStray);
         return true;
     },
     Expect::Answer, Expect::Answer, Expect::Answer, 1},
    {"ten stray bytes before a continuation packet",
     [](sim::FaultInjector& f, size_t n) {
         if (n < 3) return false;
         pass(f, 1);
         f.garbageBeforeNext(kStray);
         return true;
     },
     Expect::Answer, Expect::Answer, Expect::Answer, 1},
    // A stray byte 02 reads as a continuation packet on TCP and may cost the answer it lands in.
    {"stray bytes that begin like a packet",
     [](sim::FaultInjector& f, size_t) {
         f.garbageBeforeNext(kStrayLikeAPacket);
         return true;
     },
     Expect::Answer, Expect::Either, Expect::Answer, 1},
};

// Each damaged answer is handed to the application whole or not at all, never garbled; the
// exchange returns the answer or times out; the same device then answers the next exchange.
TEST_P(OrbxFaults, DamagedAnswerIsWholeOrNothingAndTheNextExchangeWorks) {
    const size_t n = Reader::packetsOf(GetParam(), bigAnswer());
    auto r = plug();
    void* h = openDevice(*r);
    ASSERT_TRUE(validHandle(h));
    unsigned tag = 0x40;
    for (const PacketFault& c : kPacketFaults) {
        SCOPED_TRACE(c.name);
        ++tag;
        r->faults().clear();
        if (!c.arm(r->faults(), n)) continue;
        const Expect expect = GetParam() == Transport::Usb   ? c.usb
                              : GetParam() == Transport::Tcp ? c.tcp
                                                             : c.serial;
        const size_t before = Recorder::get().data(h).size();
        // An answer that may be lost (Either) is counted after the next exchange whenever it
        // comes, so only a sure answer gets the long wait.
        const int timeout = expect == Expect::Answer ? kAnswerTimeout : kTimeout;
        Answer a = exchange(h, kBig, tag, timeout);
        EXPECT_LT(a.took, std::chrono::milliseconds(timeout) + kSlack);
        if (expect == Expect::Answer) {
            EXPECT_TRUE(isAnswer(a.hex, kBig, tag)) << a.hex;
        } else if (expect == Expect::Nothing) {
            EXPECT_EQ(a.hex, "");
        } else if (!a.hex.empty()) {
            EXPECT_TRUE(isAnswer(a.hex, kBig, tag)) << a.hex;
        }

        // The same device answers the next exchange.
        r->faults().clear();
        Answer next = exchange(h, kEcho, tag, kAnswerTimeout);
        ASSERT_TRUE(isAnswer(next.hex, kEcho, tag)) << next.hex;

        // Delivered in order: once the next answer was handed over, so was everything before.
        ASSERT_TRUE(Recorder::get().waitFor(
            [&](const std::vector<Event>& ev) {
                for (auto& e : ev)
                    if (e.handle == h && !e.isStatus && isAnswer(e.data, kEcho, tag)) return true;
                return false;
            },
            3000ms));
        const std::vector<std::string> data = Recorder::get().data(h);
        int copies = 0;
        for (size_t i = before; i < data.size(); ++i) {
            if (isAnswer(data[i], kEcho, tag)) continue;
            EXPECT_TRUE(isAnswer(data[i], kBig, tag)) << "not the answer: " << data[i];
            ++copies;
        }
        if (expect == Expect::Answer) {
            EXPECT_EQ(copies, serial() ? c.serialCopies : 1);
        } else if (expect == Expect::Nothing) {
            EXPECT_EQ(copies, 0);
        } else {
            EXPECT_LE(copies, 1);
        }
    }
    closeDevice(h);
    EXPECT_EQ(Recorder::get().statuses(h), std::vector<int>{1}) << "no link loss was reported";
    expectFreshReaderWorks();
}

// A reader that never answers: the exchange, the formatted form and a transaction helper return
// their time-out results within their time-outs; answering again, it is understood at once.
TEST_P(OrbxFaults, ReaderThatNeverAnswers) {
    auto r = plug();
    void* h = openDevice(*r);
    ASSERT_TRUE(validHandle(h));
    ASSERT_TRUE(isAnswer(exchange(h, kEcho, 1, kAnswerTimeout).hex, kEcho, 1));

    r->faults().setSilent(true);
    Answer a = exchange(h, kBig, 2, kTimeout);
    EXPECT_EQ(a.hex, "");
    EXPECT_GE(a.took, std::chrono::milliseconds(kTimeout - 50));
    EXPECT_LT(a.took, std::chrono::milliseconds(kTimeout) + kSlack);
    EXPECT_EQ(text(ORBX_SendFommatedCommand(h, "2002,81=03", kTimeout)), "<null>");
    ORBX_CARD_DATA card;
    const auto began = Clock::now();
    EXPECT_EQ(ORBX_GetCardData(h, &card), 255) << "no answer";
    EXPECT_LT(Clock::now() - began, 1000ms + kSlack);  // the helpers wait 1000 ms

    r->faults().setSilent(false);
    ASSERT_TRUE(isAnswer(exchange(h, kEcho, 4, kAnswerTimeout).hex, kEcho, 4));
    // Delivered on the worker a moment after the exchange returned (a close drops what is still
    // queued).
    EXPECT_TRUE(Recorder::get().waitData(h, 2, 3000ms));
    closeDevice(h);
    EXPECT_EQ(Recorder::get().statuses(h), std::vector<int>{1});
    const std::vector<std::string> data = Recorder::get().data(h);
    ASSERT_EQ(data.size(), 2u) << "only the two answers were delivered";
    EXPECT_TRUE(isAnswer(data[1], kEcho, 4));
}

// An answer that comes after its exchange timed out, while the next exchange waits: it is not
// taken as the next exchange's answer (also when both are to the same command), it still reaches
// the data callback, and the exchanges after it work.
TEST_P(OrbxFaults, LateAnswerIsNotTakenForTheNextOne) {
    struct Case {
        const char* name;
        std::uint16_t next;
    };
    const Case cases[] = {{"the next exchange sends the same command", kBig},
                          {"the next exchange sends another command", kEcho}};
    const size_t n = Reader::packetsOf(GetParam(), bigAnswer());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = plug();
        void* h = openDevice(*r);
        ASSERT_TRUE(validHandle(h));
        ASSERT_TRUE(isAnswer(exchange(h, kBig, 0x10, kAnswerTimeout).hex, kBig, 0x10));

        // Every packet of the next answer comes 300 ms after its exchange gave up; what the
        // reader sends after it waits behind it.
        r->faults().delayNext(std::chrono::milliseconds(kTimeout + 300), static_cast<unsigned>(n));
        Answer late = exchange(h, kBig, 0x11, kTimeout);
        EXPECT_EQ(late.hex, "");
        Answer next = exchange(h, c.next, 0x12, kAnswerTimeout);
        EXPECT_TRUE(isAnswer(next.hex, c.next, 0x12)) << next.hex;

        ASSERT_TRUE(Recorder::get().waitFor(
            [&](const std::vector<Event>& ev) {
                for (auto& e : ev)
                    if (e.handle == h && !e.isStatus && isAnswer(e.data, kBig, 0x11)) return true;
                return false;
            },
            3000ms))
            << "the late answer was not delivered";
        Answer third = exchange(h, kBig, 0x13, kAnswerTimeout);
        EXPECT_TRUE(isAnswer(third.hex, kBig, 0x13)) << third.hex;
        closeDevice(h);
        int lateCopies = 0;
        for (const std::string& d : Recorder::get().data(h)) lateCopies += isAnswer(d, kBig, 0x11);
        EXPECT_EQ(lateCopies, 1);
        EXPECT_EQ(Recorder::get().statuses(h), std::vector<int>{1});
    }
}

// The reader keeps sending notifications while the application closes: the close returns, no
// data callback runs after it returned, and the close is the only report.
TEST_P(OrbxFaults, NotificationBurstWhileTheApplicationCloses) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto r = plug();
        void* h = openDevice(*r);
        ASSERT_TRUE(validHandle(h));
        for (int i = 0; i < 300; ++i) {
            r->orb().notify(sim::orb::core::kTransaction, 0x10010200,
                            {{0x84, Bytes(40, static_cast<unsigned char>(i))}},
                            std::chrono::milliseconds(i / 30));
        }
        ASSERT_TRUE(Recorder::get().waitData(h, static_cast<size_t>(5 + round * 20), 5000ms));
        const auto began = Clock::now();
        ORBX_CloseDevice(h);
        EXPECT_LT(Clock::now() - began, 5000ms);
        const size_t atClose = Recorder::get().data(h).size();
        // Nothing can mark the end of what a closed device could still wrongly deliver: a data
        // callback or a second report after the close is given a short time to run.
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(Recorder::get().data(h).size(), atClose) << "data callback after the close";
        ASSERT_TRUE(Recorder::get().waitStatus(h, 1, 3000ms));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(Recorder::get().statuses(h), std::vector<int>{1});
        EXPECT_TRUE(Recorder::get().of(h).back().isStatus);
    }
    expectFreshReaderWorks();
}

// The link goes away just after the reader's last message, or while the application is still
// busy with earlier ones, and the application closes the device as soon as it hears of the loss:
// every message the library had read reaches the application before the loss is reported.
TEST_P(OrbxFaults, MessagesReadBeforeAHangUpAreDeliveredBeforeItIsReported) {
    struct Case {
        const char* name;
        bool rightAfter;  // unplugged with the last packet, else 300 ms later
        int callbackMs;   // time the application takes for each message
    };
    const Case cases[] = {{"right after the last message", true, 0},
                          {"while the application is busy with earlier messages", false, 150}};
    constexpr int kCount = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = plug();
        void* h = openDevice(*r);
        ASSERT_TRUE(validHandle(h));
        Recorder::get().dataDelayMs = c.callbackMs;
        auto params = [](int i) {
            return sim::orb::Params{{0x84, Bytes(100, static_cast<unsigned char>(i))}};
        };
        size_t packets = 0;
        for (int i = 0; i < kCount; ++i) {
            packets += Reader::packetsOf(
                GetParam(), sim::orb::buildNotification(sim::orb::core::kTransaction, 0,
                                                        0x10010200u + i, params(i)));
        }
        if (c.rightAfter) r->faults().unplugAfter(static_cast<unsigned>(packets));
        for (int i = 0; i < kCount; ++i)
            r->orb().notify(sim::orb::core::kTransaction, 0x10010200u + i, params(i));
        if (!c.rightAfter) {
            // The case: the link goes while the application is still busy with the messages.
            std::this_thread::sleep_for(300ms);
            r->unplug();
        }
        // The application closes the device when it hears that the link is lost.
        ASSERT_TRUE(Recorder::get().waitStatus(h, 1, 5000ms));
        ORBX_CloseDevice(h);
        Recorder::get().dataDelayMs = 0;
        ASSERT_TRUE(Recorder::get().waitStatus(h, 2, 3000ms));
        const std::vector<std::string> got = Recorder::get().data(h);
        if (serial() && c.rightAfter) {
            // The kernel discards what the host had not read when the line hung up.
            EXPECT_LE(got.size(), static_cast<size_t>(kCount));
        } else {
            EXPECT_EQ(got.size(), static_cast<size_t>(kCount));
        }
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(ORBX_GetNotificationCode(got[i].c_str()), 0x10010200u + i);
        }
        const std::vector<int> statuses = Recorder::get().statuses(h);
        ASSERT_EQ(statuses.size(), 2u);
        EXPECT_LT(statuses[0], 0);
        EXPECT_EQ(statuses[1], 1);
        const std::vector<Event> events = Recorder::get().of(h);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_FALSE(events[i].isStatus) << "message " << i << " came after the loss report";
        }
    }
    expectFreshReaderWorks();
}

// The link goes away while the application is still busy with messages, and the application
// closes the device before it heard of the loss: the close is reported last, the loss before it
// or not at all, and no message is handed over after the close returned.
TEST_P(OrbxFaults, LinkLostWhileTheApplicationCloses) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto r = plug();
        void* h = openDevice(*r);
        ASSERT_TRUE(validHandle(h));
        Recorder::get().dataDelayMs = 50;
        for (int i = 0; i < 5; ++i) r->orb().notify(sim::orb::core::kTransaction, 0x10010200u + i);
        ASSERT_TRUE(Recorder::get().waitData(h, 1, 3000ms));
        r->unplug();
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + 20 * round));
        ORBX_CloseDevice(h);
        const size_t atClose = Recorder::get().data(h).size();
        Recorder::get().dataDelayMs = 0;
        ASSERT_TRUE(Recorder::get().waitFor(
            [&](const std::vector<Event>& ev) {
                for (auto& e : ev)
                    if (e.handle == h && e.isStatus && e.status == 1) return true;
                return false;
            },
            3000ms));
        // Nothing can mark the end of what a closed device could still wrongly deliver.
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(Recorder::get().data(h).size(), atClose);
        const std::vector<int> statuses = Recorder::get().statuses(h);
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), 1) << "a report came after the close's";
        EXPECT_LE(statuses.size(), 2u);
        if (statuses.size() == 2) {
            EXPECT_LT(statuses[0], 0);
        }
    }
    expectFreshReaderWorks();
}

// Messages of 120 bytes end in a packet one byte short of a slot, padded with a single zero byte:
// a burst of them arrives whole and in order (the pad byte is not read as a packet).
TEST_P(OrbxFaults, MessagesEndingOneByteShortOfAPacketArriveWhole) {
    size_t dataSize = 80;
    auto params = [&](int i) {
        return sim::orb::Params{{0x84, Bytes(dataSize, static_cast<unsigned char>(i + 1))}};
    };
    auto size = [&] {
        return sim::orb::buildNotification(sim::orb::core::kTransaction, 0, 0x10010200, params(0))
            .size();
    };
    while (size() < 120) ++dataSize;
    ASSERT_EQ(size(), 120u);
    auto r = plug();
    void* h = openDevice(*r);
    ASSERT_TRUE(validHandle(h));
    constexpr int kCount = 20;
    for (int i = 0; i < kCount; ++i)
        r->orb().notify(sim::orb::core::kTransaction, 0x10010200u + i, params(i));
    EXPECT_TRUE(Recorder::get().waitData(h, kCount, 5000ms));
    // An exchange after the burst marks its end: messages are delivered in arrival order, so
    // anything the burst wrongly made (a pad byte read as a packet) is delivered before it.
    ASSERT_TRUE(isAnswer(exchange(h, kEcho, 0x77, kAnswerTimeout).hex, kEcho, 0x77));
    ASSERT_TRUE(Recorder::get().waitData(h, kCount + 1, 5000ms));
    std::vector<std::string> got = Recorder::get().data(h);
    ASSERT_EQ(got.size(), static_cast<size_t>(kCount + 1));
    EXPECT_TRUE(isAnswer(got.back(), kEcho, 0x77));
    got.pop_back();
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(ORBX_GetNotificationCode(got[i].c_str()), 0x10010200u + i);
        EXPECT_EQ(text(ORBX_GetNotificationParameter(got[i].c_str(), "84")),
                  hexOf(params(i).at(0x84)));
    }
    closeDevice(h);
    EXPECT_EQ(Recorder::get().statuses(h), std::vector<int>{1});
}

INSTANTIATE_TEST_SUITE_P(Links, OrbxFaults,
                         ::testing::Values(Transport::Usb, Transport::Tcp, Transport::Serial),
                         [](const ::testing::TestParamInfo<Transport>& i) {
                             return transportName(i.param);
                         });

}  // namespace
