#pragma once
// How long the message-schema configuration operations wait for what a reader sends on its own
// after a transfer: the verification and the completion of a firmware update, and a requested
// file. Each wait ends as soon as its message arrives; these are only the upper bounds. The
// defaults are the ones applications get. The setting is process-wide and lives outside the
// library's exported namespace: programs built from the library's objects (its tests) may
// shorten the waits, applications of the shared library cannot reach it.
#include <chrono>
#include <functional>

namespace tessera_internal {

struct AsterTransferWaits {
    std::chrono::milliseconds verification{60000};
    std::chrono::milliseconds update{900000};
    std::chrono::milliseconds file{5000};
};

AsterTransferWaits asterTransferWaits();
void setAsterTransferWaits(const AsterTransferWaits& waits);

// Called, when set, on an operation's thread each time the operation begins one of the waits
// above: a test acts on the device while an operation waits, without guessing when it does.
void setAsterWaitWatcher(std::function<void()> watcher);
void notifyAsterWaitWatcher();

}  // namespace tessera_internal
