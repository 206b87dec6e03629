#pragma once
// A replaceable std::function that one thread may call while another thread replaces it, over
// CallbackSlot: assigning a new callable (or nullptr) waits until every call of the previous one
// that runs on another thread has returned (a callable that replaces or clears its own holder
// from inside a call does not wait for itself), and a holder destroyed from inside a call (a
// connection released from its own status handler) is not touched afterwards.
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include "CallbackSlot.h"

template <typename Signature>
class GuardedHandler;

template <typename... Args>
class GuardedHandler<void(Args...)> {
  public:
    using Function = std::function<void(Args...)>;

    GuardedHandler() = default;
    GuardedHandler(const GuardedHandler&) = delete;
    GuardedHandler& operator=(const GuardedHandler&) = delete;

    GuardedHandler& operator=(Function fn) {
        set(std::move(fn));
        return *this;
    }
    GuardedHandler& operator=(std::nullptr_t) {
        set(Function());
        return *this;
    }

    // A copy of the current callable (empty when none is set), e.g. to restore it later.
    Function get() const {
        const std::shared_ptr<const Function> fn = slot.get();
        return fn ? *fn : Function();
    }
    explicit operator bool() const { return static_cast<bool>(slot); }

    // Calls the current callable if one is set; returns whether it was called.
    bool operator()(Args... args) const {
        return slot.call(
            [&](const std::shared_ptr<const Function>& fn) { (*fn)(std::forward<Args>(args)...); });
    }

  private:
    void set(Function fn) {
        // The previous callable is destroyed when this returns, outside the slot's lock (unless
        // a call on this very thread still holds it).
        slot.set(fn ? std::make_shared<const Function>(std::move(fn)) : nullptr);
    }

    CallbackSlot<std::shared_ptr<const Function>> slot;
};
