#pragma once
// The adapters' errors at the boundaries where none may pass: callbacks registered with a
// device library, and operations that report failure by value. The message-schema binding
// throws its errors as heap objects (std::runtime_error*), which are deleted here.
#include <stdexcept>
#include <utility>

namespace TESSERA {

// Runs f; whatever it throws is dropped.
template <typename F>
void runCatchingAll(F&& f) noexcept {
    try {
        std::forward<F>(f)();
    } catch (std::runtime_error* error) {
        delete error;
    } catch (...) {
    }
}

// The result of f, or fallback when it throws.
template <typename R, typename F>
R resultOr(R fallback, F&& f) noexcept {
    try {
        return std::forward<F>(f)();
    } catch (std::runtime_error* error) {
        delete error;
    } catch (...) {
    }
    return fallback;
}

}  // namespace TESSERA
