/*
 * Parses comma-separated KEY=VALUE serial settings and opens a terminal device in raw mode with
 * them. parseSerialSettings stores parity and stop bits as indices, and openSerialLine turns those
 * indices into termios flags. The baud rate must lie inside the allowed range and also appear in
 * kRates. Strict checking upper-cases values and rejects any it cannot read; lenient checking
 * takes atoi's reading and skips values it cannot match.
 */
#include "SerialLine.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "ErrorCodes.h"
#include "stdafx.h"

namespace {

struct Rate {
    int baud;
    speed_t speed;
};
// Only the rates listed here are accepted; a rate inside the allowed range that is missing from
// this table is refused.
const Rate kRates[] = {{2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},
                       {38400, B38400},   {57600, B57600},   {115200, B115200}, {230400, B230400},
                       {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600}};

bool speedOf(int baud, BaudRange allowed, speed_t& speed) {
    if (baud < allowed.lowest || baud > allowed.highest) return false;
    for (const Rate& r : kRates) {
        if (r.baud == baud) {
            speed = r.speed;
            return true;
        }
    }
    return false;
}

bool readNumber(const std::string& value, SettingsCheck check, int& out) {
    if (check == SettingsCheck::Lenient) {
        // Lenient: atoi takes any leading number and gives 0 when there is none, e.g. "96x" gives
        // 96.
        out = std::atoi(value.c_str());
        return true;
    }
    // Nine digits at most, so atoi cannot overflow an int (999999999 is the largest value
    // accepted); signs are refused.
    if (value.empty() || value.size() > 9) return false;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
    }
    out = std::atoi(value.c_str());
    return true;
}

int parityOf(const std::string& value) {
    static const char* const names[5][2] = {
        {"NONE", "N"}, {"ODD", "O"}, {"EVEN", "E"}, {"MARK", "M"}, {"SPACE", "S"}};
    for (int i = 0; i < 5; ++i) {
        // The returned index selects an entry of openSerialLine's parities table, so the order
        // here must match that table.
        if (value == names[i][0] || value == names[i][1]) return i;
    }
    return -1;
}

int stopBitsOf(const std::string& value) {
    if (value == "1") return 0;
    if (value == "1.5") return 1;
    if (value == "2") return 2;
    return -1;
}

}  // namespace

bool parseSerialSettings(const std::string& text, SerialSettings& settings, SettingsCheck check,
                         const OtherSetting& other) {
    const bool strict = check == SettingsCheck::Strict;
    for (const std::string& item : SPLIT(text, ",")) {
        const std::vector<std::string> kv = SPLIT(item, "=");
        // Items without exactly one '=' are skipped, as are items with an empty key or an empty
        // value.
        if (kv.size() != 2) continue;
        const std::string key = UPPER(TRIM(kv[0]));
        const std::string raw = TRIM(kv[1]);
        if (key.empty() || raw.empty()) continue;
        // Values are upper-cased only in strict mode, so lenient parity names must already be in
        // capitals; PORT keeps its raw case in both modes.
        const std::string value = strict ? UPPER(raw) : raw;
        bool ok = true;
        if (key == "PORT") {
            settings.port = raw;
        } else if (key == "BAUDRATE") {
            ok = readNumber(value, check, settings.baudRate);
        } else if (key == "DATABITS") {
            ok = readNumber(value, check, settings.dataBits);
        } else if (key == "PARITY") {
            const int p = parityOf(value);
            ok = p >= 0;
            if (ok) settings.parity = p;
        } else if (key == "STOPBITS") {
            const int s = stopBitsOf(value);
            ok = s >= 0;
            if (ok) settings.stopBits = s;
        } else if (other) {
            if (!other(key, value)) return false;
        }
        // Settings assigned before a strict failure remain in settings.
        if (!ok && strict) return false;
    }
    return true;
}

bool isSupportedBaudRate(int baudRate, BaudRange allowed) {
    speed_t speed;
    return speedOf(baudRate, allowed, speed);
}

int openSerialLine(const SerialSettings& settings, BaudRange allowed, int& fd) {
    // fd stays -1 on every failure, and fail closes the opened line before returning its code.
    fd = -1;
    if (settings.port.empty()) return ERROR_UNKNOWN;
    // Non-blocking, so that opening never waits for a carrier and writes can be bounded.
    const int line = ::open(settings.port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line < 0) return ERROR_UNKNOWN;
    auto fail = [line](int code) {
        ::close(line);
        return code;
    };
    ::tcflush(line, TCIOFLUSH);
    termios tio{};
    if (::tcgetattr(line, &tio) != 0) return fail(ERROR_UNKNOWN);
    speed_t speed;
    // The rate is checked only after the open, so a refused rate still opens the device and closes
    // it again.
    if (!speedOf(settings.baudRate, allowed, speed)) return fail(ERROR_INVALID_PARAMETERS);
    // Raw bytes both ways: no translation, flow control, echo, signals or line editing.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INPCK | INLCR |
                                          IGNCR | ICRNL | IXON | IXOFF);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR | OCRNL);
    tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    tio.c_cflag |= CLOCAL | CREAD;
    // VMIN 0 with VTIME 1 lets a read return with whatever has arrived instead of waiting for a
    // minimum count.
    tio.c_cc[VTIME] = 1;
    tio.c_cc[VMIN] = 0;
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // Data bits outside 5 to 8 leave the device's current character size unchanged.
    if (settings.dataBits >= 5 && settings.dataBits <= 8) {
        tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | sizes[settings.dataBits - 5];
    }
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR | CSTOPB);
    static const tcflag_t parities[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD,
                                        PARENB | CMSPAR};
    // Parity outside 0 to 4 leaves parity off, since its bits were cleared above; index 3 (MARK)
    // sets CMSPAR with PARODD, and index 4 (SPACE) sets CMSPAR alone.
    if (settings.parity >= 0 && settings.parity <= 4) tio.c_cflag |= parities[settings.parity];
    // 1.5 stop bits exist only with 5 data bits; the line uses 2 for both.
    if (settings.stopBits != 0) tio.c_cflag |= CSTOPB;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(line, TCSANOW, &tio) != 0) return fail(ERROR_BAD_COMMUNICATION);
    // The descriptor is handed to the caller only after every setting has been applied.
    fd = line;
    return ERROR_NO_ERR;
}
