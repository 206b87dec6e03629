// C API of the swipe-reader library: enumeration, the single-device API and callback setters.
#include <strings.h>

#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "ErrorCodes.h"
#include "HIDConnection.h"
#include "SdkExport.h"
#include "StrixApi.h"
#include "StrixTimeout.h"
#include "stdafx.h"
#include "strix.h"

using namespace strixapi;

extern "C" {
// Exported with C linkage; SetCommandTimeout replaces it without a range check.
SDK_EXPORT int _TimeoutMs = 10000;
// Comma-separated names of the last enumeration, written with its terminator under listLock;
// LYNXGetDeviceList hands out a pointer to this buffer, which the next refresh overwrites.
SDK_EXPORT char g_deviceList[4096] = {0};
}

namespace {

std::mutex& listLock() {
    // Allocated once and never destroyed, so the mutex stays usable even from calls made during
    // static destruction.
    static std::mutex& m = *new std::mutex();
    return m;
}
// Names of the last enumeration with their model rows, in enumeration order.
std::vector<ListedDevice>& deviceMap() {
    // Also never destroyed; replaced as a whole, under listLock, on each refresh.
    static std::vector<ListedDevice>& m = *new std::vector<ListedDevice>();
    return m;
}

// Keeps the single-device busy flag for one command; `acquired` is false when another runs.
class BusyGuard {
  public:
    // Only a guard that changed the flag from 0 to 1 resets it, so a refused caller leaves the
    // running command's flag set.
    explicit BusyGuard(std::atomic<int>& flag) : flag(flag) {
        int expected = 0;
        acquired = flag.compare_exchange_strong(expected, 1);
    }
    ~BusyGuard() {
        if (acquired) flag.store(0);
    }
    bool acquired;

  private:
    std::atomic<int>& flag;
};

// The busy flag is taken before the shared lock, so CloseDevice, which takes the lock exclusively,
// waits for a running command; the engine's own mutex then orders commands against other users of
// that engine.
long sendCommandLocked(const std::string& command, char* lpResult, long capacity) {
    // The result text is "" unless the reader answers.
    if (lpResult != nullptr && capacity > 0) lpResult[0] = '\0';
    SingleDevice& s = single();
    BusyGuard busy(s.bInBusy);
    std::shared_lock<std::shared_mutex> g(s.lock);
    if (!busy.acquired) {
        // Refused: the running command's code stays the reader's; this caller reads its own.
        rememberResult(s.openId, ERROR_BUSY_IN_PRIOR_COMMAND);
        return ERROR_BUSY_IN_PRIOR_COMMAND;
    }
    // The guard still releases the busy flag on this return.
    if (s.engine == nullptr) return ERROR_DEVICE_NOT_OPEN;
    std::lock_guard<std::mutex> serial(s.engine->lock);
    // The answer limit leaves room for the two NULs and stays within 65536: capacity 26112 gives
    // 26110, and capacity 2 or less gives 1.
    Transaction t =
        runTransaction(s.engine, command, 8192,
                       capacity > 2 ? static_cast<int>(std::min<long>(capacity, 65536) - 2) : 1);
    if (t.answered) {
        // The answer's data, whatever the reader's status, followed by two NULs.
        if (lpResult == nullptr || static_cast<long>(t.hex.size()) + 2 > capacity) {
            // A nonzero code from the reader is kept instead of the buffer error.
            if (t.result == 0) t.result = ERROR_BUFFER_INSUFFICIENT;
        } else {
            std::memcpy(lpResult, t.hex.data(), t.hex.size());
            lpResult[t.hex.size()] = '\0';
            lpResult[t.hex.size() + 1] = '\0';
        }
    }
    // The result is recorded under the current openId, which GetResultCode reads first.
    finishTransaction(s.engine, s.openId, t.result);
    return t.result;
}

// The hex command text of length lpdwCmdLen (bounded by its terminator).
std::string commandText(const char* lpCmd, long lpdwCmdLen) {
    if (lpCmd == nullptr || lpdwCmdLen <= 0) return "";
    // Stops at the first NUL within the given length: "0201" then a NUL then more characters, with
    // length 7, gives "0201".
    return std::string(lpCmd, strnlen(lpCmd, static_cast<size_t>(lpdwCmdLen)));
}

// Drops the length byte (characters 2-3) of a command written with one, unless it is in the
// extended form; "" when too short.
bool withoutLengthByte(const std::string& cmd, std::string& out) {
    // Extended commands ("CCCC:data") pass through unchanged.
    if (cmd.find(':') != std::string::npos) {
        out = cmd;
        return true;
    }
    if (cmd.size() < 4) return false;
    // For example "AABBCC" becomes "AACC"; text under 4 characters returns false, which the caller
    // reports as STRIX_ST_INVALID_PARAM.
    out = cmd.substr(0, 2) + cmd.substr(4);
    return true;
}

}  // namespace

