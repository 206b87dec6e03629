// C API of the swipe-reader library: the handle-based functions (names ending in Ex).
//
// Each open handle has an entry that owns its engine and delegate. Every call looks the handle
// up and holds the entry's `use` lock shared while it works; CloseDeviceEx takes it exclusively,
// so the engine is deleted only when no call is inside it, and a handle that is no longer open
// is answered like handle 0. Handles are never given out twice (HandleRegistry).
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "ErrorCodes.h"
#include "HandleRegistry.h"
#include "LocalDelegateEx.h"
#include "SdkExport.h"
#include "StrixApi.h"
#include "stdafx.h"
#include "strix.h"

using namespace strixapi;

namespace {

struct HandleEntry {
    std::string name;
    Cardova* engine = nullptr;
    LocalDelegateEx* delegate = nullptr;
    unsigned long openId = newOpenId();
    std::shared_mutex use;
    std::atomic<bool> closing{false};
};

// Readers opened through OpenDeviceEx, by handle; names are unique among them.
HandleRegistry<HandleEntry>& g_openedDeviceMap() {
    static auto& m = *new HandleRegistry<HandleEntry>();
    return m;
}

std::shared_ptr<HandleEntry> find(unsigned long handle) {
    return g_openedDeviceMap().find(handle);
}

// Deletes an engine and its delegate: no callback of the handle runs afterwards.
void destroy(Cardova* engine, LocalDelegateEx* delegate) {
    if (engine != nullptr) {
        engine->setDelegate(nullptr);  // closing makes no callback
        delete engine;                 // stops the reading thread
    }
    if (delegate != nullptr) {
        delegate->stop();  // no callback of this handle runs after this point
        delete delegate;
    }
}

// Runs f(entry) with the entry's engine usable; `otherwise` for unknown or closing handles.
template <class F, class R>
R withHandle(unsigned long handle, R otherwise, F f) {
    std::shared_ptr<HandleEntry> e = find(handle);
    if (!e) return otherwise;
    std::shared_lock<std::shared_mutex> g(e->use);
    if (e->closing.load() || e->engine == nullptr) return otherwise;
    try {
        return f(*e);
    } catch (...) {
        return otherwise;
    }
}

}  // namespace

