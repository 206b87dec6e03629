/*
 * Delivers one handle's engine events to the callbacks registered for that handle, each called
 * with the handle and its Obj. Setters and get share callbackLock. Each handler copies its slot
 * once and captures that copy, so a queued call keeps the pairing it saw even if the application
 * registers again.
 */
#include "LocalDelegateEx.h"

#include "LocalDelegate.h"

void LocalDelegateEx::setCardDataReceived(CallBackOnCardDataReceivedEx fn, void* obj) {
    std::lock_guard<std::mutex> g(callbackLock);
    // fn and obj are written together under the lock get takes, so no reader pairs a new function
    // with an old Obj.
    fnCardDataReceived = {fn, obj};
}
void LocalDelegateEx::setConnectionChanged(CallBackDeviceStateChangedEx fn, void* obj) {
    std::lock_guard<std::mutex> g(callbackLock);
    fnOnDeviceConnectionChanged = {fn, obj};
}
void LocalDelegateEx::setNotification(CallBackOnNotificationEx fn, void* obj) {
    std::lock_guard<std::mutex> g(callbackLock);
    fnOnNotification = {fn, obj};
}
void LocalDelegateEx::setDeviceResponse(CallBackOnDeviceResponseEx fn, void* obj) {
    std::lock_guard<std::mutex> g(callbackLock);
    fnOnDeviceResponse = {fn, obj};
}
void LocalDelegateEx::setError(CallBackOnDeviceResponseEx fn, void* obj) {
    std::lock_guard<std::mutex> g(callbackLock);
    fnOnError = {fn, obj};
}

void LocalDelegateEx::OnError(Cardova*, int, char* message) {
    auto s = get(fnOnError);
    if (s.fn != nullptr) s.fn(handle, s.obj, message != nullptr ? message : "");
}

void LocalDelegateEx::OnDeviceChange(Cardova*, EDeviceStateValues state) {
    // Only a change of state reaches the callback, and the same state reported twice is ignored.
    if (deviceState.exchange(state) == state) return;
    auto s = get(fnOnDeviceConnectionChanged);
    if (s.fn != nullptr) {
        runner.spawnAfterEarlier([s, h = handle, state] { s.fn(h, s.obj, state); });
    }
}

void LocalDelegateEx::OnCardUpdate(Cardova* reader, ECardDataStateValues state) {
    cardDataState.store(state);
    if (state != STRIX_DATA_READY && reader != nullptr) reader->clear();
    auto s = get(fnCardDataReceived);
    if (state == STRIX_DATA_READY && s.fn != nullptr && reader != nullptr) {
        // One at a time, in the order of the swipes; held back rather than dropped when the
        // callbacks fall behind (see CallbackRunner).
        std::string text = reader->GetCardDataStr("|");
        const size_t bytes = text.size();
        // bytes is read before text is moved into the capture, because argument evaluation order
        // is unspecified.
        runner.spawn([s, h = handle, text = std::move(text)] { s.fn(h, s.obj, text.c_str()); },
                     bytes, CallbackRunner::Overflow::Hold, true);
    }
}

void LocalDelegateEx::OnNotification(Cardova*, unsigned short messageId, const unsigned char* data,
                                     int dataLen) {
    auto s = get(fnOnNotification);
    // With no callback set, no hex is built and nothing is queued; notifications are not kept for
    // polling here.
    if (s.fn == nullptr) return;
    std::string hex = notificationHex(data, dataLen);
    const size_t bytes = hex.size();
    // Under a flood the oldest notification callbacks queued are dropped (and counted).
    runner.spawn([s, h = handle, messageId,
                  hex = std::move(hex)] { s.fn(h, s.obj, messageId, hex.c_str()); },
                 bytes, CallbackRunner::Overflow::Drop);
}

void LocalDelegateEx::OnDeviceResponse(Cardova*, const char* resp) {
    auto s = get(fnOnDeviceResponse);
    if (s.fn == nullptr) return;
    // The response is copied so the thread does not depend on resp outliving this call.
    std::string text = resp != nullptr ? resp : "";
    runner.spawn([s, h = handle, text = std::move(text)] { s.fn(h, s.obj, text.c_str()); });
}