namespace strixapi {

std::vector<ListedDevice> refreshDeviceList() {
    std::vector<ListedDevice> found;
    // Entries with no extra info, a size that does not match DeviceExtraInfo, or InfoId 0 are
    // skipped; returning true keeps the enumeration going.
    HIDConnection::enumerate([&found](const char* pathScheme, DeviceExtraInfo* info) {
        if (info == nullptr || info->size != static_cast<int>(sizeof(DeviceExtraInfo)) ||
            info->InfoId == 0) {
            return true;
        }
        CRConfigTable* row = nullptr;
        for (CRConfigTable& r : CR_CfgTable) {
            // The model row is the configuration-table row whose PID equals InfoId; it stays null
            // when none matches, and the device is still listed.
            if (r.dwPID == static_cast<long>(info->InfoId)) {
                row = &r;
                break;
            }
        }
        found.push_back({pathScheme, row});
        return true;
    });
    std::string list;
    for (const auto& d : found) {
        std::string next = list.empty() ? d.name : list + "," + d.name;
        // The list keeps at most 4095 characters, so copying it with its terminator fits
        // g_deviceList; names after the first that does not fit are all dropped.
        if (next.size() >= sizeof g_deviceList) break;  // what does not fit is left out
        list = next;
    }
    // The buffer and the map change under one lock, so readers see both from the same enumeration.
    std::lock_guard<std::mutex> g(listLock());
    std::memcpy(g_deviceList, list.c_str(), list.size() + 1);
    deviceMap() = found;
    return found;
}

}  // namespace strixapi

