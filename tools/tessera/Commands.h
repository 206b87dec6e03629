#pragma once
// The sub-commands of tessera. Each works through CoreAPI and the device interfaces only,
// returns the exit status of a normal end and throws Failure for the others.
#include <cstddef>
#include <string>

#include "Failure.h"
#include "Output.h"
#include "Session.h"

namespace cli {

struct Context {
    const Options& options;
    Readers& readers;
    Interrupts& interrupts;
    // The one subscriber of the run. It outlives the readers: releasing them ends their
    // callbacks, so none can reach it after it is gone.
    EventQueue& events;
    const Output& out;
};

struct MonitorArgs {
    double seconds = 0;  // 0: until interrupted
};

struct SwipeArgs {
    double timeout = 30;
    std::string card = "iso";  // what the simulator swipes (--sim)
};

struct TransactionArgs {
    std::string amount;
    std::string cashback = "0";
    std::string methods = "msr,contact,contactless";
    int timeout = 60;  // seconds, as the reader counts them
    bool quickChip = false;
    bool decline = false;  // the host's answer to the authorisation request
    std::string present;   // with --sim: how the card is presented (insert, tap, swipe, none)
};

struct SendArgs {
    std::string hex;
    bool sync = false;
    double timeout = 5;
};

struct ConfigArgs {
    std::string id;     // configuration identifier, unless type is given
    std::string value;  // hex (set)
    int type = -1;      // raw configuration type
    std::string data;   // raw data (hex) with type
};

struct FirmwareArgs {
    std::string file;
    int type = 0;
};

struct FileArgs {
    std::string id;      // file identifier / type, hex
    std::string file;    // send: the file to send
    std::string output;  // get: where to write it ("" for standard output as hex)
    bool secure = false;
    std::string macKeyFile;  // send --secure: the file with the AES-128 key (32 hex digits)
};

// The largest files the command reads: firmware images and files for a reader (far above what
// a reader's memory takes; a larger one is a wrong file), and MAC key files (32 hex digits with
// blanks and line ends).
constexpr size_t kMaxImage = 64u << 20;
constexpr size_t kMaxFile = 64u << 20;
constexpr size_t kMaxKeyFile = 1024;

Exit runList(Context& c);
Exit runInfo(Context& c);
Exit runCaps(Context& c);
Exit runMonitor(Context& c, const MonitorArgs& a);
Exit runSwipe(Context& c, const SwipeArgs& a);
Exit runTransaction(Context& c, const TransactionArgs& a);
Exit runSend(Context& c, const SendArgs& a);
Exit runConfigGet(Context& c, const ConfigArgs& a);
Exit runConfigSet(Context& c, const ConfigArgs& a);
Exit runFirmwareUpdate(Context& c, const FirmwareArgs& a);
Exit runFileGet(Context& c, const FileArgs& a);
Exit runFileSend(Context& c, const FileArgs& a);

// How an event's payload is shown: card data masked unless showPan.
std::string eventText(const Event& event, bool showPan);

// Payment methods from a list such as "msr,contact,contactless" (also nfc, manual, barcode);
// throws Failure(Usage) for an unknown name.
int paymentMethods(const std::string& list);
// Whether text is a decimal amount the readers take (digits, optionally '.' and 1-2 digits).
bool validAmount(const std::string& text);

}  // namespace cli
