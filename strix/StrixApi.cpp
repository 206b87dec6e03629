#include "StrixApi.h"

#include <algorithm>
#include <cstring>

#include "ErrorCodes.h"
#include "Log.h"

namespace strixapi {

namespace {

// Logs a command's code and length, its result, the length of the answer and the time it took,
// however the transaction ends; never the data.
class CommandLog {
  public:
    CommandLog(const std::string& command, const Transaction& t) : command(command), t(t) {}
    CommandLog(const CommandLog&) = delete;
    CommandLog& operator=(const CommandLog&) = delete;
    ~CommandLog() {
        if (!sdklog::on(sdklog::Info)) return;
        const size_t colon = command.find(':');  // extended commands: code, ':', data
        const std::string code = command.substr(0, colon != std::string::npos ? colon : 2);
        const size_t bytes = (command.size() - (colon != std::string::npos ? 1 : 0)) / 2;
        const long long ms = sdklog::msSince(started);
        if (t.result == ERROR_DEVICE_TIMEOUT) {
            SDK_LOG_INFO("time-out: no answer to command %s after %lld ms", code.c_str(), ms);
        } else {
            SDK_LOG_DEBUG("command %s, %zu bytes: result %d, %zu bytes back after %lld ms",
                          code.c_str(), bytes, t.result, t.hex.size() / 2, ms);
        }
    }

  private:
    const std::string& command;
    const Transaction& t;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

}  // namespace

Transaction runTransaction(Cardova* engine, const std::string& command, int responseCapacity,
                           int textCapacity) {
    Transaction t;
    const CommandLog log(command, t);
    try {
        std::vector<unsigned char> cmd(command.begin(), command.end());
        t.result = engine->sendCommand(cmd.data(), static_cast<int>(cmd.size()));
        if (t.result != 0) return t;
        t.result = engine->waitForCommand();
        if (t.result != 0) return t;
        t.raw.assign(static_cast<size_t>(responseCapacity), 0);
        int len = responseCapacity;
        t.result = engine->getResponse(t.raw.data(), &len);
        if (t.result != 0) {
            t.raw.clear();
            return t;
        }
        t.raw.resize(static_cast<size_t>(std::clamp(len, 0, responseCapacity)));
        std::vector<char> text(static_cast<size_t>(textCapacity) + 1, '\0');
        int outLen = textCapacity;
        t.result = engine->MakeHexStringFromResponse(t.raw.data(), static_cast<int>(t.raw.size()),
                                                     text.data(), &outLen);
        if (t.result == 13 || t.result == 17 || t.result == 255) return t;
        t.answered = true;
        t.hex.assign(text.data(), static_cast<size_t>(std::clamp(outLen, 0, textCapacity)));
        t.hex.resize(std::strlen(t.hex.c_str()));
    } catch (...) {
        t.result = 255;
        t.answered = false;
        t.hex.clear();
    }
    return t;
}

unsigned long newOpenId() {
    static std::atomic<unsigned long> next{0};
    return ++next;
}

namespace {
// The calling thread's codes, most recent reader first; a thread that commands many readers in
// turn keeps the codes of the last few.
constexpr size_t kRememberedReaders = 16;
thread_local std::vector<std::pair<unsigned long, int>> callerResults;
}  // namespace

void rememberResult(unsigned long openId, int code) {
    auto& v = callerResults;
    auto it =
        std::find_if(v.begin(), v.end(), [openId](const auto& p) { return p.first == openId; });
    if (it != v.end()) v.erase(it);
    if (v.size() >= kRememberedReaders) v.pop_back();
    v.insert(v.begin(), {openId, code});
}

bool recallResult(unsigned long openId, int& code) {
    for (const auto& p : callerResults) {
        if (p.first == openId) {
            code = p.second;
            return true;
        }
    }
    return false;
}

void finishTransaction(Cardova* engine, unsigned long openId, int result) {
    if (result != 0) engine->setResultCode(result);
    rememberResult(openId, engine->getResultCode());
}

const char* STATIC_STRING(const std::string& s) {
    static TextPool& pool = *new TextPool();
    return pool.store(s);
}

SingleDevice& single() {
    // Never destroyed: detached callback and command threads may still use it at exit.
    static SingleDevice& s = *new SingleDevice();
    return s;
}

LocalDelegate& localDelegate() {
    static LocalDelegate& d = *new LocalDelegate();
    return d;
}

bool readyCardRecord(VLMSRDATA& out) {
    SingleDevice& s = single();
    std::shared_lock<std::shared_mutex> g(s.lock);
    if (s.engine == nullptr || localDelegate().cardDataState.load() != STRIX_DATA_READY) {
        return false;
    }
    out = s.engine->getCardData();
    return true;
}

CRConfigTable openedConfig() {
    SingleDevice& s = single();
    std::shared_lock<std::shared_mutex> g(s.lock);
    CRConfigTable c;
    std::memset(&c, 0, sizeof c);
    if (s.engine != nullptr) c = s.engine->getConfigTable();
    return c;
}

}  // namespace strixapi
