#pragma once
// Result codes shared by the three libraries and returned as plain integers.
enum {
    ERROR_NO_ERR = 0,
    ERROR_DEVICE_TIMEOUT = 1,
    ERROR_USER_CANCEL = 2,
    ERROR_IPAD_DEVICE_REMOVED = 4,
    ERROR_DEVICE_NOT_OPEN = 5,
    ERROR_INVALID_PARAMETERS = 6,
    ERROR_DEVICE_NOT_SUPPORT = 7,
    ERROR_CARD_NOT_SUPPORT = 9,
    ERROR_BAD_CARD = 9,
    ERROR_BUFFER_INSUFFICIENT = 13,
    ERROR_BUSY_IN_PRIOR_COMMAND = 15,
    ERROR_NO_SIGNATURE = 16,
    ERROR_BAD_COMMUNICATION = 17,
#ifndef SDK_STRIX_VARIANT
    ERROR_MORE_DATA_AVAILABLE = 18,
    ERROR_DEVICE_ERROR = 128,
    ERROR_SYSTEM_ERROR = 129,
#endif
    ERROR_RAW_DATA_DISPLAY = 254,
    ERROR_UNKNOWN = 255,
};

// A short English text for a result code of the enumeration above; "unknown result code" for a
// value that is none of them. The texts are static: never freed, valid for the whole process.
const char* ErrorCodeText(int code);
