/*
 * Simulates a reader's command protocol. Feature reports or serial frames are parsed into plain
 * commands or reassembled extended commands, and each one is logged and answered. The answer waits
 * in plain_ or chunks_ until answer() hands it to the host. Plain answers replace any chunked
 * answer. Extended answers are split into headed chunks, preceded by a set number of busy answers,
 * and stepped through with command 0x4A. A transaction start queues timed notifications for a
 * worker thread, and swipes build card reports; both reach the host only through the Listener
 * callbacks, which are invoked with no lock of this object held.
 */
#include "SwipeReaderCore.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace sim::swipe {

namespace {

// Writes the tag bytes, a length and the value. Lengths below 128 take one byte; from 128 the
// length byte is preceded by 0x81, so the 176-byte modulus in runExtended is written as 81 B0.
void appendTlv(Bytes& out, std::initializer_list<uint8_t> tag, const Bytes& value) {
    out.insert(out.end(), tag.begin(), tag.end());
    if (value.size() >= 128) out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

Bytes ascii(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Gives up to n bytes starting at from, cut short at the end of b and empty when from is past it.
// On the 19-byte start record, slice(record, 16, 2) gives bytes 16 and 17, while slice(record, 18,
// 6) gives only byte 18.
Bytes slice(const Bytes& b, size_t from, size_t n) {
    if (from >= b.size()) return {};
    return Bytes(b.begin() + from, b.begin() + std::min(b.size(), from + n));
}

// True when needle occurs as one contiguous run anywhere in hay.
bool contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

}  // namespace

SwipeReaderCore::SwipeReaderCore(const SwipeModel& model, std::string serial)
    : model_(model), serial_(std::move(serial)) {
    // Fixed values answered by get property (0x00); set property can overwrite them and add
    // others.
    properties_[0x00] = ascii("21042840A01 V1.05");
    properties_[0x03] = ascii(serial_);
    properties_[0x05] = ascii("123");
    // Property 0x36 is 1 only for a model that is both encrypting and routed.
    properties_[0x36] = Bytes{static_cast<uint8_t>(model_.encrypting && model_.routed ? 1 : 0)};
    // A negative level makes the battery queries 0x45 and 0x46 fail.
    if (!model_.battery) battery_ = -1;
    // Started last, after every setting above is in place, because the worker runs from the moment
    // the thread exists.
    thread_ = std::thread(&SwipeReaderCore::worker, this);
}

SwipeReaderCore::~SwipeReaderCore() {
    {
        std::lock_guard<std::mutex> g(qMutex_);
        // Set under qMutex_ so the worker cannot miss it between testing stop_ and waiting. Events
        // still queued are discarded, not run.
        stop_ = true;
    }
    qCv_.notify_all();
    // Joined before any member is destroyed, so no queued lambda that captures this can run on a
    // destroyed object.
    thread_.join();
}

void SwipeReaderCore::setListener(Listener listener) {
    std::lock_guard<std::mutex> g(mutex_);
    listener_ = std::move(listener);
}

void SwipeReaderCore::setBusyPolls(int polls) {
    std::lock_guard<std::mutex> g(mutex_);
    // Negative counts mean no busy answers. The value is read when an extended answer is set, so
    // it applies to later answers only.
    busyPolls_ = std::max(0, polls);
}
void SwipeReaderCore::setNotificationChunkSize(size_t bytes) {
    std::lock_guard<std::mutex> g(mutex_);
    // The lower bound of 1 matters because sendNotification advances by the chunk size and would
    // never finish with 0.
    notifChunk_ = std::clamp<size_t>(bytes, 1, 256);
}
void SwipeReaderCore::setResponseChunkSize(size_t bytes) {
    std::lock_guard<std::mutex> g(mutex_);
    // Capped at 250 so the chunk length byte, 6 + n, reaches at most 256.
    respChunk_ = std::clamp<size_t>(bytes, 1, 250);
}
void SwipeReaderCore::setTransactionPaceMs(int ms) {
    std::lock_guard<std::mutex> g(mutex_);
    // Negative values become 0, which makes all of a transaction's notifications due at once.
    paceMs_ = std::max(0, ms);
}
void SwipeReaderCore::setBattery(int level) {
    std::lock_guard<std::mutex> g(mutex_);
    battery_ = level;
}

void SwipeReaderCore::scriptAnswer(uint8_t code, uint8_t status, const Bytes& data) {
    std::lock_guard<std::mutex> g(mutex_);
    // Replaces any earlier script for the code. execute checks this map before its built-in cases,
    // so even 0x4A can be scripted.
    scripted_[code] = {status, data};
}
void SwipeReaderCore::scriptExtendedAnswer(uint16_t extCode, uint8_t status, const Bytes& data) {
    std::lock_guard<std::mutex> g(mutex_);
    // runExtended checks this map before the model's EMV check. Scripted extended codes therefore
    // answer even on a model without EMV, and always with a plain answer rather than chunks.
    scriptedExtended_[extCode] = {status, data};
}

std::vector<CommandRecord> SwipeReaderCore::commands() const {
    std::lock_guard<std::mutex> g(mutex_);
    // Returns a copy, so the caller can read it while new commands keep being logged.
    return log_;
}
void SwipeReaderCore::clearCommands() {
    std::lock_guard<std::mutex> g(mutex_);
    log_.clear();
}
bool SwipeReaderCore::waitForCommands(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> g(mutex_);
    // execute and runExtended notify this after each log entry; the predicate is rechecked on
    // every wake.
    return logged_.wait_for(g, timeout, [&] { return log_.size() >= n; });
}

void SwipeReaderCore::onFeatureReport(const uint8_t* report, size_t length) {
    std::lock_guard<std::mutex> g(mutex_);
    // A plain command begun in an earlier report is still short of data, so this report is
    // appended as it is instead of being parsed.
    if (longExpected_ > 0) {
        // Continuation of a plain command: the whole report is data, report-ID byte included.
        size_t need = longExpected_ + 2 - longCommand_.size();
        longCommand_.insert(longCommand_.end(), report, report + std::min(need, length));
        if (longCommand_.size() == longExpected_ + 2) {
            Bytes data(longCommand_.begin() + 2, longCommand_.end());
            uint8_t code = longCommand_[0];
            // State is reset before execute so the command sees no pending long command.
            // receiving_ is cleared here because 0x4A returns without calling setPlain.
            longExpected_ = 0;
            longCommand_.clear();
            receiving_ = false;
            execute(code, data);
        }
        return;
    }
    // A report must hold the report ID and at least a command byte.
    if (length < 2) {
        setPlain(kStatusBadParameter);
        return;
    }
    // Byte 0 is the report ID and is skipped.
    parseCommand(report + 1, length - 1, true);
}

void SwipeReaderCore::onSerialCommand(const uint8_t* bytes, size_t length) {
    std::lock_guard<std::mutex> g(mutex_);
    // An empty frame gets a bad-parameter answer.
    if (length < 1) {
        setPlain(kStatusBadParameter);
        return;
    }
    parseCommand(bytes, length, false);
}

void SwipeReaderCore::parseCommand(const uint8_t* p, size_t n, bool hid) {
    while (n > 0) {
        uint8_t code = p[0];
        // A missing length byte counts as 0 and avail never goes below 0, so a report holding only
        // a code runs that code with no data.
        size_t len = n > 1 ? p[1] : 0;
        size_t avail = n > 2 ? n - 2 : 0;
        // Extended commands carry their own offset header and are reassembled by extendedChunk,
        // never through longCommand_.
        if (code == 0x49) {
            extendedChunk(Bytes(p + 2, p + 2 + std::min(len, avail)));
            size_t used = 2 + std::min(len, avail);
            p += used;
            n -= used;
            // Further chunks of the same command follow with their report ID (serial lines
            // carry a long extended command as one frame).
            if (n > 1 && p[0] == 0x01 && p[1] == 0x49) {
                ++p;
                --n;
                continue;
            }
            return;
        }
        // Only feature reports buffer a plain command whose data runs past the report. A serial
        // frame that is too short runs with the data it has.
        if (avail < len && hid) {
            // The code and length bytes are kept as well, which is why onFeatureReport compares
            // against longExpected_ + 2.
            longCommand_.assign(p, p + n);
            longExpected_ = len;
            receiving_ = true;
            return;
        }
        execute(code, Bytes(p + 2, p + 2 + std::min(len, avail)));
        return;
    }
}

// Clearing chunks_ is what makes answer() return plain_ next, and plain answers never pass through
// busy polls. Data is capped at 58 bytes and the length byte matches the cap, so 70 bytes of data
// give {status, 58, first 58 bytes}.
void SwipeReaderCore::setPlain(uint8_t status, const Bytes& data) {
    chunks_.clear();
    busyLeft_ = 0;
    receiving_ = false;
    plain_.assign({status, static_cast<uint8_t>(std::min<size_t>(data.size(), 58))});
    plain_.insert(plain_.end(), data.begin(), data.begin() + std::min<size_t>(data.size(), 58));
}

// Splits data into chunks of respChunk_ bytes, each behind an eight-byte header: status 0x0A, 6 +
// n, then offset, result and total length as big-endian 16-bit values. With 196 bytes and the
// default 52, chunks start at offsets 0, 52, 104 and 156, and the last holds 40 bytes.
void SwipeReaderCore::setExtended(uint16_t result, const Bytes& data) {
    chunks_.clear();
    size_t off = 0;
    // A do-while loop, so empty data still yields one header-only chunk whose length byte is 6.
    do {
        size_t n = std::min(respChunk_, data.size() - off);
        Bytes c{kStatusExtendedChunk,
                static_cast<uint8_t>((6 + n) & 0xFF),  // 256 is written as 0
                static_cast<uint8_t>(off >> 8),
                static_cast<uint8_t>(off),
                static_cast<uint8_t>(result >> 8),
                static_cast<uint8_t>(result),
                static_cast<uint8_t>(data.size() >> 8),
                static_cast<uint8_t>(data.size())};
        c.insert(c.end(), data.begin() + off, data.begin() + off + n);
        chunks_.push_back(std::move(c));
        off += n;
    } while (off < data.size());
    chunkIndex_ = 0;
    // The host sees busyPolls_ busy answers before the first chunk.
    busyLeft_ = busyPolls_;
    lastWasBusy_ = false;
    receiving_ = false;
}

// The order matters. A command still being received answers OK with no data. Next, pending busy
// answers are spent one per call. Then the current chunk is returned, repeated on every read until
// 0x4A moves on. The plain answer is returned only when there are no chunks.
Bytes SwipeReaderCore::answer() {
    std::lock_guard<std::mutex> g(mutex_);
    if (receiving_) return Bytes{kStatusOk, 0};
    if (busyLeft_ > 0) {
        --busyLeft_;
        lastWasBusy_ = true;
        return Bytes{kStatusBusy, 0};
    }
    if (!chunks_.empty()) {
        lastWasBusy_ = false;
        return chunks_[chunkIndex_];
    }
    return plain_;
}

void SwipeReaderCore::extendedChunk(const Bytes& c) {
    // A chunk shorter than the six-byte header (offset, code and total, each big-endian) aborts
    // any command in progress.
    if (c.size() < 6) {
        extPending_ = false;
        setPlain(kStatusBadParameter);
        return;
    }
    uint16_t off = static_cast<uint16_t>(c[0] << 8 | c[1]);
    uint16_t code = static_cast<uint16_t>(c[2] << 8 | c[3]);
    uint16_t total = static_cast<uint16_t>(c[4] << 8 | c[5]);
    // Offset 0 always starts a new command and discards one left unfinished.
    if (off == 0) {
        extData_.clear();
        extCode_ = code;
        extTotal_ = total;
    } else if (!extPending_ || code != extCode_ || total != extTotal_ || off != extData_.size()) {
        extPending_ = false;
        setPlain(kStatusBadParameter);
        return;
    }
    extData_.insert(extData_.end(), c.begin() + 6, c.end());
    // Surplus data in the last chunk is cut to the total. A total of 0 runs the command on its
    // first chunk.
    if (extData_.size() >= extTotal_) {
        extPending_ = false;
        extData_.resize(extTotal_);
        runExtended(extCode_, extData_);
    } else {
        extPending_ = true;
        // receiving_ makes answer() return OK with no data until the rest arrives.
        receiving_ = true;
    }
}

void SwipeReaderCore::execute(uint8_t code, const Bytes& data) {
    // Logged before any handling, so scripted, refused and unknown commands all appear in the log.
    log_.push_back(CommandRecord{code, data, false, 0});
    logged_.notify_all();
    auto scripted = scripted_.find(code);
    if (scripted != scripted_.end())
        return setPlain(scripted->second.first, scripted->second.second);
    switch (code) {
        case 0x00:  // get property
            if (data.empty()) return setPlain(kStatusBadParameter);
            // Unknown property IDs fail. 0x4D reads back the last LED setting once one has been
            // set.
            if (properties_.count(data[0])) return setPlain(kStatusOk, properties_[data[0]]);
            return setPlain(kStatusFailed);
        case 0x01:  // set property
            if (data.empty()) return setPlain(kStatusBadParameter);
            // data[0] is the property ID and the rest, possibly empty, is the value.
            properties_[data[0]] = Bytes(data.begin() + 1, data.end());
            return setPlain(kStatusOk);
        case 0x02:  // reset
            // Reset ends a transaction but leaves properties and already scheduled notifications
            // as they are.
            inTransaction_ = false;
            return setPlain(kStatusOk);
        case 0x15:  // magnetic-stripe encryption level
            return setPlain(kStatusOk, Bytes{static_cast<uint8_t>(model_.encrypting ? 3 : 0)});
        case 0x45:  // battery level
            if (battery_ < 0) return setPlain(kStatusFailed);
            return setPlain(kStatusOk, Bytes{static_cast<uint8_t>(battery_)});
        case 0x46:  // wireless-link requests
            // Only this exact four-byte request reports the battery; every other wireless-link
            // request is acknowledged with no data.
            if (data == Bytes{0x01, 0x00, 0x00, 0x05}) {
                if (battery_ < 0) return setPlain(kStatusFailed);
                return setPlain(kStatusOk, Bytes{0x01, 0x01, 0x00, static_cast<uint8_t>(battery_)});
            }
            return setPlain(kStatusOk);
        case 0x48:  // start-up handshake
            return setPlain(kStatusOk);
        case 0x4A:  // next part of an extended answer
            // With no chunks there is nothing to step through; setPlain clears them whenever a
            // plain answer is set.
            if (chunks_.empty()) return setPlain(kStatusFailed);
            // After a busy answer, the host's 0x4A counts as a retry, so the index stays and the
            // next read gives the chunk that was due. Otherwise the index moves on, stopping at
            // the last chunk.
            if (lastWasBusy_) {
                lastWasBusy_ = false;
            } else if (chunkIndex_ + 1 < chunks_.size()) {
                ++chunkIndex_;
            }
            // Returns without setPlain so the chunked answer stays current.
            return;
        case 0x4D:  // LED
            // The data must be exactly two bytes with 0x01 first.
            if (data.size() != 2 || data[0] != 0x01) return setPlain(kStatusBadParameter);
            properties_[0x4D] = Bytes{data[1]};
            return setPlain(kStatusOk);
        default:
            return setPlain(kStatusFailed);
    }
}

void SwipeReaderCore::runExtended(uint16_t code, const Bytes& data) {
    // Logged as code 0x49 with the reassembled data and its extended code.
    log_.push_back(CommandRecord{0x49, data, true, code});
    logged_.notify_all();
    auto scripted = scriptedExtended_.find(code);
    if (scripted != scriptedExtended_.end())
        return setPlain(scripted->second.first, scripted->second.second);
    // A model without EMV answers every unscripted extended command with result 0x0002 and no
    // data.
    if (!model_.emv) return setExtended(0x0002, {});
    switch (code) {
        case 0x0300:  // start transaction
            // The start record must be exactly 19 bytes because transactionScript and the 0x0303
            // result read fixed offsets out of it.
            if (data.size() != 19) return setExtended(0x0001, {});
            if (inTransaction_) return setExtended(0x0003, {});
            inTransaction_ = true;
            txRecord_ = data;
            // The notifications are only queued here. They reach the listener later from the
            // worker thread, after this answer has been set.
            transactionScript(data);
            return setExtended(0x0000, {});
        case 0x0302:  // user selection result
            return setExtended(inTransaction_ ? 0x0000 : 0x0003, {});
        case 0x0303: {  // acquirer response
            if (!inTransaction_) return setExtended(0x0003, {});
            // Approval depends on finding the bytes 8A 02 '0' '0' anywhere in the host's data; any
            // other content declines.
            bool approved = contains(data, Bytes{0x8A, 0x02, '0', '0'});
            // The result: a leading byte (0: the transaction ended), then its TLV.
            Bytes result{0x00};
            appendTlv(result, {0xDF, 0xDF, 0x1A}, Bytes{static_cast<uint8_t>(approved ? 0 : 1)});
            // Copies bytes 3 to 8 of the stored start record.
            appendTlv(result, {0x9F, 0x02}, slice(txRecord_, 3, 6));
            appendTlv(result, {0x8A}, approved ? ascii("00") : ascii("05"));
            appendTlv(result, {0x9F, 0x27}, Bytes{static_cast<uint8_t>(approved ? 0x40 : 0x00)});
            // The transaction ends now, before its final notifications go out paceMs_ later, so a
            // new start is accepted in between.
            inTransaction_ = false;
            const Bytes status{0x03, 0x00, static_cast<uint8_t>(approved ? 0x13 : 0x14), 0x00,
                               0x00};  // approved or declined
            // status and result are captured by value because they must outlive this call.
            schedule(paceMs_, [this, status, result] {
                sendNotification(0x0300, status);
                sendNotification(0x0304, result);
            });
            return setExtended(0x0000, {});
        }
        case 0x0304:  // cancel
            // Cancelling outside a transaction still answers 0x0000 but sends no notifications.
            if (inTransaction_) {
                inTransaction_ = false;
                Bytes result{0x00};
                appendTlv(result, {0xDF, 0xDF, 0x1A}, Bytes{0x02});
                schedule(paceMs_, [this, result] {
                    sendNotification(0x0300, Bytes{0x03, 0x00, 0x15, 0x00, 0x00});  // cancelled
                    sendNotification(0x0304, result);
                });
            }
            return setExtended(0x0000, {});
        case 0x0330:  // NFC pass-through: 17 reserved bytes, the flag byte, the tag command
            return setExtended(data.size() >= 18 ? 0x0000 : 0x0001, {});
        case 0x0305:
        case 0x0307:
        case 0x0309:
        case 0x030C:
        case 0x030E:
            // Stored under property 0x80 combined with the low nibble (0x030C becomes 0x8C), so
            // get property can read it back. 0x0306 and 0x0308 do not return these stored values.
            properties_[static_cast<uint8_t>(0x80 | (code & 0x0F))] = data;
            return setExtended(0x0000, {});
        case 0x0306:
        case 0x0308: {
            Bytes cfg;
            appendTlv(cfg, {0x9F, 0x1A}, Bytes{0x08, 0x40});
            appendTlv(cfg, {0x9F, 0x35}, Bytes{0x22});
            appendTlv(cfg, {0x9F, 0x33}, Bytes{0xE0, 0xF8, 0xC8});
            appendTlv(cfg, {0x9F, 0x40}, Bytes{0x60, 0x00, 0xF0, 0xA0, 0x01});
            // substr gives the whole serial when it is shorter than eight characters.
            appendTlv(cfg, {0x9F, 0x1E}, ascii(serial_.substr(0, 8)));
            return setExtended(0x0000, cfg);
        }
        case 0x030A: {  // a CA public key: long enough to need several chunks
            Bytes key;
            appendTlv(key, {0x9F, 0x06}, Bytes{0xA0, 0x00, 0x00, 0x00, 0x03});
            appendTlv(key, {0x9F, 0x22}, Bytes{0x92});
            // Each byte is i * 7 + 3 modulo 256. The whole key comes to 8 + 4 + 180 + 4 = 196
            // bytes, which is four chunks at the default chunk size.
            Bytes modulus(176);
            for (size_t i = 0; i < modulus.size(); ++i)
                modulus[i] = static_cast<uint8_t>(i * 7 + 3);
            appendTlv(key, {0xDF, 0x02}, modulus);
            appendTlv(key, {0xDF, 0x04}, Bytes{0x03});
            return setExtended(0x0000, key);
        }
        case 0x030B:
            // A fixed text answer, split into chunks like any other extended answer.
            return setExtended(
                0x0000, ascii("EMV L2 contact kernel 4.3i build 0117; checksum 9A41C6D2E07F1B35; "
                              "configuration 0x22 terminal type 22"));
        case 0x030D: {
            // The current UTC time: month 1 to 12, day, hour, minute, second, weekday with 0 for
            // Sunday, then the year counted from 2008 (tm_year itself counts from 1900).
            std::time_t t = std::time(nullptr);
            std::tm tm{};
            gmtime_r(&t, &tm);
            return setExtended(
                0x0000, Bytes{static_cast<uint8_t>(tm.tm_mon + 1), static_cast<uint8_t>(tm.tm_mday),
                              static_cast<uint8_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min),
                              static_cast<uint8_t>(tm.tm_sec), static_cast<uint8_t>(tm.tm_wday),
                              static_cast<uint8_t>(tm.tm_year + 1900 - 2008)});
        }
        default:
            return setExtended(0x0002, {});
    }
}

void SwipeReaderCore::transactionScript(const Bytes& record) {
    int t = 0;
    // Each call queues the next notification paceMs_ later than the previous one. With the default
    // 20 ms they fall due at 20, 40, 60, 80 and 100 ms; with pace 0 all are due at once and leave
    // in the order added.
    auto at = [&](Bytes d, uint16_t id) {
        t += paceMs_;
        schedule(t, [this, id, d] { sendNotification(id, d); });
    };
    // Transaction-status notifications are five bytes: the event, a reserved byte, the
    // progress code and two reserved bytes.
    at(Bytes{0x03, 0x00, 0x01, 0x00, 0x00}, 0x0300);  // in progress: waiting for a card
    at(ascii("INSERT, SWIPE OR TAP CARD"), 0x0301);
    at(Bytes{0x01, 0x00, 0x00, 0x00, 0x00}, 0x0300);  // card inserted
    at(Bytes{0x03, 0x00, 0x02, 0x00, 0x00}, 0x0300);  // in progress: card read, processing
    Bytes arqc;
    // The first four tags copy bytes 3 to 8, 10 to 15, 16 to 17 and 9 of the start record; the
    // remaining tags are fixed, with the reader serial last.
    appendTlv(arqc, {0x9F, 0x02}, slice(record, 3, 6));
    appendTlv(arqc, {0x9F, 0x03}, slice(record, 10, 6));
    appendTlv(arqc, {0x5F, 0x2A}, slice(record, 16, 2));
    appendTlv(arqc, {0x9C}, slice(record, 9, 1));
    appendTlv(arqc, {0x9F, 0x26}, Bytes{0x3C, 0x8E, 0x51, 0x07, 0xA9, 0x12, 0x6D, 0xF0});
    appendTlv(arqc, {0x9F, 0x27}, Bytes{0x80});
    appendTlv(arqc, {0x9F, 0x10}, Bytes{0x06, 0x01, 0x0A, 0x03, 0xA0, 0x00, 0x00});
    appendTlv(arqc, {0x9F, 0x36}, Bytes{0x00, 0x2B});
    appendTlv(arqc, {0x95}, Bytes{0x00, 0x00, 0x00, 0x80, 0x00});
    appendTlv(arqc, {0x9F, 0x37}, Bytes{0x5E, 0x11, 0x9A, 0x04});
    appendTlv(arqc, {0x5A}, ascii("4111********1111"));
    appendTlv(arqc, {0xDF, 0xDF, 0x25}, ascii(serial_));
    at(arqc, 0x0303);
}

void SwipeReaderCore::swipe(const SwipeCard& card) {
    Bytes report;
    Listener l;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // The counter is 1 for the first swipe and varies the KSN, session ID and fluxmark bytes
        // so each report differs.
        ++swipeCounter_;
        SecureFields s;
        s.serial = serial_;
        s.ksn = {0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x00};
        // The low 21 bits of the counter fill the end of the KSN: 5 bits in byte 7 beside 0xE0,
        // then bytes 8 and 9. The first swipe's KSN ends E0 00 01.
        s.ksn[7] = static_cast<uint8_t>(0xE0 | ((swipeCounter_ >> 16) & 0x1F));
        s.ksn[8] = static_cast<uint8_t>(swipeCounter_ >> 8);
        s.ksn[9] = static_cast<uint8_t>(swipeCounter_);
        // Session ID byte i is counter * 31 + i modulo 256.
        for (int i = 0; i < 8; ++i) s.sessionId[i] = static_cast<uint8_t>(swipeCounter_ * 31 + i);
        s.fluxmarkStatus = {0x10, 0x00, 0x25, 0x00};
        for (int i = 0; i < 54; ++i)
            s.fluxmark.push_back(static_cast<uint8_t>(swipeCounter_ + i * 13));
        s.encryptionStatus = 0x0101;
        s.battery = battery_;
        report = buildCardReport(card, model_, s, model_.routed ? 0x01 : 0x00);
        // The listener is copied under the lock and called after release, so a callback may call
        // back into this object without deadlocking on mutex_.
        l = listener_;
    }
    if (l.cardReport) l.cardReport(report);
}

