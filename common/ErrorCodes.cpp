/*
 * Turns a numeric result code into a short, fixed English text, with one switch case for each
 * enumerated code.
 */
#include "ErrorCodes.h"

const char* ErrorCodeText(int code) {
    switch (code) {
        case ERROR_NO_ERR:
            return "no error";
        case ERROR_DEVICE_TIMEOUT:
            return "device timeout";
        case ERROR_USER_CANCEL:
            return "cancelled by the user";
        case ERROR_IPAD_DEVICE_REMOVED:
            return "device removed";
        case ERROR_DEVICE_NOT_OPEN:
            return "device not open";
        case ERROR_INVALID_PARAMETERS:
            return "invalid parameters";
        case ERROR_DEVICE_NOT_SUPPORT:
            return "not supported by the device";
        // ERROR_BAD_CARD has the same value, 9, so it cannot have a case label of its own; both
        // codes read "card not supported".
        case ERROR_CARD_NOT_SUPPORT:  // also ERROR_BAD_CARD
            return "card not supported";
        case ERROR_BUFFER_INSUFFICIENT:
            return "buffer too small";
        case ERROR_BUSY_IN_PRIOR_COMMAND:
            return "busy with a prior command";
        case ERROR_NO_SIGNATURE:
            return "no signature";
        case ERROR_BAD_COMMUNICATION:
            return "bad communication";
        case ERROR_MORE_DATA_AVAILABLE:
            return "more data available";
        case ERROR_DEVICE_ERROR:
            return "device error";
        case ERROR_SYSTEM_ERROR:
            return "system error";
        case ERROR_RAW_DATA_DISPLAY:
            return "raw data display";
        case ERROR_UNKNOWN:
            return "unknown error";
        // This branch catches the values that fall between the enumerated ones, such as 3, 8 or
        // 14, as well as any negative code.
        default:
            return "unknown result code";
    }
}
