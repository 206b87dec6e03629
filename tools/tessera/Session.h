#pragma once
// What every sub-command of tessera works with: the options, the readers, events, interrupts
// and progress.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Failure.h"
#include "tessera/Tessera.h"

namespace cli {

// The options shared by every sub-command.
struct Options {
    bool json = false;
    bool verbose = false;
    bool showPan = false;
    bool sim = false;
    std::string device;  // list index, address, or (with --sim) a simulated reader's name
    std::string family;  // swr or orb: how to read an address that is not listed
    std::string link;    // usb, tcp or serial: idem
    // Secured links (tls://, wss://): the CA certificates to trust instead of the system's
    // (PEM file), and the client certificate (PEM, DER, or PKCS#12 by its .p12/.pfx name) with
    // the file holding its password.
    std::string caFile;
    std::string certFile;
    std::string certPasswordFile;
};

// Ctrl-C and SIGTERM as a flag the command can wait on. The signal handler only writes to a
// pipe; a thread that this object owns reads it and wakes the command. A second signal ends the
// process at once. One object per process.
class Interrupts {
  public:
    Interrupts();
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    bool fired() const { return fired_.load(); }
    // Called on the signal thread when the first signal arrives; replaces an earlier one, and
    // an empty function removes it (after which it is not called any more).
    void onFire(std::function<void()> wake);

  private:
    void run();
    std::atomic<bool> fired_{false};
    std::mutex lock_;
    std::function<void()> wake_;
    int pipe_[2] = {-1, -1};
    std::thread thread_;
};

// One event as it arrived.
struct Event {
    TESSERA::EventType type;
    TESSERA::IData data;
    std::chrono::system_clock::time_point at;
};

// The subscriber of the command: events of the device libraries' threads, queued for the
// command's thread.
class EventQueue : public TESSERA::IEventSubscriber {
  public:
    explicit EventQueue(Interrupts& interrupts);
    ~EventQueue() override;
    void OnEvent(TESSERA::EventType eventType, TESSERA::IData data) override;
    // The next event; none when the deadline passed, or after an interrupt once the events
    // that had arrived before it were handed out.
    std::optional<Event> next(std::chrono::steady_clock::time_point deadline);

  private:
    Interrupts& interrupts_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Event> events_;
    // Set together when the interrupt reaches this queue, so that the count is that of the
    // moment of the interrupt.
    bool interrupted_ = false;
    size_t beforeInterrupt_ = 0;  // events still to hand out after an interrupt
};

// Progress and outcome of a long configuration operation: a bar on a terminal, a line per
// whole percent otherwise (on standard error, so standard output keeps the result).
class Progress : public TESSERA::IConfigurationCallback {
  public:
    Progress();
    // terminal: draw a bar (else print a line per whole percent).
    explicit Progress(bool terminal);
    void OnProgress(int progress) override;
    void OnResult(int status, std::vector<unsigned char> data) override;
    // The AES-128-CMAC of the data with the key given by setMacKey; unavailable without one.
    TESSERA::IResult OnCalculateMAC(unsigned char MACType,
                                    std::vector<unsigned char> data) override;
    // The AES-128 key of secured transfers (16 bytes).
    void setMacKey(std::vector<unsigned char> key);
    // Ends the bar's line.
    void finish();

    bool resulted() const;
    int status() const;
    std::vector<unsigned char> data() const;

  private:
    const bool terminal_;
    mutable std::mutex lock_;
    int last_ = -1;
    bool resulted_ = false;
    int status_ = 0;
    std::vector<unsigned char> data_;
    std::vector<unsigned char> macKey_;
};

// AES-128-CMAC of data; empty when the key is not 16 bytes or the computation fails.
std::vector<unsigned char> aesCmac(const std::vector<unsigned char>& key,
                                   const std::vector<unsigned char>& data);

// The readers of this run. Every device the command touched is released (closed and
// destroyed) once, when the object goes; the subscriber is removed first.
// What a user without readers should check (udev rule, group, addresses).
extern const char* const kNoReaderHint;

class Readers {
  public:
    explicit Readers(const Options& options);
    ~Readers();
    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;

    // CoreAPI's list (both families), taken once.
    const std::vector<TESSERA::IDevice*>& list();
    // The reader --device names (the first listed one without it). Throws Failure: NoReader,
    // Usage for an address that names no link.
    TESSERA::IDevice* select();
    // Opens the device's connection; throws Failure(CannotOpen).
    void open(TESSERA::IDevice* device);
    // Makes subscriber the device's one subscriber until the end of the run.
    void subscribe(TESSERA::IDevice* device, TESSERA::IEventSubscriber* subscriber);

  private:
    const Options& options_;
    bool listed_ = false;
    std::vector<TESSERA::IDevice*> list_;
    std::vector<TESSERA::IDevice*> others_;  // made by address, not in the list
    std::set<TESSERA::IDevice*> subscribed_;
};

// Texts for the model's values.
std::string familyName(TESSERA::TSR_DEVICE_TYPE type);
std::string eventName(TESSERA::EventType type);
std::string stateName(TESSERA::ConnectionState state);
// "HH:MM:SS.mmm" of a moment, local time.
std::string clockText(std::chrono::system_clock::time_point at);

}  // namespace cli
