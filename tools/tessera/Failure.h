#pragma once
// How the tessera command ends: exit codes by failure kind and the error that carries them.
#include <stdexcept>
#include <string>

namespace cli {

// The exit status of the command. The values are part of its interface (scripts test them).
enum class Exit : int {
    Ok = 0,
    Failed = 1,       // anything not listed below
    Usage = 2,        // bad arguments (also a malformed address)
    NoReader = 3,     // no reader listed, or none at the address given
    CannotOpen = 4,   // the reader was found but could not be opened
    Timeout = 5,      // the reader did not answer in time
    Refused = 6,      // the reader answered, but refused or failed the request
    Unsupported = 7,  // this reader's family does not offer the operation
    Declined = 8,     // a transaction ended declined
    Interrupted = 130,
};

// The word for an exit status in JSON output ("no_reader", "timeout", ...).
const char* exitName(Exit code);

// Ends the command with an exit status and a message for the user.
class Failure : public std::runtime_error {
  public:
    Failure(Exit code, const std::string& message) : std::runtime_error(message), code(code) {}
    const Exit code;
};

}  // namespace cli