extern "C" {

SDK_EXPORT char* LYNXGetDeviceList(void) {
    try {
        // A failed enumeration leaves the previous list in the buffer.
        refreshDeviceList();
    } catch (...) {
    }
    return g_deviceList;
}

// Returns a copy of g_deviceList, read under listLock after a refresh, so the 4095-character limit
// applies here too; "" on an exception.
SDK_EXPORT const char* GetDeviceList(void) {
    try {
        std::string list;
        for (const auto& d : refreshDeviceList()) {
            if (!list.empty()) list += ",";
            list += d.name;
        }
        std::string stored;
        {
            std::lock_guard<std::mutex> g(listLock());
            stored = g_deviceList;
        }
        return STATIC_STRING(stored);
    } catch (...) {
        return "";
    }
}

SDK_EXPORT long OpenDevice(const char* lpDeviceName) {
    try {
        SingleDevice& s = single();
        std::unique_lock<std::shared_mutex> g(s.lock);
        // A device already open keeps running and 0 is returned, even when another name was asked
        // for.
        if (s.engine != nullptr) return 0;
        std::vector<ListedDevice> devices = refreshDeviceList();
        std::string name = lpDeviceName != nullptr ? lpDeviceName : "";
        CRConfigTable* row = nullptr;
        if (!name.empty() && name.compare(0, 6, "HID://") != 0) {
            for (const auto& d : devices) {
                if (d.name == name) row = d.row;
            }
        } else {
            bool found = false;
            for (const auto& d : devices) {
                if (strncasecmp(d.name.c_str(), "HID", 3) == 0) {
                    name = d.name;
                    row = d.row;
                    found = true;
                }
            }
            if (!found) return 1;
        }
        Cardova* engine = Cardova::open(name.c_str(), row);
        if (engine == nullptr) return 1;
        // The engine is cleared and the card state reset before the engine is published, so
        // readers never see leftover card data from it.
        engine->clear();
        localDelegate().cardDataState.store(STRIX_DATA_NOTREADY);
        s.engine = engine;
        s.openId = newOpenId();
        // A new generation makes SendData threads started before this open do nothing.
        ++s.generation;
        engine->setDelegate(&localDelegate());
        localDelegate().OnDeviceChange(engine, STRIX_STATE_CONNECTED);
        return 0;
    } catch (...) {
        return 1;
    }
}

SDK_EXPORT long LYNXOpenDevice(char* lpDeviceName) {
    return OpenDevice(lpDeviceName);
}

SDK_EXPORT long CloseDevice(void) {
    SingleDevice& s = single();
    Cardova* engine = nullptr;
    {
        // Taking the lock exclusively waits for running commands (they hold it shared).
        std::unique_lock<std::shared_mutex> g(s.lock);
        // The engine is detached under the exclusive lock, while callbacks and deletion run after
        // it is released.
        engine = s.engine;
        s.engine = nullptr;
        ++s.generation;
    }
    if (engine != nullptr) {
        // Disconnection is reported while the delegate is still attached, then the engine is cut
        // off from it before deletion.
        localDelegate().OnDeviceChange(engine, STRIX_STATE_DISCONNECTED);
        engine->setDelegate(nullptr);
        delete engine;
    }
    strixapi::clearCachedSerial();
    // Returns 0 also when no device was open.
    return 0;
}

SDK_EXPORT long LYNXCloseDevice(void) {
    return CloseDevice();
}

SDK_EXPORT int IsDeviceConnected(void) {
    SingleDevice& s = single();
    std::shared_lock<std::shared_mutex> g(s.lock);
    // 1 only when an engine is open and the delegate's last reported state is connected.
    return s.engine != nullptr && localDelegate().deviceState.load() == STRIX_STATE_CONNECTED ? 1
                                                                                              : 0;
}

SDK_EXPORT int LYNXIsDeviceConnected(void) {
    return IsDeviceConnected();
}

SDK_EXPORT void LYNXGetDeviceState(long* lpdwDeviceState) {
    if (lpdwDeviceState != nullptr) *lpdwDeviceState = localDelegate().deviceState.load();
}

SDK_EXPORT void LYNXGetCardDataState(long* lpdwCardDataState) {
    if (lpdwCardDataState != nullptr) *lpdwCardDataState = localDelegate().cardDataState.load();
}

SDK_EXPORT void LYNXGetPID(long* lpdwPID) {
    if (lpdwPID == nullptr) return;
    long pid = openedConfig().dwPID;
    *lpdwPID = pid == 0x0119 ? 0x0019 : pid;
}

SDK_EXPORT long LYNXSendCommand(char* lpCmd, long lpdwCmdLen, char* lpResult, long lpdwResultLen) {
    try {
        std::string cmd = commandText(lpCmd, lpdwCmdLen);
        // Commands under two characters are refused before the device is touched.
        if (cmd.size() < 2) return ERROR_INVALID_PARAMETERS;
        return sendCommandLocked(cmd, lpResult, lpdwResultLen);
    } catch (...) {
        return ERROR_UNKNOWN;
    }
}

SDK_EXPORT long LYNXSendCommandWithLength(char* lpCmd, long lpdwCmdLen, char* lpResult,
                                          long lpdwResultLen) {
    try {
        std::string cmd;
        if (!withoutLengthByte(commandText(lpCmd, lpdwCmdLen), cmd)) return STRIX_ST_INVALID_PARAM;
        // Catches an extended command shorter than two characters, which passed through unchanged.
        if (cmd.size() < 2) return ERROR_INVALID_PARAMETERS;
        return sendCommandLocked(cmd, lpResult, lpdwResultLen);
    } catch (...) {
        return ERROR_UNKNOWN;
    }
}

SDK_EXPORT const char* SendCommand(const char* lpCmd) {
    try {
        // The result code is not returned here; GetResultCode reads it.
        std::vector<char> result(26112, '\0');
        // The answer's data whatever the reader's status (GetResultCode tells it); "" when
        // the reader did not answer.
        LYNXSendCommand(const_cast<char*>(lpCmd), lpCmd != nullptr ? std::strlen(lpCmd) : 0,
                        result.data(), static_cast<long>(result.size()));
        return STATIC_STRING(std::string(result.data()));
    } catch (...) {
        return "";
    }
}

SDK_EXPORT const char* SendCommandWithLength(const char* lpCmd) {
    try {
        std::vector<char> result(26112, '\0');
        LYNXSendCommandWithLength(const_cast<char*>(lpCmd),
                                  lpCmd != nullptr ? std::strlen(lpCmd) : 0, result.data(),
                                  static_cast<long>(result.size()));
        return STATIC_STRING(std::string(result.data()));
    } catch (...) {
        return "";
    }
}

SDK_EXPORT long SendData(const char* lpHexCommandString) {
    SingleDevice& s = single();
    unsigned long generation;
    {
        std::shared_lock<std::shared_mutex> g(s.lock);
        // Returns 0 without sending anything when no device is open; otherwise the command runs on
        // a detached thread and 0 is returned at once.
        if (s.engine == nullptr) return 0;
        generation = s.generation;
    }
    std::string text = lpHexCommandString != nullptr ? lpHexCommandString : "";
    try {
        std::thread([text, generation] {
            SingleDevice& s = single();
            std::shared_lock<std::shared_mutex> g(s.lock);
            if (s.engine == nullptr || s.generation != generation) return;  // closed meanwhile
            // Odd-length text gets a leading "0", then characters 2-3 go: "ABCDE" becomes
            // "0ABCDE", then "0ADE".
            std::string cmd = text.size() % 2 != 0 ? "0" + text : text;
            if (cmd.size() < 4) return;
            cmd = cmd.substr(0, 2) + cmd.substr(4);
            Transaction t;
            {
                std::lock_guard<std::mutex> serial(s.engine->lock);
                t = runTransaction(s.engine, cmd);
            }
            // Failed commands and short answers produce no callback.
            if (t.result != 0 || t.raw.size() < 3) return;
            // Byte 2 is taken as the data length, capped by what arrived: with 10 raw bytes and
            // raw[2] = 4, the hex of 6 bytes from raw[1] is reported.
            size_t n = std::min<size_t>(t.raw[2], t.raw.size() - 3);
            std::string answer = LOWER(B2H(t.raw.data() + 1, static_cast<int>(n + 2)));
            if (!answer.empty()) localDelegate().OnDeviceResponse(answer.c_str());
        }).detach();
    } catch (const std::system_error&) {
        return ERROR_UNKNOWN;
    }
    return 0;
}

SDK_EXPORT int GetResultCode(void) {
    SingleDevice& s = single();
    std::shared_lock<std::shared_mutex> g(s.lock);
    if (s.engine == nullptr) return ERROR_DEVICE_NOT_OPEN;
    int code = 0;
    // A code remembered for this open, such as a refused busy command, takes precedence over the
    // engine's.
    return recallResult(s.openId, code) ? code : s.engine->getResultCode();
}

SDK_EXPORT const char* GetErrorText(int code) {
    // The codes of the message-schema library only are none of this library's.
    if (code == 18 || code == 128 || code == 129) return ErrorCodeText(-1);
    return ErrorCodeText(code);
}

SDK_EXPORT void SetCommandTimeout(int timeoutms) {
    _TimeoutMs = timeoutms;
}

SDK_EXPORT long LYNXGetCardData(VLMSRDATA* lpVLMSRDATA) {
    if (lpVLMSRDATA == nullptr) return 1;
    VLMSRDATA record;
    // Returns 1 when no card record is ready; otherwise the whole record is copied.
    if (!readyCardRecord(record)) return 1;
    std::memcpy(lpVLMSRDATA, &record, sizeof record);
    return 0;
}

}  // extern "C"

