/*
 * Implements the shared fault-test helpers: a hex parser, FaultyReader's scripted feature-report
 * answers and unplug countdowns, the builders of extended answer chunks, and Recorder with the
 * static callback functions that turn the Obj pointer back into a recorder. The test thread sets
 * FaultyReader's script and countdowns under one mutex, and the report handlers use them up.
 * Callback threads append Recorder items while waitFor blocks on its condition variable until
 * enough have arrived. finishesWithin runs work on a detached thread and waits on a promise it
 * shares with that thread.
 */
#include <algorithm>
#include <future>

#include "strix_faults.h"

namespace strixfaults {

// Reads two characters per byte, so an odd trailing digit is dropped: "0A1" gives {0x0A}, and
// "0AZZ0B" also gives {0x0A}, because parsing stops at the bad pair.
Bytes bytesOfHex(const std::string& hex) {
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

void FaultyReader::script(std::vector<std::optional<Bytes>> answers) {
    std::lock_guard<std::mutex> g(lock_);
    script_.assign(answers.begin(), answers.end());
}

size_t FaultyReader::scriptLeft() const {
    std::lock_guard<std::mutex> g(lock_);
    return script_.size();
}

void FaultyReader::unplugAfterGets(int n) {
    std::lock_guard<std::mutex> g(lock_);
    unplugGets_ = n;
}

void FaultyReader::unplugAfterSets(int n) {
    std::lock_guard<std::mutex> g(lock_);
    unplugSets_ = n;
}

int FaultyReader::onGetFeature(std::uint8_t reportId, std::size_t maxLength, sim::Bytes& out) {
    int rc;
    bool unplugNow = false;
    // The outer optional says whether the script still had an entry; the inner one says whether
    // that entry is an answer or a failed read.
    std::optional<std::optional<Bytes>> scripted;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!script_.empty()) {
            scripted = script_.front();
            script_.pop_front();
        }
        // The countdown fires only on the read that takes it from 1 to 0 and then stays at 0. With
        // n = 2, the first read leaves 1 and the second unplugs.
        unplugNow = unplugGets_ > 0 && --unplugGets_ == 0;
    }
    if (scripted) {
        if (!*scripted) {
            rc = -1;
        } else {
            // The answer is zero-padded to the feature-report length, or to maxLength if that is
            // smaller. The report id comes first, then the scripted bytes, cut off if they do not
            // fit.
            out.assign(std::min(maxLength, kFeatureReportLength), 0);
            out[0] = reportId;
            const Bytes& a = **scripted;
            std::copy_n(a.begin(), std::min(a.size(), out.size() - 1), out.begin() + 1);
            rc = static_cast<int>(out.size());
        }
    } else {
        rc = SwipeHidDevice::onGetFeature(reportId, maxLength, out);
    }
    if (unplugNow) unplug();  // after this answer has gone out
    return rc;
}

int FaultyReader::onSetFeature(const sim::Bytes& report) {
    // The base device takes the command first, so unplugAfterSets(1) pulls the reader only after
    // that command was handled.
    int rc = SwipeHidDevice::onSetFeature(report);
    bool unplugNow;
    {
        std::lock_guard<std::mutex> g(lock_);
        unplugNow = unplugSets_ > 0 && --unplugSets_ == 0;
    }
    if (unplugNow) unplug();
    return rc;
}

Bytes answerData(unsigned total) {
    Bytes d(total);
    // Byte i is i*5+1 truncated to 8 bits (1, 6, 11, ...), so chunks at different offsets carry
    // distinct data that can be checked.
    for (unsigned i = 0; i < total; ++i) d[i] = static_cast<uint8_t>(i * 5 + 1);
    return d;
}