void SwipeReaderCore::notify(uint16_t id, const Bytes& data) {
    // Sends at once on the caller's thread, bypassing the queue and the pace.
    sendNotification(id, data);
}

void SwipeReaderCore::sendNotification(uint16_t id, const Bytes& data) {
    Listener l;
    size_t chunk;
    {
        std::lock_guard<std::mutex> g(mutex_);
        l = listener_;
        chunk = notifChunk_;
    }
    // With no notification callback the message is dropped.
    if (!l.notificationChunk) return;
    size_t off = 0;
    // Offsets count data bytes. 120 bytes at chunk size 55 go out at offsets 0, 55 and 110 with
    // 55, 55 and 10 bytes, each carrying total 120. Empty data still sends one empty chunk.
    do {
        size_t n = std::min(chunk, data.size() - off);
        l.notificationChunk(id, static_cast<uint16_t>(off), static_cast<uint16_t>(data.size()),
                            slice(data, off, n));
        off += n;
    } while (off < data.size());
}

// runExtended calls this with mutex_ held, and it takes only qMutex_. Due times are absolute
// steady_clock points, and the multimap keeps the earliest first.
void SwipeReaderCore::schedule(int delayMs, std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> g(qMutex_);
        queue_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs),
                       std::move(fn));
    }
    // Lets the worker recompute its wait when an event due sooner has been added.
    qCv_.notify_all();
}