namespace {
// Builds 32 fields, the reader ID in hex, then serial number, 13 numbers, 16 texts and battery
// level, each followed by the delimiter, the last included.
std::string cardDataLine(const VLMSRDATA& m, const std::string& d) {
    std::string s;
    auto num = [&](long v) { s += std::to_string(v) + d; };
    // Text fields end at their NUL or at the field's size, whichever comes first.
    auto txt = [&](const char* v, size_t width) { s += std::string(v, strnlen(v, width)) + d; };
#define STRIX_TXT(field) txt(m.field, sizeof m.field)
    s += UL2HEX(static_cast<unsigned long>(m.m_dwReaderID)) + d;
    STRIX_TXT(m_szDeviceSerialNumber);
    for (long v :
         {m.m_dwCardSwipeStatus, m.m_dwCardEncodeType, m.m_dwTrack1DcdStatus, m.m_dwTrack2DcdStatus,
          m.m_dwTrack3DcdStatus, m.m_dwFluxmarkStatus, m.m_dwTrack1Length, m.m_dwTrack2Length,
          m.m_dwTrack3Length, m.m_dwTrack1LengthMasked, m.m_dwTrack2LengthMasked,
          m.m_dwTrack3LengthMasked, m.m_dwFluxmarkLength}) {
        num(v);
    }
    STRIX_TXT(m_szCardData);
    STRIX_TXT(m_szCardDataMasked);
    STRIX_TXT(m_szDUKPTSessionID);
    STRIX_TXT(m_szDUKPTKSN);
    STRIX_TXT(m_szFirstName);
    STRIX_TXT(m_szLastName);
    STRIX_TXT(m_szPAN);
    STRIX_TXT(m_szMonth);
    STRIX_TXT(m_szYear);
    STRIX_TXT(m_szTrack1Data);
    STRIX_TXT(m_szTrack2Data);
    STRIX_TXT(m_szTrack3Data);
    STRIX_TXT(m_szTrack1DataMasked);
    STRIX_TXT(m_szTrack2DataMasked);
    STRIX_TXT(m_szTrack3DataMasked);
    STRIX_TXT(m_szFluxmarkData);
#undef STRIX_TXT
    num(m.m_dwBatteryLevel);
    return s;
}
// The longest line LYNXGetCardDataStr writes, terminator included.
constexpr size_t kCardLineCapacity = 8192;
}  // namespace

