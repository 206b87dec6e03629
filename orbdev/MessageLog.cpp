/*
 * Builds short log text. linkName maps a link-type index to a fixed name. describe parses a
 * message's P1 header and names its kind and identifiers. Any exception from parsing is caught, so
 * logging a malformed message never throws.
 */
#include "MessageLog.h"

#include <cstdio>

#include "AsterAPIFrameWork.h"
#include "AsterNotification.h"
#include "AsterResponse.h"

namespace orblog {

const char* linkName(int type) {
    static const char* const names[] = {"USB",   "BLE",         "BLE_EMV", "BLE_EMVT", "TCP",
                                        "TLS12", "TLS12_TRUST", "SERIAL",  "WS",       "WS_TRUST"};
    // The check rejects both negative and too-large indexes: 7 gives "SERIAL", 10 gives "unknown".
    return type >= 0 && type < static_cast<int>(sizeof names / sizeof names[0]) ? names[type]
                                                                                : "unknown";
}

std::string describe(const std::vector<unsigned char>& message) {
    char text[80];
    try {
        const std::vector<unsigned char> header = AsterAPIFrameWork::Parse(message).GetParameter(1);
        if (header.size() < 4) return "message without header";
        // Bytes 2 and 3 of P1 hold the big-endian command identifier, the same layout the file
        // header uses.
        const unsigned id = static_cast<unsigned>(header[2] << 8 | header[3]);
        // Bit 7 is ignored here, as in ReadFileMessage.
        switch (header[0] & 0x7F) {
            case 1:
                std::snprintf(text, sizeof text, "command %04X", id);
                break;
            case 2: {
                // Responses and notifications are parsed again by their own classes to get status
                // or code; a failure there lands in the catch.
                const AsterResponse response = AsterResponse::Parse(message);
                std::snprintf(text, sizeof text, "response %04X status %08X", response.ID,
                              response.GetStatus());
                break;
            }
            case 3: {
                const AsterNotification n = AsterNotification::Parse(message);
                std::snprintf(text, sizeof text, "notification %04X code %08X", n.NotificationID,
                              n.GetNotificationNode());
                break;
            }
            case 4:
                std::snprintf(text, sizeof text, "file for %04X", id);
                break;
            default:
                // The unknown case prints the whole byte, bit 7 included.
                std::snprintf(text, sizeof text, "message of type %02X", header[0]);
                break;
        }
    } catch (...) {
        return "unreadable message";
    }
    return text;
}

}  // namespace orblog
