// Stands in for the swipe-reader library in the model-table tests: forwards the fourteen
// functions libtessera binds to the real library, and reports another product id for readers
// whose product id a test remapped. The real library only knows the product ids of its own
// enumeration, so the models it cannot show (product ids 2 and 8784 among them) are reached
// this way, with everything else done by the real library and a simulated reader.
#include <dlfcn.h>

#include <map>
#include <mutex>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void* real() {
    static void* library = dlopen(SDK_REAL_STRIX, RTLD_NOW | RTLD_LOCAL);
    return library;
}

template <typename F>
F forward(const char* name) {
    return reinterpret_cast<F>(dlsym(real(), name));
}

std::mutex& mapLock() {
    static std::mutex lock;
    return lock;
}
std::map<int, int>& productIds() {
    static std::map<int, int> ids;
    return ids;
}

}  // namespace

// Readers whose real product id is `from` report `to` from now on.
EXPORT void TestMapProductId(int from, int to) {
    std::lock_guard<std::mutex> g(mapLock());
    productIds()[from] = to;
}

EXPORT int GetProductIDEx(unsigned long handle) {
    static auto f = forward<int (*)(unsigned long)>("GetProductIDEx");
    const int id = f(handle);
    std::lock_guard<std::mutex> g(mapLock());
    const auto it = productIds().find(id);
    return it != productIds().end() ? it->second : id;
}

EXPORT const char* GetDeviceList() {
    static auto f = forward<const char* (*)()>("GetDeviceList");
    return f();
}
EXPORT unsigned long OpenDeviceEx(const char* name) {
    static auto f = forward<unsigned long (*)(const char*)>("OpenDeviceEx");
    return f(name);
}
EXPORT void CloseDeviceEx(unsigned long handle) {
    static auto f = forward<void (*)(unsigned long)>("CloseDeviceEx");
    f(handle);
}
EXPORT int IsDeviceConnectedEx(unsigned long handle) {
    static auto f = forward<int (*)(unsigned long)>("IsDeviceConnectedEx");
    return f(handle);
}
EXPORT const char* SendCommandEx(unsigned long handle, const char* command) {
    static auto f = forward<const char* (*)(unsigned long, const char*)>("SendCommandEx");
    return f(handle, command);
}
EXPORT long GetCardDataStructureEx(unsigned long handle, void* record) {
    static auto f = forward<long (*)(unsigned long, void*)>("GetCardDataStructureEx");
    return f(handle, record);
}
EXPORT void ClearCardDataEx(unsigned long handle) {
    static auto f = forward<void (*)(unsigned long)>("ClearCardDataEx");
    f(handle);
}
EXPORT long SendDataEx(unsigned long handle, const char* command) {
    static auto f = forward<long (*)(unsigned long, const char*)>("SendDataEx");
    return f(handle, command);
}
EXPORT int GetResultCodeEx(unsigned long handle) {
    static auto f = forward<int (*)(unsigned long)>("GetResultCodeEx");
    return f(handle);
}
EXPORT void OnDataReceivedEx(unsigned long handle, void* callback, void* obj) {
    static auto f = forward<void (*)(unsigned long, void*, void*)>("OnDataReceivedEx");
    f(handle, callback, obj);
}
EXPORT void OnNotificationDataEx(unsigned long handle, void* callback, void* obj) {
    static auto f = forward<void (*)(unsigned long, void*, void*)>("OnNotificationDataEx");
    f(handle, callback, obj);
}
EXPORT void OnDeviceResponseEx(unsigned long handle, void* callback, void* obj) {
    static auto f = forward<void (*)(unsigned long, void*, void*)>("OnDeviceResponseEx");
    f(handle, callback, obj);
}
EXPORT void OnDeviceConnectionStateChangedEx(unsigned long handle, void* callback, void* obj) {
    static auto f =
        forward<void (*)(unsigned long, void*, void*)>("OnDeviceConnectionStateChangedEx");
    f(handle, callback, obj);
}
