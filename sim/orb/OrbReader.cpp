/*
 * Simulates the reader's side of the message schema: receive parses each incoming message, logs
 * it, and for a command calls either a handler registered with onCommand or the built-in answer.
 * answer runs a small transaction state machine (Idle, WaitingForCard, AwaitingAuthorization) and
 * serves a configuration store keyed by function and tag path and a file store keyed by file
 * identifier. Replies and follow-up notifications go out through the emitter from setEmitter, with
 * delays accumulated so steps leave in order. One mutex guards all state; the emitter and handlers
 * are called outside it so they may call back into the reader.
 */
#include "sim/orb/OrbReader.h"

namespace sim::orb {

namespace {

// Packs decimal digits two per byte, least significant digits into the last byte; digits beyond
// 2*bytes are dropped. Example: bcd(1234, 3): i=2 takes 4 and 3 giving 0x34, i=1 takes 2 and 1
// giving 0x12, i=0 gives 0x00, so 00 12 34.
Bytes bcd(std::uint64_t value, std::size_t bytes) {
    Bytes out(bytes, 0);
    for (std::size_t i = bytes; i-- > 0;) {
        std::uint8_t lo = value % 10;
        value /= 10;
        std::uint8_t hi = value % 10;
        value /= 10;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

std::uint64_t fromBcd(const Bytes& b) {
    std::uint64_t v = 0;
    // Each byte adds two decimal digits, high nibble first; a nibble above 9 is reduced mod 10
    // instead of rejected. Example: 00 12 34 gives 1234.
    for (std::uint8_t x : b) v = v * 100 + ((x >> 4) % 10) * 10 + (x & 0x0F) % 10;
    return v;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A two-byte length, then the record.
Bytes withLength(const Bytes& record) {
    // The length is big-endian: a 300-byte record is led by 01 2C.
    Bytes out{static_cast<std::uint8_t>(record.size() >> 8),
              static_cast<std::uint8_t>(record.size() & 0xFF)};
    out.insert(out.end(), record.begin(), record.end());
    return out;
}

Bytes textBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

}  // namespace

ConfigKey hardwareConfigKey() {
    return ConfigKey{0x02, {0xE2, 0xE1, 0xE1, 0xE1, 0xC4}};
}

// Follows a chain of single-element TLVs inward, appending each tag to path (outermost first),
// until a tag without bit 0x20 set, whose value is the leaf. Example: E2 03 C4 01 05 gives path
// {E2, C4} and leaf {05}. Fails on more or fewer than one element at any level, or when 16 levels
// pass without a leaf. path is appended to, not cleared, so callers pass an empty one.
bool readTagString(const Bytes& data, std::vector<std::uint8_t>& path, Bytes& leafValue) {
    Bytes current = data;
    for (int depth = 0; depth < 16; ++depth) {
        auto elements = parseElements(current, false);
        if (elements.size() != 1 || elements[0].tag > 0xFF) return false;
        const std::uint8_t tag = static_cast<std::uint8_t>(elements[0].tag);
        path.push_back(tag);
        if (!(tag & 0x20)) {
            leafValue = elements[0].value;
            return true;
        }
        current = elements[0].value;
    }
    return false;
}

Bytes tagString(const std::vector<std::uint8_t>& path, const Bytes& leafValue) {
    Bytes value = leafValue;
    // Wraps from the innermost tag outward, so tagString({E2, C4}, {05}) rebuilds E2 03 C4 01 05,
    // the inverse of readTagString.
    for (std::size_t i = path.size(); i-- > 0;) value = tlv(path[i], value);
    return value;
}

OrbReader::OrbReader() {
    // Seeds the hardware record so a configuration read of that key succeeds without any setup.
    config_[hardwareConfigKey()] = hardwareRecord(2, true, true, true, true, true);
}

void OrbReader::setEmitter(Emit emit) {
    std::lock_guard<std::mutex> g(lock_);
    emit_ = std::move(emit);
}

void OrbReader::emit(Bytes message, Millis delay) {
    // The emitter is copied under the lock and called outside it, so an emitter that calls back
    // into the reader cannot deadlock; with no emitter set, the message is dropped.
    Emit e;
    {
        std::lock_guard<std::mutex> g(lock_);
        e = emit_;
    }
    if (e) e(std::move(message), delay);
}

void OrbReader::onCommand(std::uint16_t id, CommandHandler handler) {
    std::lock_guard<std::mutex> g(lock_);
    // Passing an empty handler removes the override and the built-in answer takes over again.
    if (handler)
        handlers_[id] = std::move(handler);
    else
        handlers_.erase(id);
}

void OrbReader::setContainerStatus(bool container) {
    std::lock_guard<std::mutex> g(lock_);
    container_ = container;
}

void OrbReader::setNotificationPriority(std::optional<std::uint8_t> priority) {
    std::lock_guard<std::mutex> g(lock_);
    priority_ = priority;
}

void OrbReader::setStepDelay(Millis step) {
    std::lock_guard<std::mutex> g(lock_);
    step_ = step;
}

void OrbReader::setCard(Card card) {
    std::lock_guard<std::mutex> g(lock_);
    card_ = std::move(card);
}

void OrbReader::setPresentation(Presentation p) {
    std::lock_guard<std::mutex> g(lock_);
    presentation_ = p;
}

void OrbReader::setOutcome(Outcome o) {
    std::lock_guard<std::mutex> g(lock_);
    outcome_ = o;
}

void OrbReader::setConfigItem(const ConfigKey& key, Bytes value) {
    std::lock_guard<std::mutex> g(lock_);
    config_[key] = std::move(value);
}

std::optional<Bytes> OrbReader::configItem(const ConfigKey& key) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = config_.find(key);
    if (it == config_.end()) return std::nullopt;
    return it->second;
}

void OrbReader::setHardwareConfig(Bytes record) {
    setConfigItem(hardwareConfigKey(), std::move(record));
}

void OrbReader::setFile(std::uint32_t fileId, Bytes contents) {
    std::lock_guard<std::mutex> g(lock_);
    files_[fileId] = std::move(contents);
}

// Callers must already hold lock_: the notification counter is advanced here without locking, so
// each message gets the next number.
Bytes OrbReader::notification(std::uint16_t coreId, std::uint32_t code, const Params& params) {
    return buildNotification(coreId, notificationNumber_++, code, params, priority_);
}

void OrbReader::notify(std::uint16_t coreId, std::uint32_t code, Params params, Millis delay) {
    Bytes m;
    {
        std::lock_guard<std::mutex> g(lock_);
        m = notification(coreId, code, params);
    }
    emit(std::move(m), delay);
}

void OrbReader::sendFile(std::uint16_t commandId, std::uint32_t fileId, Bytes contents,
                         Millis delay, bool readerMark) {
    // Sent with message number 0 and without taking the lock, since no reader state is read.
    emit(buildFile(commandId, fileId, contents, 0, readerMark), delay);
}

void OrbReader::sendRaw(Bytes message, Millis delay) {
    emit(std::move(message), delay);
}

void OrbReader::play(const std::vector<Step>& script) {
    // Delays add up: steps with delays 10 and 5 are emitted at 10 and 15.
    Millis at{0};
    for (auto& s : script) {
        at += s.delay;
        emit(s.message, at);
    }
}

std::vector<Message> OrbReader::received() const {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
}

bool OrbReader::waitForCommand(std::uint16_t id, std::size_t count, Millis timeout) const {
    std::unique_lock<std::mutex> g(lock_);
    // Counts matching commands over the whole log, so commands received before the call count too;
    // receive wakes this wait after each logged message.
    return changed_.wait_for(g, timeout, [&] {
        std::size_t n = 0;
        for (auto& m : received_) n += m.kind == Kind::Command && m.id == id;
        return n >= count;
    });
}

bool OrbReader::transactionRunning() const {
    std::lock_guard<std::mutex> g(lock_);
    return state_ != State::Idle;
}

void OrbReader::receive(const Bytes& bytes) {
    // Every parsed message is logged, whatever its kind, before any reply is built.
    auto m = parseMessage(bytes);
    if (!m) return;  // not a message of this schema: a real reader ignores it too
    CommandHandler handler;
    {
        std::lock_guard<std::mutex> g(lock_);
        received_.push_back(*m);
        auto it = handlers_.find(m->id);
        if (m->kind == Kind::Command && it != handlers_.end()) handler = it->second;
    }
    // Notified after the lock is released so a woken waiter does not block on it at once.
    changed_.notify_all();
    if (m->kind != Kind::Command) return;

    std::optional<Reply> reply;
    std::vector<Step> after;
    bool container;
    // A registered handler takes precedence over the built-in answer; it gets no follow-up steps,
    // and returning none sends no response at all.
    if (handler) {
        reply = handler(*m);  // outside the lock: a handler may call back into the reader
        std::lock_guard<std::mutex> g(lock_);
        container = container_;
    } else {
        std::lock_guard<std::mutex> g(lock_);
        reply = answer(*m, after);
        container = container_;
    }
    if (!reply) return;
    // A reply's own containerStatus overrides the reader-wide setting for this response only.
    emit(buildResponse(m->id, m->number, reply->status, reply->params,
                       reply->containerStatus.value_or(container)),
         reply->delay);
    // Follow-up steps are timed after the response: with a reply delay of 20 and steps of 10 and
    // 10, they leave at 30 and 40.
    Millis at = reply->delay;
    for (auto& s : after) {
        at += s.delay;
        emit(std::move(s.message), at);
    }
}

// Runs with lock_ held, so everything it calls may use the reader's state and the notification
// counter directly.
Reply OrbReader::answer(const Message& command, std::vector<Step>& after) {
    Reply r;
    switch (command.id) {
        case 0x1001:
            // A second start while a transaction is in progress, including one still waiting for a
            // card, is answered busy.
            if (state_ != State::Idle)
                r.status = status::kBusy;
            else
                startTransaction(command, after);
            return r;
        case 0x1004:
            // With parameter 84 this completes an EMV transaction, but only one awaiting
            // authorization; without parameters it acts as a cancel.
            if (command.inner.byTag(0x84)) {
                if (state_ != State::AwaitingAuthorization)
                    r.status = status::kNoData;
                else
                    finishEmv(after);
                return r;
            }
            [[fallthrough]];  // without parameters: cancel
        case 0x1008:
            // Cancelling while idle still succeeds, but queues no notification.
            if (state_ != State::Idle) {
                state_ = State::Idle;
                after.push_back(
                    {Millis(0), notification(core::kTransactionStatus, 0x07030500, {})});
            }
            return r;
        case 0x1010: {
            const Bytes* what = command.inner.byTag(0x81);
            // Needs a one-byte selector of 1 to 3 and a source set by a earlier presentation;
            // source_ is not cleared when a transaction ends, so data stays readable afterwards.
            if (!what || what->size() != 1 || source_ == 0 || (*what)[0] < 1 || (*what)[0] > 3) {
                r.status = status::kNoData;
                return r;
            }
            switch ((*what)[0]) {
                case 1:
                    r.params = cardDataParams(card_, source_);
                    break;
                case 2:
                    r.params[0x84] = arqcData(card_, amount_, cashBack_, type_);
                    break;
                default:
                    r.params[0x84] = batchData(card_, amount_, outcome_);
                    break;
            }
            return r;
        }
        case 0x1F01:
            // Two event notifications, each one step_ after the previous.
            after.push_back({step_, notification(core::kEvents, 0x00010000, {})});
            after.push_back({step_, notification(core::kEvents, 0x00000000, {})});
            return r;
        case 0x1803:
            // These commands are only checked for the presence of their parameters; nothing is
            // stored.
            if (!hasAll(command, {0x81, 0x82})) r.status = status::kBadParameter;
            return r;
        case 0x1804: {
            const Bytes* mode = command.inner.byTag(0x81);
            if (!mode || mode->size() != 1 || !hasAll(command, {0x82, 0x83}))
                r.status = status::kBadParameter;
            return r;
        }
        case 0x1821:
            if (!hasAll(command, {0x81})) r.status = status::kBadParameter;
            return r;
        case 0x1822:
            if (!hasAll(command, {0x81, 0x82, 0x83, 0x84, 0x85, 0x86}))
                r.status = status::kBadParameter;
            return r;
        case 0x1823: {
            const Bytes* image = command.inner.byTag(0x85);
            if (!image || image->empty() || !hasAll(command, {0x81, 0x82, 0x83, 0x84}))
                r.status = status::kBadParameter;
            return r;
        }
        case 0xD101:
            return configuration(command, false);
        case 0xD111:
            return configuration(command, true);
        case 0xD821:
            return file(command, after);
        default:
            r.status = status::kUnknownCommand;
            return r;
    }
}

bool OrbReader::hasAll(const Message& command, std::initializer_list<std::uint8_t> tags) {
    for (std::uint8_t tag : tags)
        if (!command.inner.byTag(tag)) return false;
    return true;
}

Reply OrbReader::configuration(const Message& command, bool write) {
    Reply r;
    const Bytes* function = command.inner.byTag(0x85);
    const Bytes* tags = command.inner.byTag(0x89);
    ConfigKey key;
    Bytes value;
    // The function comes from the last byte of parameter 85, the key path and value from the tag
    // string in parameter 89.
    if (!function || function->empty() || !tags || !readTagString(*tags, key.path, value)) {
        r.status = status::kBadParameter;
        return r;
    }
    key.function = function->back();
    if (write) {
        // A write replaces any earlier value under the same function and path.
        config_[key] = value;
        return r;
    }
    auto it = config_.find(key);
    if (it == config_.end()) {
        r.status = status::kNoData;
        return r;
    }
    // For a read the leaf value sent in the command is ignored; the stored value is returned
    // wrapped in the same tag path.
    r.params[0x89] = tagString(key.path, it->second);
    return r;
}

Reply OrbReader::file(const Message& command, std::vector<Step>& after) {
    Reply r;
    const Bytes* id = command.inner.byTag(0x81);
    if (!id || id->size() != 4) {
        r.status = status::kBadParameter;
        return r;
    }
    // The four bytes are big-endian: 00 00 01 02 gives file 0x102.
    const std::uint32_t fileId =
        static_cast<std::uint32_t>((*id)[0]) << 24 | (*id)[1] << 16 | (*id)[2] << 8 | (*id)[3];
    auto it = files_.find(fileId);
    if (it == files_.end()) {
        r.status = status::kNoData;
        return r;
    }
    // The response goes first and the file follows one step_ later, carrying the reader mark and
    // this command's identifier.
    after.push_back({step_, buildFile(0xD821, fileId, it->second, 0, true)});
    return r;
}

void OrbReader::startTransaction(const Message& command, std::vector<Step>& after) {
    bool swipe = true, contact = true, contactless = true;
    // Enabled readers come from P82 when it has at least three bytes (bit 0 swipe, bit 1 contact,
    // bit 2 contactless, with byte 1 zero disabling both chip readers), else from container A3,
    // else all are on. Example: P82 = 03 00 .. leaves only swipe.
    if (const Bytes* p82 = command.inner.byTag(0x82); p82 && p82->size() >= 3) {
        std::uint8_t reader = (*p82)[0];
        bool emv = (*p82)[1] != 0;  // mode 0: magnetic stripe only
        swipe = reader & 0x01;
        contact = emv && (reader & 0x02);
        contactless = emv && (reader & 0x04);
    } else if (const Bytes* a3 = command.inner.byTag(0xA3)) {
        auto readers = parseElements(*a3, false);
        auto on = [&](std::uint32_t tag) {
            const Bytes* v = findElement(readers, tag);
            return v && !v->empty() && (*v)[0] != 0;
        };
        swipe = on(0x81);
        contact = on(0x82);
        contactless = on(0x83);
    }
    // Amounts and type are reset for each transaction, so ones missing from P86 read as zero
    // rather than keeping the last transaction's values.
    amount_ = cashBack_ = 0;
    type_ = 0;
    if (const Bytes* p86 = command.inner.byTag(0x86)) {
        auto emv = parseElements(*p86, true);
        if (const Bytes* v = findElement(emv, 0x9F02)) amount_ = fromBcd(*v);
        if (const Bytes* v = findElement(emv, 0x9F03)) cashBack_ = fromBcd(*v);
        if (const Bytes* v = findElement(emv, 0x9C); v && !v->empty()) type_ = (*v)[0];
    }

    Presentation p = presentation_;
    // Auto prefers insert, then tap, then swipe among the enabled readers.
    if (p == Presentation::Auto)
        p = contact       ? Presentation::Insert
            : contactless ? Presentation::Tap
            : swipe       ? Presentation::Swipe
                          : Presentation::None;
    // A forced presentation whose reader is disabled becomes None, as if no card was presented.
    if ((p == Presentation::Insert && !contact) || (p == Presentation::Tap && !contactless) ||
        (p == Presentation::Swipe && !swipe))
        p = Presentation::None;

    switch (p) {
        case Presentation::Swipe:
            source_ = 0x08;
            // A swipe finishes at once: the state stays Idle and only two notifications follow.
            state_ = State::Idle;
            after.push_back({step_, notification(core::kTransaction, 0x08010100, {})});
            after.push_back({step_, notification(core::kTransactionStatus, 0x08040000, {})});
            return;
        case Presentation::Insert:
        case Presentation::Tap: {
            source_ = p == Presentation::Insert ? 0x10 : 0x20;
            // The source goes into the top byte of each code, the Source field of the notification
            // code.
            std::uint32_t s = static_cast<std::uint32_t>(source_) << 24;
            // Chip and contactless stop after the ARQC notification until 1004 with parameter 84
            // or a cancel arrives.
            state_ = State::AwaitingAuthorization;
            after.push_back(
                {step_, notification(core::kTransaction,
                                     p == Presentation::Insert ? 0x10010200 : 0x20010400, {})});
            after.push_back({step_, notification(core::kTransaction, s | 0x080201, {})});
            after.push_back(
                {step_, notification(core::kTransaction, s | 0x080202,
                                     {{0x84, arqcData(card_, amount_, cashBack_, type_)}})});
            return;
        }
        default:
            // source_ keeps its previous value here, so 1010 may still read the last card's data.
            state_ = State::WaitingForCard;  // nobody presents a card: waits for a cancel
            return;
    }
}

void OrbReader::finishEmv(std::vector<Step>& after) {
    // Returns to Idle and emits four notifications one step_ apart; the third depends on outcome_.
    std::uint32_t s = static_cast<std::uint32_t>(source_) << 24;
    state_ = State::Idle;
    after.push_back({step_, notification(core::kTransaction, s | 0x080301, {})});
    after.push_back({step_, notification(core::kTransaction, s | 0x080302,
                                         {{0x84, batchData(card_, amount_, outcome_)}})});
    after.push_back(
        {step_, notification(core::kTransactionStatus,
                             s | (outcome_ == Outcome::Approved ? 0x020200 : 0x020300), {})});
    after.push_back({step_, notification(core::kTransactionStatus, s | 0x040000, {})});
}

Bytes OrbReader::hardwareRecord(std::uint8_t version, bool msr, bool chip, bool contactless,
                                bool barCode, bool lcd) {
    // Version, system core (5 fields), readers, power, communication, user interface; each
    // group led by its length.
    Bytes record{version, 5, 1, 1, 1, 1, 1};
    // Version 1 lists three readers; any other version adds a fourth, the bar code reader.
    if (version == 1) {
        record.insert(record.end(), {3, msr, chip, contactless});
    } else {
        record.insert(record.end(), {4, msr, chip, contactless, barCode});
    }
    record.insert(record.end(), {2, 0, 1});               // power: battery, PMIC
    record.insert(record.end(), {5, 1, 1, 1, 0, 0});      // USB, RS232, Ethernet, Wifi, BLE
    record.insert(record.end(), {5, lcd, lcd, 1, 1, 1});  // LCD, touch, LED, buzzer, button
    return record;
}

Bytes OrbReader::signatureFile(const Bytes& signature) {
    Bytes points;
    // Each signature byte becomes a two-byte point 00 b, so {05, 07} gives 00 05 00 07, wrapped as
    // CE 06 82 04 00 05 00 07.
    for (std::uint8_t b : signature) points.insert(points.end(), {0x00, b});
    Bytes contents{0x53, 0x49, 0x47, 0x01, 0x00, 0x00, 0x00, 0x00};  // header: "SIG", version
    const Bytes capture = tlv(0xCE, tlv(0x82, points));
    contents.insert(contents.end(), capture.begin(), capture.end());
    return contents;
}

Params OrbReader::cardDataParams(const Card& card, std::uint8_t source) {
    Bytes tracks;
    const std::string* texts[] = {&card.track1, &card.track2, &card.track3};
    // Each of the three tracks gets an A0 entry whose descriptor is track number, 01 when empty
    // else 00, 00, and length capped at 255.
    for (std::uint8_t t = 1; t <= 3; ++t) {
        const std::string& text = *texts[t - 1];
        Bytes descriptor{t, static_cast<std::uint8_t>(text.empty() ? 0x01 : 0x00), 0x00,
                         static_cast<std::uint8_t>(text.size() > 0xFF ? 0xFF : text.size())};
        Bytes entry = tlv(0xA0, concat({tlv(0x81, descriptor), tlv(0x84, textBytes(text))}));
        tracks.insert(tracks.end(), entry.begin(), entry.end());
    }
    Params p;
    p[0x81] = {0x00, source, 0x01};
    // The A4 parameter holds a complete A4 element, tag and length included, around the track
    // entries.
    p[0xA4] = tlv(0xA4, tracks);
    return p;
}

Bytes OrbReader::arqcData(const Card& card, std::uint64_t amount, std::uint64_t cashBack,
                          std::uint8_t type) {
    // Amount and cash back are written as 6-byte BCD, twelve digits, so larger values lose their
    // leading digits; the card's cryptogram goes into 9F26.
    Bytes record = concat({tlv(0x9F02, bcd(amount, 6)), tlv(0x9F03, bcd(cashBack, 6)),
                           tlv(0x9C, {type}), tlv(0x5F2A, {0x08, 0x40}), tlv(0x9F1A, {0x08, 0x40}),
                           tlv(0x84, {0xA0, 0, 0, 0, 0x03, 0x10, 0x10}), tlv(0x82, {0x19, 0x80}),
                           tlv(0x95, {0, 0, 0, 0, 0}), tlv(0x9F36, {0x00, 0x01}),
                           tlv(0x9F37, {0x12, 0x34, 0x56, 0x78}), tlv(0x9F26, card.cryptogram),
                           tlv(0x9F27, {0x80})});
    return withLength(tlv(0x70, record));
}

Bytes OrbReader::batchData(const Card& card, std::uint64_t amount, Outcome outcome) {
    bool ok = outcome == Outcome::Approved;
    // 8A carries '00' when approved and '05' otherwise, and 9F27 carries 40 or 00 to match.
    Bytes record =
        concat({tlv(0x9F02, bcd(amount, 6)), tlv(0x5F2A, {0x08, 0x40}),
                tlv(0x8A, ok ? Bytes{'0', '0'} : Bytes{'0', '5'}), tlv(0x9F26, card.cryptogram),
                tlv(0x9F27, {Bytes::value_type(ok ? 0x40 : 0x00)})});
    return withLength(tlv(0x70, record));
}

}  // namespace sim::orb
