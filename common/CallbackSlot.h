#pragma once
// A callback that library threads call while other threads replace it: the one place where this
// code swaps a callback and waits for the calls of the old one that are still running.
//
// set() makes a new value current and returns the previous one once no call of an earlier value
// runs on another thread any more, so the caller may then free whatever the old value points to.
// Two kinds of call are not waited for, so that the wait cannot deadlock:
//  - a call on the calling thread itself (a callback that replaces or clears its own slot from
//    inside: it cannot end while its thread waits);
//  - a call whose thread is itself waiting in set() of the same slot from inside that call (two
//    callbacks that leave from inside at once do not wait for each other).
// call() holds a reference to the shared state while the callback runs, so the slot (and its
// owner) may be destroyed from inside a call; nothing of the slot is touched afterwards.
//
// T is copied for each call: a pointer, or a shared_ptr to something larger. An empty T (one
// that converts to false) is "no callback".
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

template <typename T>
class CallbackSlot {
  public:
    CallbackSlot() : state_(std::make_shared<State>()) {}
    CallbackSlot(const CallbackSlot&) = delete;
    CallbackSlot& operator=(const CallbackSlot&) = delete;

    // Makes next current and waits as described above; returns the previous value.
    T set(T next) {
        const std::shared_ptr<State> s = state_;
        const std::thread::id self = std::this_thread::get_id();
        std::unique_lock<std::mutex> g(s->m);
        T previous = std::move(s->value);
        s->value = std::move(next);
        const std::uint64_t older = s->generation++;  // calls of this generation or before
        bool marked = false;
        for (Call& c : s->calls) {
            if (c.thread == self) c.waiting = marked = true;
        }
        if (marked) s->ended.notify_all();  // others may be waiting for this thread's calls
        s->ended.wait(g, [&] {
            for (const Call& c : s->calls) {
                if (c.generation <= older && c.thread != self && !c.waiting) return false;
            }
            return true;
        });
        for (Call& c : s->calls) {
            if (c.thread == self) c.waiting = false;
        }
        return previous;
    }

    // The current value (empty when none).
    T get() const {
        std::lock_guard<std::mutex> g(state_->m);
        return state_->value;
    }
    explicit operator bool() const {
        std::lock_guard<std::mutex> g(state_->m);
        return static_cast<bool>(state_->value);
    }

    // Calls fn(value) with the current value unless it is empty; returns whether it called.
    // An exception from fn propagates after the call has been accounted for.
    template <typename F>
    bool call(F&& fn) const {
        const std::shared_ptr<State> s = state_;  // the owner may go away inside fn
        typename std::list<Call>::iterator me;
        T value;
        {
            std::lock_guard<std::mutex> g(s->m);
            if (!s->value) return false;
            value = s->value;
            me = s->calls.insert(s->calls.end(),
                                 Call{std::this_thread::get_id(), s->generation, false});
        }
        struct Leave {
            State& s;
            typename std::list<Call>::iterator me;
            T& value;
            ~Leave() {
                value = T();  // what the call held goes before anyone is told it ended
                std::lock_guard<std::mutex> g(s.m);
                s.calls.erase(me);
                s.ended.notify_all();
            }
        } leave{*s, me, value};
        fn(value);
        return true;
    }

  private:
    // One call in progress.
    struct Call {
        std::thread::id thread;
        std::uint64_t generation;  // of the value it runs
        bool waiting;              // its thread waits in set()
    };
    struct State {
        std::mutex m;
        std::condition_variable ended;
        T value{};
        std::uint64_t generation = 0;
        std::list<Call> calls;
    };
    std::shared_ptr<State> state_;
};