void SwipeReaderCore::drain() {
    std::unique_lock<std::mutex> g(qMutex_);
    // running_ covers an event the worker has taken off the queue but not finished, so drain
    // cannot return while that event's chunks are still being delivered. It also returns once the
    // object is stopping.
    qCv_.wait(g, [this] { return stop_ || (queue_.empty() && !running_); });
}

void SwipeReaderCore::worker() {
    std::unique_lock<std::mutex> g(qMutex_);
    while (!stop_) {
        if (queue_.empty()) {
            // Woken by schedule, by the destructor or spuriously; the loop rechecks everything.
            qCv_.wait(g);
            continue;
        }
        auto due = queue_.begin()->first;
        if (std::chrono::steady_clock::now() < due) {
            // A timed wait, since an earlier event may be added meanwhile; the loop then picks the
            // earliest event again.
            qCv_.wait_until(g, due);
            continue;
        }
        auto fn = std::move(queue_.begin()->second);
        queue_.erase(queue_.begin());
        running_ = true;
        // The event runs without qMutex_ because it takes mutex_ in sendNotification, while
        // runExtended holds mutex_ when it takes qMutex_. Holding both here in the opposite order
        // could deadlock.
        g.unlock();
        fn();
        g.lock();
        running_ = false;
        // Wakes drain, which waits for an empty queue with nothing running.
        qCv_.notify_all();
    }
}

}  // namespace sim::swipe
