/*
 * Delivers the reader engine's events to the application's global callbacks and keeps notification
 * texts for polling. Each handler loads the registered function once and copies what the callback
 * needs into a lambda. It hands that lambda to the runner with a byte size and an overflow policy,
 * so the callback never touches engine buffers.
 */
#include "LocalDelegate.h"

#include <cstdio>

#include "stdafx.h"

static_assert(CallbackRunner::kMaxQueued == STRIX_MAX_QUEUED_CALLBACKS &&
                  CallbackRunner::kMaxQueuedBytes == STRIX_MAX_QUEUED_CALLBACK_BYTES,
              "the bounds of the callback queue are the ones strix.h states");

// Null data or a length of zero or less gives an empty string, so a missing buffer is never
// converted.
std::string notificationHex(const unsigned char* data, int dataLen) {
    return data != nullptr && dataLen > 0 ? B2H(data, dataLen) : std::string();
}

void LocalDelegate::OnError(Cardova*, int, char* message) {
    if (CallBackOnDeviceResponse fn = fnOnError.load()) fn(message != nullptr ? message : "");
}

void LocalDelegate::OnDeviceChange(Cardova*, EDeviceStateValues state) {
    // exchange returns the previous state, so a repeated report of the state already held queues
    // no callbacks.
    if (deviceState.exchange(state) == state) return;
    for (CallBackDeviceStateChanged fn :
         {fnOnDeviceConnectionChanged.load(), fnDeviceChanged.load()}) {
        // Both state callbacks get the same state, each as its own task, and an unset slot is
        // skipped.
        if (fn != nullptr) runner.spawnAfterEarlier([fn, state] { fn(state); });
    }
}

void LocalDelegate::OnCardUpdate(Cardova* reader, ECardDataStateValues state) {
    cardDataState.store(state);
    // Any state other than ready clears the reader's card data.
    if (state != STRIX_DATA_READY && reader != nullptr) reader->clear();
    // Card callbacks run one at a time, in the order of the swipes. What the reader reads is
    // held back rather than dropped when the callbacks fall behind; a clear (the application's
    // own call) is always queued.
    const auto overflow = state == STRIX_DATA_NOTREADY ? CallbackRunner::Overflow::Admit
                                                       : CallbackRunner::Overflow::Hold;
    if (CallBackCardDataStateChanged fn = fnCardChanged.load()) {
        runner.spawn([fn, state] { fn(state); }, 0, overflow, true);
    }
    CallBackOnCardDataReceived fn = fnCardDataReceived.load();
    if (state == STRIX_DATA_READY && fn != nullptr && reader != nullptr) {
        // The text is taken now, so the thread never needs the engine.
        std::string text = reader->GetCardDataStr("|");
        // The size is read before the capture moves text away, since reading it inside the call
        // could see the moved-from string.
        const size_t bytes = text.size();
        runner.spawn([fn, text = std::move(text)] { fn(text.c_str()); }, bytes, overflow, true);
    }
}

void LocalDelegate::spawnText(CallBackOnDeviceResponse fn, const std::string& text,
                              CallbackRunner::Overflow overflow) {
    if (fn != nullptr) runner.spawn([fn, text] { fn(text.c_str()); }, text.size(), overflow);
}

void LocalDelegate::OnNotification(Cardova*, unsigned short messageId, const unsigned char* data,
                                   int dataLen) {
    const std::string hex = notificationHex(data, dataLen);
    {
        std::string text = "code," + std::to_string(messageId) + ";data," + hex;
        std::lock_guard<std::mutex> g(lock);
        queuedBytes += text.size();
        notifVector.push_back(std::move(text));
        // The oldest texts make room (the newest one is kept even when it alone is larger).
        while (notifVector.size() > 1 &&
               (notifVector.size() > kMaxQueuedNotifications || queuedBytes > kMaxQueuedBytes)) {
            queuedBytes -= notifVector.front().size();
            notifVector.pop_front();
        }
    }
    // Under a flood the oldest notification callbacks queued are dropped (and counted).
    constexpr auto drop = CallbackRunner::Overflow::Drop;
    if (CallBackOnNotification fn = fnOnNotification.load()) {
        runner.spawn([fn, messageId, hex] { fn(messageId, hex.c_str()); }, hex.size(), drop);
    }
    // Ids 0x0300 to 0x0304 pass the bare hex to their own callbacks, and every other id goes to
    // the extended-response callback with a prefix.
    switch (messageId) {
        case 0x0300:
            return spawnText(fnOnTransactionStatus.load(), hex, drop);
        case 0x0301:
            return spawnText(fnOnDisplayMessageRequest.load(), hex, drop);
        case 0x0302:
            return spawnText(fnOnUserSelectionRequest.load(), hex, drop);
        case 0x0303:
            return spawnText(fnOnARQCReceived.load(), hex, drop);
        case 0x0304:
            return spawnText(fnOnTransactionResult.load(), hex, drop);
        default: {
            char head[16];
            // Each field is masked to 16 bits and printed as four hex digits, so id 0x0305 with 3
            // bytes gives "03050003" followed by the hex; a negative length counts as 0.
            std::snprintf(head, sizeof head, "%04x%04x", messageId & 0xFFFF,
                          static_cast<unsigned>(dataLen > 0 ? dataLen : 0) & 0xFFFF);
            spawnText(fnOnDeviceExtendedResponse.load(), head + hex, drop);
        }
    }
}

void LocalDelegate::OnExtendedResponse(const std::string& text) {
    spawnText(fnOnDeviceExtendedResponse.load(), text);
}

void LocalDelegate::OnDeviceResponse(const char* resp) {
    spawnText(fnOnDeviceResponse.load(), resp != nullptr ? resp : "");
}

void LocalDelegate::clearNotify() {
    std::lock_guard<std::mutex> g(lock);
    notifVector.clear();
    queuedBytes = 0;
}

// Returns at once without blocking, with an empty string when nothing is queued; subtracting the
// removed text keeps the byte bound exact.
std::string LocalDelegate::waitForNotify() {
    std::lock_guard<std::mutex> g(lock);
    if (notifVector.empty()) return "";
    std::string front = std::move(notifVector.front());
    notifVector.pop_front();
    queuedBytes -= front.size();
    return front;
}
