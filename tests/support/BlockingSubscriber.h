#pragma once
// An application subscriber that blocks inside OnEvent, as one waiting for a lock that the
// application's own thread holds while it closes or releases the device. Records every event;
// after being let go it still uses the device it was given (a freed device fails the run under
// the address sanitizer).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tessera/Tessera.h"

namespace testsupport {

class BlockingSubscriber : public TESSERA::IEventSubscriber {
  public:
    // Blocks in the first event of this type (and text, when not empty) after arm().
    void arm(TESSERA::EventType type, std::string text, TESSERA::IDevice* device) {
        std::lock_guard<std::mutex> g(m_);
        type_ = type;
        text_ = std::move(text);
        device_ = device;
        armed_ = true;
        blocked_ = letGo_ = returned_ = false;
    }

    void OnEvent(TESSERA::EventType type, TESSERA::IData data) override {
        std::unique_lock<std::mutex> g(m_);
        events_.push_back({type, data.StringValue});
        changed_.notify_all();
        if (!armed_ || type != type_ || (!text_.empty() && data.StringValue != text_)) return;
        armed_ = false;
        blocked_ = true;
        changed_.notify_all();
        changed_.wait(g, [&] { return letGo_; });
        blocked_ = false;
        // The device is still there while its OnEvent runs, released or not.
        if (device_ != nullptr) stateAfter_ = device_->getConnectionState();
        returned_ = true;
        changed_.notify_all();
    }

    bool waitBlocked() {
        return waitUntil([&] { return blocked_; });
    }
    bool waitReturned() {
        return waitUntil([&] { return returned_; });
    }
    // Waits for an event of that type and text.
    bool waitFor(TESSERA::EventType type, const std::string& text) {
        return waitUntil([&] {
            for (const auto& e : events_) {
                if (e.first == type && e.second == text) return true;
            }
            return false;
        });
    }
    void letGo() {
        std::lock_guard<std::mutex> g(m_);
        letGo_ = true;
        changed_.notify_all();
    }

    // Runs call on another thread: true when it returned while this subscriber stayed blocked.
    // When it does not return within ten seconds, the subscriber is let go (the call may be
    // waiting for it) and the thread joined.
    bool returnsWhileBlocked(const std::function<void()>& call) {
        bool done = false;
        std::thread caller([&] {
            call();
            std::lock_guard<std::mutex> g(m_);
            done = true;
            changed_.notify_all();
        });
        bool blockedThroughout;
        {
            std::unique_lock<std::mutex> g(m_);
            const bool returned =
                changed_.wait_for(g, std::chrono::seconds(10), [&] { return done; });
            blockedThroughout = returned && blocked_;
        }
        if (!blockedThroughout) letGo();
        caller.join();
        return blockedThroughout;
    }

    // The texts of the events of one type, in arrival order.
    std::vector<std::string> texts(TESSERA::EventType type) {
        std::lock_guard<std::mutex> g(m_);
        std::vector<std::string> out;
        for (const auto& e : events_) {
            if (e.first == type) out.push_back(e.second);
        }
        return out;
    }
    TESSERA::ConnectionState stateAfter() {
        std::lock_guard<std::mutex> g(m_);
        return stateAfter_;
    }

  private:
    template <typename Done>
    bool waitUntil(Done done) {
        std::unique_lock<std::mutex> g(m_);
        return changed_.wait_for(g, std::chrono::seconds(10), done);
    }

    std::mutex m_;
    std::condition_variable changed_;
    std::vector<std::pair<TESSERA::EventType, std::string>> events_;
    TESSERA::EventType type_ = TESSERA::EVENT_TYPE_DeviceResponse;
    std::string text_;
    TESSERA::IDevice* device_ = nullptr;
    bool armed_ = false, blocked_ = false, letGo_ = false, returned_ = false;
    TESSERA::ConnectionState stateAfter_ = TESSERA::CONNECTION_STATE_Unknown;
};

}  // namespace testsupport
