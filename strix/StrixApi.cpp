#include "StrixApi.h"

#include <algorithm>
#include <cstring>

#include "ErrorCodes.h"
#include "Log.h"
#include "StrixTimeout.h"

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

// One deadline for everything a transaction waits for (_TimeoutMs from its start).
class CommandScope {
  public:
    explicit CommandScope(Cardova* engine) : engine(engine) {
        engine->beginCommand(commandTimeoutMs());
    }
    ~CommandScope() { engine->endCommand(); }
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

  private:
    Cardova* engine;
};

Transaction runTransactionSteps(Cardova* engine, const std::string& command, int responseCapacity,
                                int textCapacity) {
    Transaction t;
    if (engine->commandsAborted()) {
        t.result = ERROR_DEVICE_NOT_OPEN;
        return t;
    }
    CommandScope scope(engine);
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
}  // namespace

Transaction runTransaction(Cardova* engine, const std::string& command, int responseCapacity,
                           int textCapacity) {
    Transaction t;
    const CommandLog log(command, t);
    t = runTransactionSteps(engine, command, responseCapacity, textCapacity);
    // A command that the closing of its reader cut short fails as after a loss of the reader.
    if (t.result != 0 && engine->commandsAborted()) {
        t.result = ERROR_DEVICE_NOT_OPEN;
        t.hex.clear();
        t.raw.clear();
    }
    return t;
}

unsigned long newOpenId() {
    static std::atomic<unsigned long> next{0};
    return ++next;
}

namespace {
// The calling thread's codes, most recent reader first; a thread that commands many readers in
// turn keeps the codes of the last few. Plain data in initial-exec storage: it sits in each
// thread's static block, so callback threads of the dlopen'ed library allocate nothing for it.
constexpr int kRememberedReaders = 8;
struct CallerResults {
    unsigned long openId[kRememberedReaders];
    int code[kRememberedReaders];
    int count;
};
thread_local CallerResults callerResults __attribute__((tls_model("initial-exec"))) = {};
}  // namespace

void rememberResult(unsigned long openId, int code) {
    CallerResults& r = callerResults;
    int at = 0;
    while (at < r.count && r.openId[at] != openId) ++at;
    if (at == r.count) at = r.count < kRememberedReaders ? r.count++ : kRememberedReaders - 1;
    // Moves the entries before it one place down and puts this one first.
    for (int i = at; i > 0; --i) {
        r.openId[i] = r.openId[i - 1];
        r.code[i] = r.code[i - 1];
    }
    r.openId[0] = openId;
    r.code[0] = code;
}

bool recallResult(unsigned long openId, int& code) {
    const CallerResults& r = callerResults;
    for (int i = 0; i < r.count; ++i) {
        if (r.openId[i] == openId) {
            code = r.code[i];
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

bool readyCardRecord(VLMSRDATA& out, Cardova::CardBytes* bytes) {
    SingleDevice& s = single();
    std::shared_lock<std::shared_mutex> g(s.lock);
    if (s.engine == nullptr || localDelegate().cardDataState.load() != STRIX_DATA_READY) {
        return false;
    }
    Cardova::CardBytes full;
    out = s.engine->getCardData(full);
    if (bytes != nullptr) *bytes = std::move(full);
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
