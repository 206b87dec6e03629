#pragma once
// Serial line settings ("PORT=/dev/ttyACM0,BAUDRATE=115200,PARITY=N,STOPBITS=1") and opening a
// line in raw mode with them.
//
// Settings: comma-separated KEY=VALUE items; an item is used only when it splits at "=" into
// exactly two parts that are not empty once blanks are trimmed. Keys are compared in upper case:
// PORT (device path, case kept), BAUDRATE, PARITY (NONE/N, ODD/O, EVEN/E, MARK/M, SPACE/S),
// DATABITS, STOPBITS (1, 1.5, 2). How values are read depends on the caller's check:
//   Lenient  values compared exactly as written, numbers read like atoi; an unrecognised value
//            leaves the setting as it was.
//   Strict   values compared in upper case, numbers must be decimal digits; an unrecognised
//            value makes the settings invalid.
// Keys the parser does not know go to the caller's handler (which may reject them).
#include <functional>
#include <string>

struct SerialSettings {
    std::string port;
    int baudRate = 115200;
    int parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int dataBits = 8;  // 5..8; any other value leaves the line's character size as it is
    int stopBits = 0;  // 0 one, 1 one and a half (two on the line), 2 two
};

enum class SettingsCheck { Lenient, Strict };

// Handler for keys the parser does not know: (KEY in upper case, value trimmed); false makes the
// settings invalid.
using OtherSetting = std::function<bool(const std::string& key, const std::string& value)>;

// False when (Strict, or the handler) found an invalid value; settings holds what was read.
bool parseSerialSettings(const std::string& text, SerialSettings& settings, SettingsCheck check,
                         const OtherSetting& other = OtherSetting());

// The speeds a line can be set to, each library allowing a range of them.
struct BaudRange {
    int lowest;
    int highest;
};
bool isSupportedBaudRate(int baudRate, BaudRange allowed);

// Opens the line read-write (not as controlling terminal), discards pending bytes and sets raw
// mode (no translation, flow control, echo, signals or line editing), the speed and the character
// format. The descriptor stays non-blocking. Returns 0 with fd set; 255 when the port cannot be
// opened or read, 6 for a speed outside the table or the range, 17 when the settings are refused.
int openSerialLine(const SerialSettings& settings, BaudRange allowed, int& fd);
