/*
 * Maps each exit status to the word that JSON output shows for it; a value outside the listed
 * enumerators, such as one cast from an arbitrary integer, falls through the switch to "failed".
 */
#include "Failure.h"

namespace cli {

const char* exitName(Exit code) {
    switch (code) {
        case Exit::Ok:
            return "ok";
        case Exit::Failed:
            return "failed";
        case Exit::Usage:
            return "usage";
        case Exit::NoReader:
            return "no_reader";
        case Exit::CannotOpen:
            return "cannot_open";
        case Exit::Timeout:
            return "timeout";
        case Exit::Refused:
            return "refused";
        case Exit::Unsupported:
            return "unsupported";
        case Exit::Declined:
            return "declined";
        case Exit::Interrupted:
            return "interrupted";
    }
    return "failed";
}

}  // namespace cli