extern "C" {

SDK_EXPORT long LYNXGetCardDataStr(char* lpStrData, char* lpStrFieldDelimiter) {
    if (lpStrData == nullptr) return 1;
    VLMSRDATA record;
    if (!readyCardRecord(record)) return 1;
    std::string line =
        cardDataLine(record, lpStrFieldDelimiter != nullptr ? lpStrFieldDelimiter : "");
    // The caller's buffer has no stated size: the line is cut to the documented maximum.
    size_t n = std::min(line.size(), kCardLineCapacity - 1);
    std::memcpy(lpStrData, line.data(), n);
    lpStrData[n] = '\0';
    return 0;
}

SDK_EXPORT const char* GetCardData(void) {
    VLMSRDATA record;
    if (!readyCardRecord(record)) return STATIC_STRING("");
    // Same fields as LYNXGetCardDataStr, with "|" as the delimiter.
    return STATIC_STRING(cardDataLine(record, "|"));
}

SDK_EXPORT void ClearCardData(void) {
    SingleDevice& s = single();
    std::shared_lock<std::shared_mutex> g(s.lock);
    // Only an open device has its card state reset to not ready through the delegate.
    if (s.engine != nullptr) localDelegate().OnCardUpdate(s.engine, STRIX_DATA_NOTREADY);
}

SDK_EXPORT void LYNXClearBuffer(void) {
    ClearCardData();
}

SDK_EXPORT int GetSwipeCount(void) {
    // No swipe count is kept; always -1.
    return -1;
}

// Callback registration of the single-device API.
SDK_EXPORT void LYNXCardDataStateChangedNotify(CallBackCardDataStateChanged callback) {
    // Each setter replaces the delegate's previous callback; none checks for an open device.
    localDelegate().fnCardChanged.store(callback);
}
SDK_EXPORT void LYNXDeviceStateChangedNotify(CallBackDeviceStateChanged callback) {
    localDelegate().fnDeviceChanged.store(callback);
}
SDK_EXPORT void OnDataReceived(CallBackOnCardDataReceived callback) {
    localDelegate().fnCardDataReceived.store(callback);
}
SDK_EXPORT void OnDeviceConnectionStateChanged(CallBackDeviceStateChanged callback) {
    localDelegate().fnOnDeviceConnectionChanged.store(callback);
}
SDK_EXPORT void OnError(CallBackOnDeviceResponse OnErrorProc) {
    localDelegate().fnOnError.store(OnErrorProc);
}
SDK_EXPORT void OnNotification(CallBackOnNotification callback) {
    localDelegate().fnOnNotification.store(callback);
}
SDK_EXPORT void OnTransactionStatus(CallBackOnDeviceResponse callback) {
    localDelegate().fnOnTransactionStatus.store(callback);
}
SDK_EXPORT void OnDisplayMessageRequest(CallBackOnDeviceResponse callback) {
    localDelegate().fnOnDisplayMessageRequest.store(callback);
}
SDK_EXPORT void OnUserSelectionRequest(CallBackOnDeviceResponse callback) {
    localDelegate().fnOnUserSelectionRequest.store(callback);
}
SDK_EXPORT void OnARQCReceived(CallBackOnDeviceResponse callback) {
    localDelegate().fnOnARQCReceived.store(callback);
}
SDK_EXPORT void OnTransactionResult(CallBackOnDeviceResponse callback) {
    localDelegate().fnOnTransactionResult.store(callback);
}
SDK_EXPORT void OnDeviceResponse(CallBackOnDeviceResponse callback) {
    localDelegate().fnOnDeviceResponse.store(callback);
}
SDK_EXPORT void OnDeviceExtendedResponse(CallBackOnDeviceExtendedResponse callback) {
    localDelegate().fnOnDeviceExtendedResponse.store(callback);
}

}  // extern "C"
