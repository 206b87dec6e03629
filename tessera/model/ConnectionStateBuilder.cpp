/*
 * Converts connection states to and from their event strings through one table, so the two
 * directions always agree. Matching is exact and case-sensitive.
 */
#include "ConnectionStateBuilder.h"

#include "model/NamedValues.h"

namespace TESSERA {

const std::string ConnectionStateBuilder::TESSERACS_DISCONNECTED = "disconnected";
const std::string ConnectionStateBuilder::TESSERACS_CONNECTING = "connecting";
const std::string ConnectionStateBuilder::TESSERACS_ERROR = "error";
const std::string ConnectionStateBuilder::TESSERACS_CONNECTED = "connected";
const std::string ConnectionStateBuilder::TESSERACS_DISCONNECTING = "disconnecting";

namespace {
using B = ConnectionStateBuilder;
// The table stores the addresses of the string constants, so building it needs none of the
// strings; they are read only when a lookup runs.
const NamedValue<ConnectionState> kStates[] = {
    {CONNECTION_STATE_Disconnected, &B::TESSERACS_DISCONNECTED},
    {CONNECTION_STATE_Connecting, &B::TESSERACS_CONNECTING},
    {CONNECTION_STATE_Error, &B::TESSERACS_ERROR},
    {CONNECTION_STATE_Connected, &B::TESSERACS_CONNECTED},
    {CONNECTION_STATE_Disconnecting, &B::TESSERACS_DISCONNECTING},
};
}  // namespace

// Any text not in the table, such as "Connected" or "", gives CONNECTION_STATE_Unknown.
ConnectionState ConnectionStateBuilder::GetValue(std::string data) {
    return valueOf(kStates, data, CONNECTION_STATE_Unknown);
}

// CONNECTION_STATE_Unknown has no entry, so it yields "".
std::string ConnectionStateBuilder::GetString(ConnectionState value) {
    return stringOf(kStates, value);
}

}  // namespace TESSERA