extern "C" {

SDK_EXPORT unsigned long OpenDeviceEx(const char* lpDeviceName) {
    try {
        std::vector<ListedDevice> devices = refreshDeviceList();
        std::string name = lpDeviceName != nullptr ? lpDeviceName : "";
        CRConfigTable* row = nullptr;
        if (!name.empty()) {
            for (const auto& d : devices) {
                if (d.name == name) row = d.row;
            }
        } else {
            if (devices.empty()) return 0;
            name = devices.front().name;
            row = devices.front().row;
        }
        auto entry = std::make_shared<HandleEntry>();
        entry->name = name;
        // The name is reserved (under its handle) while the reader opens, so a racing open of
        // the same name fails instead of opening it twice.
        const unsigned long handle = g_openedDeviceMap().addUnless(
            entry, [&name](const HandleEntry& other) { return other.name == name; });
        if (handle == 0) return 0;
        Cardova* engine = nullptr;
        try {
            engine = Cardova::open(name.c_str(), row);
        } catch (...) {
            engine = nullptr;
        }
        if (engine == nullptr) {
            g_openedDeviceMap().remove(handle);
            return 0;
        }
        engine->clear();
        auto* delegate = new LocalDelegateEx(handle);
        engine->setDelegate(delegate);
        if (engine->readerLost()) {
            // The reader was lost while it was being started: the open fails rather than hand
            // out a handle that reports a connected reader which is gone.
            g_openedDeviceMap().remove(handle);
            destroy(engine, delegate);
            return 0;
        }
        std::unique_lock<std::shared_mutex> use(entry->use);
        entry->engine = engine;
        entry->delegate = delegate;
        return handle;
    } catch (...) {
        return 0;
    }
}

SDK_EXPORT void CloseDeviceEx(unsigned long Handle) {
    std::shared_ptr<HandleEntry> e = g_openedDeviceMap().remove(Handle);
    if (!e) return;
    e->closing.store(true);
    {
        // The running command ends at once, as after a loss of the reader; queued ones give up.
        std::shared_lock<std::shared_mutex> use(e->use);
        if (e->engine != nullptr) e->engine->abortCommands();
    }
    Cardova* engine;
    LocalDelegateEx* delegate;
    {
        // Waits for the calls running on this handle (commands included).
        std::unique_lock<std::shared_mutex> use(e->use);
        engine = e->engine;
        delegate = e->delegate;
        e->engine = nullptr;
        e->delegate = nullptr;
    }
    destroy(engine, delegate);
}

SDK_EXPORT int IsDeviceConnectedEx(unsigned long Handle) {
    return withHandle(Handle, 0, [](HandleEntry& e) { return e.engine->isConnected() ? 1 : 0; });
}

SDK_EXPORT int GetProductIDEx(unsigned long Handle) {
    return withHandle(Handle, 0, [](HandleEntry& e) {
        return static_cast<int>(e.engine->getConfigTable().dwPID);
    });
}

SDK_EXPORT const char* SendCommandEx(unsigned long Handle, const char* lpCmd) {
    std::string text = withHandle(Handle, std::string(), [lpCmd](HandleEntry& e) {
        Cardova* engine = e.engine;
        // Commands of one handle run one after another: a second caller waits its turn.
        std::lock_guard<std::mutex> serial(engine->lock);
        if (e.closing.load()) {
            // The handle is being closed while this command waited: it is not sent.
            rememberResult(e.openId, ERROR_DEVICE_NOT_OPEN);
            return std::string();
        }
        engine->flag.store(1);
        Transaction t = runTransaction(engine, lpCmd != nullptr ? lpCmd : "");
        engine->flag.store(0);
        finishTransaction(engine, e.openId, t.result);
        // The answer's data whatever the reader's status (GetResultCodeEx tells it).
        return t.hex;
    });
    return STATIC_STRING(text);
}

SDK_EXPORT const char* SendCommandWithLengthEx(unsigned long Handle, const char* lpCmd) {
    std::string cmd = lpCmd != nullptr ? lpCmd : "";
    if (cmd.size() <= 4) return STATIC_STRING("");
    int n = 0;
    for (int i = 2; i < 4; ++i) {
        char c = cmd[static_cast<size_t>(i)];
        if (!std::isxdigit(static_cast<unsigned char>(c))) return STATIC_STRING("");
        n = n * 16 +
            (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (cmd.size() - 4 < static_cast<size_t>(2 * n)) return STATIC_STRING("");
    return SendCommandEx(Handle,
                         (cmd.substr(0, 2) + cmd.substr(4, static_cast<size_t>(2 * n))).c_str());
}

SDK_EXPORT long SendDataEx(unsigned long Handle, const char* lpHexCommandString) {
    std::shared_ptr<HandleEntry> e = find(Handle);
    if (!e) return 0;
    std::string text = lpHexCommandString != nullptr ? lpHexCommandString : "";
    try {
        std::thread([e, text] {
            std::shared_lock<std::shared_mutex> use(e->use);
            if (e->closing.load() || e->engine == nullptr) return;
            std::string cmd = text.size() % 2 != 0 ? "0" + text : text;
            if (cmd.size() < 4) return;
            cmd = cmd.substr(0, 2) + cmd.substr(4);
            Transaction t;
            {
                std::lock_guard<std::mutex> serial(e->engine->lock);
                if (e->closing.load()) return;
                t = runTransaction(e->engine, cmd);
            }
            if (t.result != 0 || t.raw.size() < 3) return;
            size_t n = std::min<size_t>(t.raw[2], t.raw.size() - 3);
            std::string answer = LOWER(B2H(t.raw.data() + 1, static_cast<int>(n + 2)));
            if (!answer.empty()) e->delegate->OnDeviceResponse(e->engine, answer.c_str());
        }).detach();
    } catch (const std::system_error&) {
        return ERROR_UNKNOWN;
    }
    return 0;
}

SDK_EXPORT int GetResultCodeEx(unsigned long Handle) {
    return withHandle(Handle, 0, [](HandleEntry& e) {
        int code = 0;
        return recallResult(e.openId, code) ? code : e.engine->getResultCode();
    });
}

SDK_EXPORT long GetCardDataStructureEx(unsigned long Handle, VLMSRDATA* msr) {
    if (msr == nullptr) return ERROR_INVALID_PARAMETERS;
    return withHandle(Handle, static_cast<long>(ERROR_INVALID_PARAMETERS), [msr](HandleEntry& e) {
        VLMSRDATA record = e.engine->getCardData();
        std::memcpy(msr, &record, sizeof record);
        return 0L;
    });
}

SDK_EXPORT const char* GetCardDataEx(unsigned long Handle) {
    const char* text = withHandle(Handle, static_cast<const char*>(nullptr), [](HandleEntry& e) {
        return e.delegate->StaticString(e.engine->GetCardDataStr("|"));
    });
    return text != nullptr ? text : STATIC_STRING("");
}

SDK_EXPORT void ClearCardDataEx(unsigned long Handle) {
    withHandle(Handle, 0, [](HandleEntry& e) {
        e.delegate->OnCardUpdate(e.engine, STRIX_DATA_NOTREADY);
        return 0;
    });
}

SDK_EXPORT const char* GetRawData(unsigned long Handle) {
    if (Handle != 0) {
        const char* text = withHandle(
            Handle, static_cast<const char*>(nullptr),
            [](HandleEntry& e) { return e.delegate->StaticString(e.engine->getRawData()); });
        return text != nullptr ? text : STATIC_STRING("");
    }
    SingleDevice& s = single();
    std::shared_lock<std::shared_mutex> g(s.lock);
    return STATIC_STRING(s.engine != nullptr ? s.engine->getMsrRawData() : std::string());
}

SDK_EXPORT unsigned long long GetDroppedNotificationCountEx(unsigned long Handle) {
    if (Handle == 0) return localDelegate().droppedNotifications();
    return withHandle(Handle, 0ULL, [](HandleEntry& e) {
        return static_cast<unsigned long long>(e.delegate->droppedNotifications());
    });
}

SDK_EXPORT void OnDataReceivedEx(unsigned long Handle, CallBackOnCardDataReceivedEx callback,
                                 void* Obj) {
    withHandle(Handle, 0, [&](HandleEntry& e) {
        e.delegate->setCardDataReceived(callback, Obj);
        return 0;
    });
}
SDK_EXPORT void OnDeviceConnectionStateChangedEx(unsigned long Handle,
                                                 CallBackDeviceStateChangedEx callback, void* Obj) {
    withHandle(Handle, 0, [&](HandleEntry& e) {
        e.delegate->setConnectionChanged(callback, Obj);
        return 0;
    });
}
SDK_EXPORT void OnNotificationDataEx(unsigned long Handle, CallBackOnNotificationEx callback,
                                     void* Obj) {
    withHandle(Handle, 0, [&](HandleEntry& e) {
        e.delegate->setNotification(callback, Obj);
        return 0;
    });
}
SDK_EXPORT void OnDeviceResponseEx(unsigned long Handle, CallBackOnDeviceResponseEx callback,
                                   void* Obj) {
    withHandle(Handle, 0, [&](HandleEntry& e) {
        e.delegate->setDeviceResponse(callback, Obj);
        return 0;
    });
}
SDK_EXPORT void OnErrorEx(unsigned long Handle, CallBackOnDeviceResponseEx OnErrorProc, void* Obj) {
    withHandle(Handle, 0, [&](HandleEntry& e) {
        e.delegate->setError(OnErrorProc, Obj);
        return 0;
    });
}

}  // extern "C"