Bytes answerChunk(unsigned offset, unsigned total, unsigned n, unsigned result) {
    // The length byte 6+n counts the offset, result and total (two big-endian bytes each) plus n
    // data bytes. It is masked to 8 bits, so any n above 249 wraps.
    Bytes c{0x0A,
            static_cast<uint8_t>((6 + n) & 0xFF),
            static_cast<uint8_t>(offset >> 8),
            static_cast<uint8_t>(offset),
            static_cast<uint8_t>(result >> 8),
            static_cast<uint8_t>(result),
            static_cast<uint8_t>(total >> 8),
            static_cast<uint8_t>(total)};
    // The data is built from zero and sliced at offset, so a chunk at offset 4 with n=3 carries
    // bytes 21, 26, 31.
    Bytes all = answerData(offset + n);
    c.insert(c.end(), all.begin() + offset, all.end());
    return c;
}

struct RecorderCallbacks {
    static void finish(Recorder* r, const std::string& channel, const std::string& text) {
        r->add(channel, text);
        // A late callback is counted only after add, so every callback in afterClose also appears
        // in the items.
        if (r->closed.load()) ++r->afterClose;
    }
    static void card(unsigned long, void* o, const char* t) {
        finish(static_cast<Recorder*>(o), "card", t);
    }
    static void state(unsigned long, void* o, long s) {
        auto* r = static_cast<Recorder*>(o);
        {
            std::lock_guard<std::mutex> g(r->m_);
            size_t data = 0;
            // Counts the card and notif items recorded before this state item is added, under the
            // same lock add takes.
            for (const auto& i : r->items_) data += i.channel == "card" || i.channel == "notif";
            r->dataBeforeState_.push_back(data);
        }
        finish(r, "state", std::to_string(s));
    }
    static void notif(unsigned long, void* o, unsigned int id, const char* hex) {
        finish(static_cast<Recorder*>(o), "notif", std::to_string(id) + ":" + hex);
    }
    static void response(unsigned long, void* o, const char* t) {
        finish(static_cast<Recorder*>(o), "response", t);
    }
    static void error(unsigned long, void* o, const char* t) {
        finish(static_cast<Recorder*>(o), "error", t);
    }
};

void Recorder::attach(unsigned long h) {
    OnDataReceivedEx(h, &RecorderCallbacks::card, this);
    OnDeviceConnectionStateChangedEx(h, &RecorderCallbacks::state, this);
    OnNotificationDataEx(h, &RecorderCallbacks::notif, this);
    OnDeviceResponseEx(h, &RecorderCallbacks::response, this);
    OnErrorEx(h, &RecorderCallbacks::error, this);
}

void Recorder::add(const std::string& channel, const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    items_.push_back({channel, text});
    cv_.notify_all();
}

std::vector<std::string> Recorder::of(const std::string& channel) const {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::string> out;
    for (const auto& i : items_)
        if (i.channel == channel) out.push_back(i.text);
    return out;
}

size_t Recorder::count(const std::string& channel) const {
    return of(channel).size();
}

bool Recorder::waitFor(const std::string& channel, size_t n, std::chrono::milliseconds t) const {
    std::unique_lock<std::mutex> g(m_);
    // The predicate recounts every item on each wakeup; add's notify_all wakes all waiters.
    return cv_.wait_for(g, t, [&] {
        size_t c = 0;
        for (const auto& i : items_) c += i.channel == channel;
        return c >= n;
    });
}

std::vector<Recorder::Item> Recorder::items() const {
    std::lock_guard<std::mutex> g(m_);
    return items_;
}

void Recorder::clear() {
    std::lock_guard<std::mutex> g(m_);
    items_.clear();
    dataBeforeState_.clear();
}

std::vector<size_t> Recorder::dataBeforeState() const {
    std::lock_guard<std::mutex> g(m_);
    return dataBeforeState_;
}

bool finishesWithin(std::function<void()> f, std::chrono::milliseconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> fut = done->get_future();
    // The thread holds a shared_ptr to the promise, so a late f can still set it after this
    // function has returned.
    std::thread([f = std::move(f), done] {
        f();
        done->set_value();
    }).detach();
    return fut.wait_for(limit) == std::future_status::ready;
}

}  // namespace strixfaults
