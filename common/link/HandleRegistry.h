#pragma once
// The objects a C interface hands out by handle.
//
// Handle values come from one counter per library and are never given out twice in the life of
// the process, so a handle that was closed (or deleted) stays unknown for good instead of
// silently naming whatever was opened next, and a handle of one kind (a command) is never taken
// for one of another kind (a device). 0 and all ones are never used. Every call that takes a
// handle looks it up here and holds a reference to the entry for its duration, so a close on
// another thread never frees an object under a call that still uses it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

// The next handle value of this library.
inline std::uintptr_t nextHandleValue() {
    static std::atomic<std::uintptr_t> counter{0};
    // Spaced out and away from small numbers, so that a handle does not look like a count or an
    // index; wrapping around takes longer than any process lives.
    return 0x10000 + 0x10 * counter.fetch_add(1);
}

template <typename Entry>
class HandleRegistry {
  public:
    using Handle = std::uintptr_t;

    static bool isNoHandle(Handle h) { return h == 0 || h == ~Handle(0); }

    // A new handle for the entry.
    Handle add(std::shared_ptr<Entry> entry) {
        const Handle h = nextHandleValue();
        std::lock_guard<std::mutex> g(lock);
        entries[h] = std::move(entry);
        return h;
    }
    // As add, unless an entry already held matches clash; then 0.
    template <typename Pred>
    Handle addUnless(std::shared_ptr<Entry> entry, Pred clash) {
        std::lock_guard<std::mutex> g(lock);
        for (const auto& kv : entries) {
            if (clash(*kv.second)) return 0;
        }
        const Handle h = nextHandleValue();
        entries[h] = std::move(entry);
        return h;
    }
    // The entry of a handle; null for no handle or one that is not (or no longer) held.
    std::shared_ptr<Entry> find(Handle h) {
        if (isNoHandle(h)) return nullptr;
        std::lock_guard<std::mutex> g(lock);
        auto it = entries.find(h);
        return it == entries.end() ? nullptr : it->second;
    }
    // Removes the handle for good and returns its entry (null when unknown).
    std::shared_ptr<Entry> remove(Handle h) {
        if (isNoHandle(h)) return nullptr;
        std::lock_guard<std::mutex> g(lock);
        auto it = entries.find(h);
        if (it == entries.end()) return nullptr;
        std::shared_ptr<Entry> e = std::move(it->second);
        entries.erase(it);
        return e;
    }
    // Removes every handle and returns the entries (at unload).
    std::vector<std::shared_ptr<Entry>> removeAll() {
        std::unordered_map<Handle, std::shared_ptr<Entry>> taken;
        {
            std::lock_guard<std::mutex> g(lock);
            taken.swap(entries);
        }
        std::vector<std::shared_ptr<Entry>> out;
        for (auto& kv : taken) out.push_back(std::move(kv.second));
        return out;
    }

  private:
    std::mutex lock;
    std::unordered_map<Handle, std::shared_ptr<Entry>> entries;
};
