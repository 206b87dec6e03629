/*
 * Implements the tessera subcommands: listing readers, showing their info and capabilities,
 * monitoring events, reading a swipe, running a transaction, sending raw commands, reading and
 * writing settings, updating firmware, and getting or sending files. Each run function asks
 * c.readers for the selected reader. Commands that wait for events subscribe c.events before
 * opening the reader. The function then talks to the reader through IDevice, its control or its
 * configuration, prints through c.out as text or one JSON document, and returns an Exit or throws
 * a Failure that carries the exit status. Card data passes through the masking of CardMask.h
 * unless --show-pan was given. Message-schema readers read a swipe through a transaction and then
 * ask for the card, and simulated readers are driven through SimLink.
 */
#include "Commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "CardMask.h"
#include "Launch.h"

namespace cli {

using namespace TESSERA;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// A deadline `wait` seconds from now, cut to whole milliseconds: 0.5 gives 500 ms and 0.0004 gives
// 0 ms. Every event wait in this file takes its end from here or from Clock::time_point::max().
Clock::time_point after(double wait) {
    return Clock::now() + std::chrono::milliseconds(static_cast<long long>(wait * 1000));
}

// A duration as typed: "0.5 s", "30 s".
std::string seconds(double value) {
    // Streams the double with default formatting, so 30.0 prints as "30 s" and 0.5 as "0.5 s".
    std::ostringstream text;
    text << value << " s";
    return text.str();
}

// Lower-cases byte by byte through unsigned char, so std::tolower never sees a negative value. The
// text is taken by value, so the caller's string is left as it was.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Hex text given on the command line (blanks allowed between digits).
Bytes hexArgument(const std::string& text, const std::string& what) {
    // Drops every whitespace byte first, so "AA 00 81" and "AA0081" give the same three bytes.
    // Text that is all blanks becomes empty and is refused like bad hex, with the text quoted as
    // it was typed.
    std::string hex;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) hex += c;
    Bytes bytes;
    if (hex.empty() || !fromHex(hex, bytes))
        throw Failure(Exit::Usage, what + " must be hex digits, two per byte: \"" + text + "\"");
    return bytes;
}

// The SDK's own name for the link type, used for both the LINK column and the "connection" field.
std::string connectionText(const ConnectionInfo& info) {
    return CoreAPI::getConnectionTypeString(info.ConnectionType);
}

// The fields shared by list and info output. The family, connection and address come from the live
// connection info, while the model and serial come from the DeviceInfo the caller already read.
json deviceJson(IDevice* device, const DeviceInfo& info) {
    const ConnectionInfo c = device->getConnectionInfo();
    return {{"family", familyName(c.DeviceType)},
            {"connection", connectionText(c)},
            {"address", c.Address},
            {"name", device->getName()},
            {"model", info.Model},
            {"serial", info.Serial}};
}

// The selected reader, opened.
IDevice* openSelected(Context& c) {
    // Selecting and opening are left to c.readers. This helper only fixes their order for the
    // commands that wait for no events, so no subscription is made before the open.
    IDevice* device = c.readers.select();
    c.readers.open(device);
    return device;
}

IDeviceConfiguration* configurationOf(IDevice* device) {
    // A null configuration is turned into an Exit::CannotOpen failure here, so every caller can
    // use the pointer without its own check.
    IDeviceConfiguration* configuration = device->getConfiguration();
    if (configuration == nullptr)
        throw Failure(Exit::CannotOpen, "cannot open the reader \"" +
                                            device->getConnectionInfo().Address +
                                            "\" for its configuration");
    return configuration;
}

// The exit status for the int result of a configuration operation.
Exit configurationExit(int status, const std::string& what) {
    // Never returns anything but Exit::Ok. Each failure status throws, so callers may ignore the
    // result and treat reaching the next line as success.
    switch (status) {
        case STATUS_CODE_SUCCESS:
            return Exit::Ok;
        case STATUS_CODE_TIMEOUT:
            throw Failure(Exit::Timeout, what + ": the reader did not answer in time");
        case STATUS_CODE_UNAVAILABLE:
            throw Failure(Exit::Unsupported, what + ": not offered by this reader");
        case STATUS_CODE_ERROR:
            throw Failure(Exit::Refused, what + ": the reader refused or failed it");
        default: {
            char code[16];
            // Any status with no named case is printed as eight upper-case hex digits, for example
            // 5 becomes "00000005", so the reader's own code reaches the user.
            std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(status));
            throw Failure(Exit::Refused,
                          what + ": the reader refused it (status " + std::string(code) + ")");
        }
    }
}

// A file's contents, read in chunks and refused once it grows past `limit` bytes (so that a
// device such as /dev/zero or a wrong file ends the command at once); `what` names what the
// file should be, for the message.
Bytes readFile(const std::string& path, size_t limit, const std::string& what) {
    // O_CLOEXEC keeps the descriptor out of any child process. A failed open is a usage error,
    // because the path came from the command line.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure(Exit::Usage, "cannot read \"" + path + "\": " + std::strerror(errno));
    Bytes data;
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A read cut short by a signal is simply retried and does not count as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw Failure(Exit::Usage, "cannot read \"" + path + "\": " + std::strerror(error));
        }
        if (n == 0) break;
        // The size is checked before the chunk is appended, so data never holds more than `limit`
        // bytes. With a 64 KiB limit, a 70 KiB file fails on its second chunk, and an endless
        // device fails as soon as its total passes the limit.
        if (data.size() + static_cast<size_t>(n) > limit) {
            ::close(fd);
            throw Failure(Exit::Usage, "\"" + path + "\" is larger than " + what + " can be (" +
                                           std::to_string(limit / 1024) + " KiB at most)");
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    ::close(fd);
    // A zero-length file is refused as well, so callers always get at least one byte.
    if (data.empty()) throw Failure(Exit::Usage, "\"" + path + "\" is empty");
    return data;
}

// Prints one event of a stream: a text line, or a JSON record.
void printEvent(const Context& c, const Event& e) {
    // The text is masked once, in eventText, and both output forms use that same string, so JSON
    // output is never less masked than text output.
    const std::string text = eventText(e, c.options.showPan);
    if (c.out.json()) {
        c.out.record({{"time", clockText(e.at)}, {"event", eventName(e.type)}, {"data", text}});
    } else {
        // The data column is left out for events without data, so such a line ends after the event
        // name.
        c.out.line(clockText(e.at) + "  " + eventName(e.type) + (text.empty() ? "" : "  " + text));
    }
}

// The same record printEvent writes, built as a value so runTransaction can gather the events into
// one document.
json eventJson(const Event& e, bool showPan) {
    return {
        {"time", clockText(e.at)}, {"event", eventName(e.type)}, {"data", eventText(e, showPan)}};
}

std::string expiry(const SwipedCard& card, bool showPan) {
    if (card.month.empty() && card.year.empty()) return "";
    return showPan ? card.month + "/" + card.year : "**/**";
}

std::string holder(const SwipedCard& card, bool showPan) {
    // The first and last names are joined with one space only when both are present. Masking keeps
    // the spaces, so "AB CD" shows as "** **" and only the word lengths remain visible.
    std::string name = card.firstName;
    if (!card.lastName.empty()) name += (name.empty() ? "" : " ") + card.lastName;
    if (showPan || name.empty()) return name;
    for (char& ch : name)
        if (ch != ' ') ch = '*';
    return name;
}

// The card number: the reader's number field, or (when the reader starred it itself) the
// number of a clear track, so that the number is masked here like every other.
std::string cardNumber(const SwipedCard& card) {
    // A number without '*' is used as it is. Otherwise track 2 is tried before track 1. On
    // ";4111111111111111=25..." the leading ';' is skipped, a run of 16 digits follows, and the
    // run ends at '=', so those 16 digits are returned. A run shorter than 12 digits, or one that
    // ends the track or ends at any other byte, is passed over.
    if (card.pan.find('*') == std::string::npos) return card.pan;
    for (const std::string& track : {card.tracks[1], card.tracks[0]}) {
        size_t i = 0;
        while (i < track.size() && !isdigit(static_cast<unsigned char>(track[i]))) ++i;
        size_t j = i;
        while (j < track.size() && isdigit(static_cast<unsigned char>(track[j]))) ++j;
        if (j - i >= 12 && j < track.size() && (track[j] == '=' || track[j] == '^'))
            return track.substr(i, j - i);
    }
    return card.pan;
}

std::string shownNumber(const SwipedCard& card, bool showPan) {
    // With --show-pan the reader's own number field is shown, even when the reader starred it.
    // Without it, the best clear number is found and then masked to its first six and last four
    // digits.
    return showPan ? card.pan : maskPan(cardNumber(card));
}

// A track of a card that is no payment card (a licence: address, birth date, height,
// weight): only its sentinels and separators are shown.
std::string hiddenTrack(const std::string& track) {
    // Every byte except the five separator characters becomes '*', so field positions stay visible
    // while every value is hidden.
    std::string out = track;
    for (char& ch : out)
        if (ch != '%' && ch != ';' && ch != '?' && ch != '^' && ch != '=') ch = '*';
    return out;
}

// The tracks as shown: clear with --show-pan, else the reader's masked tracks (or the clear
// ones when it sends none) masked here: number to its first six and last four digits at most,
// name, expiry, service code and discretionary data hidden. Tracks of cards that
// are no payment cards are hidden whole.
std::vector<std::string> shownTracks(const SwipedCard& card, bool showPan) {
    std::vector<std::string> tracks;
    // Only the encoding "ISO" counts as a payment card. Any other encoding, an empty one included,
    // has its tracks hidden whole rather than masked as text.
    const bool payment = card.encodeType == "ISO";
    for (int i = 0; i < 3; ++i) {
        // With --show-pan the clear track is always used. Otherwise the reader's masked track is
        // preferred, and the clear one is used only when the reader sent no masked track. Either
        // way the text is masked again here.
        const std::string& source =
            showPan || card.maskedTracks[i].empty() ? card.tracks[i] : card.maskedTracks[i];
        tracks.push_back(showPan ? source : payment ? maskText(source) : hiddenTrack(source));
    }
    return tracks;
}

// One builder for every JSON card, in swipe output and inside transaction documents alike.
// trackStatus goes out raw as three numbers, where 0 means that track was read.
json cardJson(const SwipedCard& card, bool show) {
    return {{"event", "card"},
            {"encoding", card.encodeType},
            {"number", shownNumber(card, show)},
            {"name", holder(card, show)},
            {"expiry", expiry(card, show)},
            {"tracks", shownTracks(card, show)},
            {"trackStatus", {card.trackStatus[0], card.trackStatus[1], card.trackStatus[2]}},
            {"ksn", card.ksn}};
}

// The card as text lines (text mode).
void printCardFields(const Context& c, const SwipedCard& card) {
    // The tracks are computed once and indexed below. shownTracks always returns exactly three
    // entries, so indexes 0 to 2 are safe.
    const bool show = c.options.showPan;
    const std::vector<std::string> tracks = shownTracks(card, show);
    std::vector<std::pair<std::string, std::string>> rows = {{"card", card.encodeType},
                                                             {"number", shownNumber(card, show)}};
    if (!holder(card, show).empty()) rows.emplace_back("name", holder(card, show));
    if (!expiry(card, show).empty()) rows.emplace_back("expiry", expiry(card, show));
    for (int i = 0; i < 3; ++i) {
        // A track with text gets a row. An empty track with a nonzero status is shown as "not
        // read". An empty track with status 0 gets no row at all.
        if (!tracks[static_cast<size_t>(i)].empty())
            rows.emplace_back("track " + std::to_string(i + 1), tracks[static_cast<size_t>(i)]);
        else if (card.trackStatus[i] != 0)
            rows.emplace_back("track " + std::to_string(i + 1), "not read");
    }
    if (!card.ksn.empty()) rows.emplace_back("KSN", card.ksn);
    c.out.fields(rows);
}

void printCard(const Context& c, const SwipedCard& card) {
    // In JSON mode the card is the whole document. In text mode it is rows of fields.
    if (c.out.json())
        c.out.document(cardJson(card, c.options.showPan));
    else
        printCardFields(c, card);
}

bool isMessageSchema(IDevice* device) {
    // Reader family ORB is what this file treats as a message-schema reader, both for reading
    // swipes and for checking response status codes.
    return device->getConnectionInfo().DeviceType == ORB;
}

// A message-schema reader keeps the card of its last swipe; command 1010 with P81 = 01 asks
// for it. None when the reader has no card or does not answer.
std::optional<SwipedCard> messageCard(IDevice* device) {
    // The fixed request described above is sent and waited for synchronously.
    static const char* const kCardData = "AA0081040101101084051010810101";
    const IResult r = device->getDeviceControl()->sendSync(IData(std::string(kCardData)));
    Bytes response;
    std::uint32_t status = 0;
    // Any one of these gives no card: a failed send, a reply that is not hex, a reply that is not
    // a message-schema response, or a status whose top byte is 0x80 or above, for example
    // 0x81000000 >> 24 = 0x81.
    if (r.Status != STATUS_CODE_SUCCESS || !fromHex(r.Data.StringValue, response) ||
        !responseStatus(response, status) || (status >> 24) >= 0x80)
        return std::nullopt;
    SwipedCard card = parseMessageCard(response);
    // A response that parses but carries no track still counts as no card.
    if (!card.valid) return std::nullopt;
    return card;
}

// With --sim: tells the simulator that runs the reader at this address; false when no
// simulator runs it.
bool simulate(IDevice* device, const std::string& line) {
    // The command goes to the simulator only when simulation is active and one of its readers sits
    // at this exact address. A real reader is never sent simulator text.
    SimLink& sim = SimLink::instance();
    if (!sim.active() || sim.readerAt(device->getConnectionInfo().Address) == nullptr) return false;
    sim.command(line);
    return true;
}

}  // namespace

// ---- helpers ----

std::string eventText(const Event& event, bool showPan) {
    // Events that carry only bytes are shown as their hex. When both forms are present, the string
    // wins.
    const std::string& text = event.data.StringValue.empty() && !event.data.ByteArray.empty()
                                  ? toHex(event.data.ByteArray)
                                  : event.data.StringValue;
    if (showPan) return text;
    switch (event.type) {
        // Card data that does not parse as a card-data text is masked as plain text. A valid card
        // is cut down to its encoding, its masked number and the numbers of the tracks present,
        // for example "ISO card 411111******1111, track 1, track 2". Track contents never appear
        // here.
        case EVENT_TYPE_CardData: {
            const SwipedCard card = parseSwipedCard(text);
            if (!card.valid) return maskText(text);
            std::string summary = card.encodeType + " card " + shownNumber(card, false);
            for (int i = 0; i < 3; ++i)
                if (!card.tracks[i].empty() || !card.maskedTracks[i].empty())
                    summary += ", track " + std::to_string(i + 1);
            return summary;
        }
        case EVENT_TYPE_ConnectionState:
        case EVENT_TYPE_TransactionStatus:
        case EVENT_TYPE_DisplayMessage:
        case EVENT_TYPE_OperationStatus:
        case EVENT_TYPE_DeviceEvent:
        case EVENT_TYPE_UserEvent:
        case EVENT_TYPE_FeatureStatus:
        case EVENT_TYPE_NFCEvent:
            // These event kinds carry readable text, which is masked as text. Every other kind is
            // taken as hex payload, where maskHex finds card data inside TLV. Text that is not hex
            // is still masked as text.
            return maskText(text);
        default:
            return maskHex(text);
    }
}

int paymentMethods(const std::string& list) {
    // Each name is one bit, and the bits of all given names are OR'ed together.
    static const std::pair<const char*, int> names[] = {
        {"msr", PAYMENT_METHOD_MSR},
        {"contact", PAYMENT_METHOD_CONTACT},
        {"contactless", PAYMENT_METHOD_CONTACTLESS},
        {"manual", PAYMENT_METHOD_MANUAL_ENTRY},
        {"barcode", PAYMENT_METHOD_BARCODE},
        {"nfc", PAYMENT_METHOD_NFC},
    };
    int methods = 0;
    std::istringstream in(list);
    std::string item;
    // Items are split on ',' and compared after lower-casing, so "MSR,Contact" works. A name given
    // twice sets the same bit again. An empty item, as in "msr,,nfc", matches no name and is
    // refused.
    while (std::getline(in, item, ',')) {
        bool known = false;
        for (const auto& n : names) {
            if (lower(item) == n.first) {
                methods |= n.second;
                known = true;
            }
        }
        if (!known)
            throw Failure(Exit::Usage, "unknown payment method \"" + item +
                                           "\" (msr, contact, contactless, manual, barcode, nfc)");
    }
    // An empty list yields no items, so it ends here rather than at the unknown-name check.
    if (methods == 0) throw Failure(Exit::Usage, "no payment method given");
    return methods;
}

bool validAmount(const std::string& text) {
    // Accepts 1 to 10 digits, optionally followed by '.' and one or two digits. "12", "12.5" and
    // "12.50" pass. ".5" (no whole digits), "12." (no decimals), "12.345" and eleven whole digits
    // all fail.
    size_t i = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == 0 || i > 10) return false;
    if (i == text.size()) return true;
    if (text[i] != '.') return false;
    const size_t decimals = text.size() - i - 1;
    if (decimals < 1 || decimals > 2) return false;
    for (++i; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// ---- list, info, caps ----

Exit runList(Context& c) {
    // Each row and each JSON entry uses the device's position in this list as its index.
    const auto& devices = c.readers.list();
    std::vector<std::vector<std::string>> rows = {
        {"#", "FAMILY", "LINK", "ADDRESS", "MODEL", "SERIAL"}};
    json all = json::array();
    for (size_t i = 0; i < devices.size(); ++i) {
        IDevice* device = devices[i];
        const DeviceInfo info = device->getDeviceInfo();
        const ConnectionInfo connection = device->getConnectionInfo();
        rows.push_back({std::to_string(i), familyName(connection.DeviceType),
                        connectionText(connection), connection.Address, info.Model, info.Serial});
        json entry = deviceJson(device, info);
        entry["index"] = i;
        all.push_back(entry);
    }
    // JSON mode always writes the array, even an empty one. Text mode prints the table only when
    // there is at least one reader.
    if (c.out.json()) {
        c.out.document(all);
    } else if (!devices.empty()) {
        c.out.table(rows);
    }
    // No readers means Exit::NoReader in both modes. Only text mode adds the hint, so JSON output
    // stays one clean document.
    if (devices.empty()) {
        if (!c.out.json())
            c.out.note(std::string("tessera: no readers found (") + kNoReaderHint + ")");
        return Exit::NoReader;
    }
    return Exit::Ok;
}

Exit runInfo(Context& c) {
    IDevice* device = openSelected(c);
    // The configuration is fetched before anything is printed, so a reader that cannot give it
    // fails with CannotOpen and no partial output.
    IDeviceConfiguration* configuration = configurationOf(device);
    const DeviceInfo info = device->getDeviceInfo();
    json doc = deviceJson(device, info);
    doc["state"] = stateName(device->getConnectionState());
    std::vector<std::pair<std::string, std::string>> rows = {
        {"name", device->getName()}, {"family", doc["family"]}, {"connection", doc["connection"]},
        {"address", doc["address"]}, {"state", doc["state"]},   {"model", info.Model},
        {"serial", info.Serial}};
    // The order of this table is the order of the rows after the fixed ones.
    static const std::pair<InfoType, const char*> items[] = {
        {INFOTYPE_DeviceSerialNumber, "device serial number"},
        {INFOTYPE_FirmwareVersion, "firmware version"},
        {INFOTYPE_DeviceCapabilities, "capabilities"},
        {INFOTYPE_Boot1Version, "boot1 version"},
        {INFOTYPE_Boot0Version, "boot0 version"},
        {INFOTYPE_FirmwareHash, "firmware hash"},
        {INFOTYPE_TamperStatus, "tamper status"},
        {INFOTYPE_OperationStatus, "operation status"},
        {INFOTYPE_OfflineDetail, "offline detail"},
        {INFOTYPE_DeviceModel, "device model"},
    };
    json details = json::object();
    for (const auto& item : items) {
        // Items the reader returns empty are skipped, so both the rows and the "info" object list
        // only what the reader answered.
        const std::string value = configuration->getDeviceInfo(item.first);
        if (value.empty()) continue;
        details[item.second] = value;
        rows.emplace_back(item.second, value);
    }
    doc["info"] = details;
    if (c.out.json())
        c.out.document(doc);
    else
        c.out.fields(rows);
    return Exit::Ok;
}

Exit runCaps(Context& c) {
    IDevice* device = openSelected(c);
    const DeviceCapability caps = device->getDeviceCapabilities();
    // Lists payment-method bits in display order. Any capability bit not in this table is never
    // shown.
    static const std::pair<int, const char*> methods[] = {
        {PAYMENT_METHOD_MSR, "msr"},
        {PAYMENT_METHOD_CONTACT, "contact"},
        {PAYMENT_METHOD_CONTACTLESS, "contactless"},
        {PAYMENT_METHOD_MANUAL_ENTRY, "manual"},
        {PAYMENT_METHOD_BARCODE, "barcode"},
        {PAYMENT_METHOD_BARCODE_ENCRYPTED, "barcode-encrypted"},
        {PAYMENT_METHOD_APPLE_VAS, "apple-vas"},
        {PAYMENT_METHOD_NFC, "nfc"},
        {PAYMENT_METHOD_GOOGLE_VAS, "google-vas"},
    };
    json names = json::array();
    std::string list;
    for (const auto& m : methods) {
        if ((caps.PaymentMethods & m.first) == 0) continue;
        names.push_back(m.second);
        list += (list.empty() ? "" : ", ") + std::string(m.second);
    }
    // The JSON keys here and the labels below are matched by index, so both arrays must keep the
    // same order and the same count of seven.
    const std::pair<const char*, bool> flags[] = {
        {"display", caps.Display},
        {"pinPad", caps.PINPad},
        {"signature", caps.Signature},
        {"autoSignatureCapture", caps.AutoSignatureCapture},
        {"sred", caps.SRED},
        {"msrPowerSaver", caps.MSRPowerSaver},
        {"batteryBackedClock", caps.BatteryBackedClock},
    };
    // The JSON form returns early. The text form below lists the methods, or "none" when no bit
    // matched.
    if (c.out.json()) {
        json doc = {{"paymentMethods", names}};
        for (const auto& f : flags) doc[f.first] = f.second;
        c.out.document(doc);
        return Exit::Ok;
    }
    std::vector<std::pair<std::string, std::string>> rows = {
        {"payment methods", list.empty() ? "none" : list}};
    static const char* const labels[] = {
        "display", "PIN pad",         "signature",           "auto signature",
        "SRED",    "MSR power saver", "battery-backed clock"};
    for (size_t i = 0; i < sizeof labels / sizeof labels[0]; ++i)
        rows.emplace_back(labels[i], flags[i].second ? "yes" : "no");
    c.out.fields(rows);
    return Exit::Ok;
}

// ---- monitor ----

Exit runMonitor(Context& c, const MonitorArgs& a) {
    IDevice* device = c.readers.select();
    c.readers.subscribe(device, &c.events);  // before opening: the connection events show too
    c.readers.open(device);
    c.out.note("monitoring \"" + device->getConnectionInfo().Address + "\"; " +
               (a.seconds > 0 ? "for " + seconds(a.seconds) : "Ctrl-C stops"));
    // With no time given, the deadline is the largest time point, so the loop ends only when
    // c.events.next yields no event.
    const auto deadline = a.seconds > 0 ? after(a.seconds) : Clock::time_point::max();
    while (auto e = c.events.next(deadline)) printEvent(c, *e);
    return Exit::Ok;  // interrupted or the time is up: the normal ends of monitoring
}

// ---- swipe ----

namespace {

// The reader's own time-out of a transaction, in whole seconds (1 to 255).
unsigned char readerSeconds(double seconds) {
    // Rounds up, then clamps to the byte range the reader takes: 2.3 s gives 3, 0.2 s gives 1, and
    // 300 s gives 255.
    const double whole = std::ceil(seconds);
    return static_cast<unsigned char>(whole < 1 ? 1 : whole > 255 ? 255 : whole);
}

// A message-schema reader reads a swiped card within a transaction: one that takes only the
// magnetic stripe, for no amount. The card comes with the status "card_swiped" and is then
// asked for.
Exit swipeByTransaction(Context& c, IDevice* device, const SwipeArgs& a) {
    c.readers.open(device);
    // The capability check needs the reader open, which is why opening happens here and not in
    // runSwipe.
    if ((device->getDeviceCapabilities().PaymentMethods & PAYMENT_METHOD_MSR) == 0)
        throw Failure(Exit::Unsupported, "this reader has no magnetic stripe reader");
    // On a simulated reader the swipe is injected and no prompt is printed. On a real reader the
    // user is asked to swipe.
    if (!simulate(device, "card swipe"))
        c.out.note("swipe a card through \"" + device->getConnectionInfo().Address + "\"");
    ITransaction t;
    t.Amount = "0";
    t.CashBack = "0";
    t.PaymentMethods = PAYMENT_METHOD_MSR;
    t.EMVOnly = true;  // the stripe reader on its own
    t.Timeout = readerSeconds(a.timeout);
    if (!device->startTransaction(t))
        throw Failure(Exit::Refused, "the reader did not start reading a card");
    // The host deadline uses the exact time-out, while the reader's own time-out is rounded up.
    // The reader can still be waiting when this loop gives up, which is why it is cancelled after
    // the loop.
    const auto deadline = after(a.timeout);
    while (auto e = c.events.next(deadline)) {
        // Only transaction status events count here. Every other event is skipped without being
        // printed.
        if (e->type != EVENT_TYPE_TransactionStatus) continue;
        const TransactionStatus s = TransactionStatusBuilder::GetStatusCode(e->data.StringValue);
        if (s == CardSwiped) {
            const std::optional<SwipedCard> card = messageCard(device);
            if (!card) throw Failure(Exit::Failed, "the reader did not give the swiped card");
            printCard(c, *card);
            return Exit::Ok;
        }
        if (s == TimedOut) throw Failure(Exit::Timeout, "no card was swiped in time");
        // Any of these statuses before "card swiped" ends the transaction without a card.
        // TransactionCompleted is among them, because a completed transaction can no longer supply
        // one.
        if (s == TransactionCancelled || s == HostCancelled || s == TransactionError ||
            s == TransactionFailed || s == TransactionCompleted)
            throw Failure(Exit::Refused,
                          "the reader ended the card reading (" + e->data.StringValue + ")");
    }
    device->cancelTransaction();  // the reader stops waiting for the card
    // The loop ends without a card either by interrupt or by deadline, and this check chooses
    // between the two exit statuses.
    if (c.interrupts.fired()) throw Failure(Exit::Interrupted, "interrupted");
    throw Failure(Exit::Timeout, "no card was swiped within " + seconds(a.timeout));
}

}  // namespace

Exit runSwipe(Context& c, const SwipeArgs& a) {
    IDevice* device = c.readers.select();
    c.readers.subscribe(device, &c.events);
    // Message-schema readers leave here before the open below, because swipeByTransaction opens
    // the reader itself. The subscription made just before covers both paths.
    if (isMessageSchema(device)) return swipeByTransaction(c, device, a);
    c.readers.open(device);
    SimLink& sim = SimLink::instance();
    const SimLink::Reader* simulated =
        sim.active() ? sim.readerAt(device->getConnectionInfo().Address) : nullptr;
    if (simulated != nullptr) {
        // The simulator is told which of its readers to swipe and which card to use.
        sim.command("swipe " + simulated->name + " " + a.card);
    } else {
        c.out.note("swipe a card through \"" + device->getConnectionInfo().Address + "\"");
    }
    const auto deadline = after(a.timeout);
    while (auto e = c.events.next(deadline)) {
        if (e->type != EVENT_TYPE_CardData) continue;
        // The first card-data event decides the result. Any later one is never read.
        const SwipedCard card = parseSwipedCard(e->data.StringValue);
        if (!card.valid)
            throw Failure(Exit::Failed, "the reader sent card data that cannot be read");
        printCard(c, card);
        // A status of 0 means a track was read, so one readable track of three is enough. The card
        // is printed before this check, so even a failed read shows what arrived.
        const bool read =
            card.trackStatus[0] == 0 || card.trackStatus[1] == 0 || card.trackStatus[2] == 0;
        if (!read) throw Failure(Exit::Failed, "the card could not be read");
        return Exit::Ok;
    }
    if (c.interrupts.fired()) throw Failure(Exit::Interrupted, "interrupted");
    throw Failure(Exit::Timeout, "no card was swiped within " + seconds(a.timeout));
}

// ---- transaction ----

namespace {

// CardRead: a swiped card on a reader that leaves its authorisation to the host.
enum class Outcome { None, Approved, Declined, TimedOut, Cancelled, Failed, CardRead };

// Statuses with no verdict, such as a card being presented or read, give None, which leaves the
// outcome found so far in place.
Outcome outcomeOf(TransactionStatus status) {
    switch (status) {
        case TransactionApproved:
            return Outcome::Approved;
        case TransactionDeclined:
        case TransactionNotAccepted:
            return Outcome::Declined;
        case TimedOut:
            return Outcome::TimedOut;
        case HostCancelled:
        case TransactionCancelled:
            return Outcome::Cancelled;
        case TransactionError:
        case TransactionFailed:
            return Outcome::Failed;
        default:
            return Outcome::None;
    }
}

Outcome outcomeOfResult(const IData& data) {
    // Takes the event's bytes, or parses its string as hex when there are none. A failed parse
    // leaves the bytes empty, and findTag then finds nothing.
    Bytes bytes = data.ByteArray;
    if (bytes.empty()) fromHex(data.StringValue, bytes);
    Bytes code;
    if (!findTag(bytes, {0x8A}, code)) return Outcome::None;
    // An 8A value of exactly the two characters "00" is approved. Any other value, "05" included,
    // is declined.
    return code == Bytes{'0', '0'} ? Outcome::Approved : Outcome::Declined;
}

const char* outcomeName(Outcome o) {
    switch (o) {
        case Outcome::Approved:
            return "approved";
        case Outcome::Declined:
            return "declined";
        case Outcome::TimedOut:
            return "timed_out";
        case Outcome::Cancelled:
            return "cancelled";
        case Outcome::Failed:
            return "failed";
        case Outcome::CardRead:
            return "card_read";
        case Outcome::None:
            break;
    }
    // The text for None, which runTransaction prints when the transaction ended without a verdict.
    return "unknown";
}

}  // namespace

Exit runTransaction(Context& c, const TransactionArgs& a) {
    // All arguments are checked before the reader is selected, so a usage error never touches the
    // reader.
    if (!validAmount(a.amount)) throw Failure(Exit::Usage, "bad amount \"" + a.amount + "\"");
    if (!validAmount(a.cashback))
        throw Failure(Exit::Usage, "bad cash back \"" + a.cashback + "\"");
    // The time-out must fit in the reader's one-byte field, and the cast further down relies on
    // this range.
    if (a.timeout < 1 || a.timeout > 255) throw Failure(Exit::Usage, "the time-out is 1 to 255 s");
    if (!a.present.empty() && !SimLink::instance().active())
        throw Failure(Exit::Usage, "--present is for the simulator (--sim)");
    ITransaction t;
    t.Amount = a.amount;
    t.CashBack = a.cashback;
    // paymentMethods throws on an empty list or an unknown name, so t.PaymentMethods is never
    // zero.
    t.PaymentMethods = paymentMethods(a.methods);
    // Without msr in the methods the stripe reader stays off (else message-schema readers
    // keep it on as a fallback).
    t.EMVOnly = (t.PaymentMethods & PAYMENT_METHOD_MSR) == 0;
    t.Timeout = static_cast<unsigned char>(a.timeout);
    t.QuickChip = a.quickChip;

    IDevice* device = c.readers.select();
    c.readers.subscribe(device, &c.events);
    c.readers.open(device);
    // A simulated message-schema reader decides the outcome and the card itself.
    if (isMessageSchema(device)) {
        // Sent on every message-schema reader. simulate returns false and does nothing when no
        // simulator runs it, so a real reader is unaffected.
        simulate(device, std::string("outcome ") + (a.decline ? "declined" : "approved"));
        if (!a.present.empty()) simulate(device, "card " + a.present);
    }
    if (!device->startTransaction(t))
        throw Failure(Exit::Refused, "the reader did not start the transaction");

    // In JSON mode the events are collected here, because the whole transaction is written as a
    // single document at the end.
    json log = json::array();
    std::optional<SwipedCard> card;
    Outcome outcome = Outcome::None;
    bool swiped = false;     // the reader reported a swiped card
    bool finished = false;   // the reader said the transaction is over
    bool cancelled = false;  // by this command
    // The reader ends the transaction itself when no card comes within its time-out; a few
    // seconds more cover a slow link before the command gives up and cancels.
    auto deadline = after(a.timeout + 5.0);
    while (!finished) {
        std::optional<Event> e = c.events.next(deadline);
        if (!e) {
            // When no event came: an interrupt, a verdict already known, or an earlier cancel ends
            // the wait. The reader is cancelled on interrupt only if this command has not
            // cancelled it already.
            if (c.interrupts.fired() || outcome != Outcome::None || cancelled) {
                if (c.interrupts.fired() && !cancelled) device->cancelTransaction();
                break;
            }
            // The reader went quiet: cancel, then give it a moment to confirm.
            cancelled = true;
            device->cancelTransaction();
            // The second silence after this cancel ends the loop, because `cancelled` is now set.
            deadline = after(3);
            continue;
        }
        if (c.out.json())
            log.push_back(eventJson(*e, c.options.showPan));
        else
            printEvent(c, *e);
        switch (e->type) {
            case EVENT_TYPE_TransactionStatus: {
                const TransactionStatus s =
                    TransactionStatusBuilder::GetStatusCode(e->data.StringValue);
                const Outcome o = outcomeOf(s);
                if (o != Outcome::None) outcome = o;
                // Only message-schema readers are asked for the card here. On a real reader
                // messageCard may return none, and the loop simply carries on.
                if (s == CardSwiped && isMessageSchema(device)) {
                    // The reader keeps the swiped card for the host, which authorises it.
                    swiped = true;
                    card = messageCard(device);
                    if (card && !c.out.json()) printCardFields(c, *card);
                }
                // Completed with no verdict but with a swipe becomes CardRead, which the end of
                // this function treats as success. Completed without a swipe stays None.
                if (s == TransactionCompleted && outcome == Outcome::None && swiped)
                    outcome = Outcome::CardRead;
                // A verdict of approved or declined does not end the loop. The result and the
                // completion are still awaited, under the shorter deadline set next.
                finished = s == TransactionCompleted || o == Outcome::TimedOut ||
                           o == Outcome::Cancelled || o == Outcome::Failed;
                // After approval or decline the result and the end follow at once.
                if (o == Outcome::Approved || o == Outcome::Declined) deadline = after(3);
                break;
            }
            case EVENT_TYPE_AuthorizationRequest: {
                // This command acts as the host: it approves (or, with --decline, declines).
                const Bytes answer = {0x8A, 0x02, '0',
                                      static_cast<unsigned char>(a.decline ? '5' : '0')};
                if (!device->sendAuthorization(IData(answer)))
                    c.out.note("tessera: the reader did not take the authorisation answer");
                break;
            }
            case EVENT_TYPE_InputRequest:
                // The first choice offered.
                if (!device->sendSelection(IData(Bytes{0x00, 0x00})))
                    c.out.note("tessera: the reader did not take the selection");
                break;
            case EVENT_TYPE_TransactionResult:
                // Readers that report no final status carry the outcome in the result's
                // authorisation response code (tag 8A: "00" approved).
                if (outcome == Outcome::None) outcome = outcomeOfResult(e->data);
                // After the result, only one more second is waited for a final status before the
                // loop ends.
                deadline = after(1);
                break;
            default:
                break;
        }
    }
    if (c.out.json()) {
        json doc = {{"outcome", outcomeName(outcome)}, {"events", log}};
        if (card) doc["card"] = cardJson(*card, c.options.showPan);
        c.out.document(doc);
    } else {
        // CardRead gets its own sentence. Every other outcome prints its name, and None prints
        // "unknown".
        c.out.line(outcome == Outcome::CardRead
                       ? "transaction ended: card read, for the host to "
                         "authorise"
                       : "transaction " + std::string(outcomeName(outcome)));
    }
    // An interrupt wins over any outcome, even one already found.
    if (c.interrupts.fired())
        throw Failure(Exit::Interrupted, "interrupted: transaction cancelled");
    switch (outcome) {
        case Outcome::Approved:
        case Outcome::CardRead:
            return Exit::Ok;
        case Outcome::Declined:
            return Exit::Declined;
        case Outcome::TimedOut:
            throw Failure(Exit::Timeout, "no card was presented in time");
        case Outcome::Cancelled:
            // Cancelled by this command because the reader never ended it: a time-out.
            if (cancelled)
                throw Failure(Exit::Timeout,
                              "the transaction did not end in time and was cancelled");
            throw Failure(Exit::Refused, "the transaction was cancelled");
        case Outcome::Failed:
            throw Failure(Exit::Refused, "the transaction failed");
        case Outcome::None:
            break;
    }
    // No verdict but a cancel by this command means the reader went quiet, which is reported as a
    // time-out.
    if (cancelled)
        throw Failure(Exit::Timeout, "the transaction did not end in time and was cancelled");
    throw Failure(Exit::Failed, "the transaction ended without an outcome");
}

// ---- send ----

namespace {

void printResponse(const Context& c, const std::string& response) {
    // In text mode an empty response prints nothing. JSON mode still writes the document, with an
    // empty response.
    if (response.empty() && !c.out.json()) return;
    // The response is masked as hex payload, so card data inside TLV or as digit runs is starred.
    const std::string shown = c.options.showPan ? response : maskHex(response);
    if (c.out.json())
        c.out.document({{"response", shown}});
    else
        c.out.line(shown);
}

}  // namespace

Exit runSend(Context& c, const SendArgs& a) {
    // The argument is parsed, which refuses bad hex, and written again as hex without blanks,
    // which is the form the reader is sent.
    const std::string hex = toHex(hexArgument(a.hex, "the command"));
    IDevice* device = c.readers.select();
    // Only the asynchronous path waits for events, so only it subscribes, and it does so before
    // the open.
    if (!a.sync) c.readers.subscribe(device, &c.events);
    c.readers.open(device);
    IDeviceControl* control = device->getDeviceControl();
    std::string response;
    if (a.sync) {
        const IResult r = control->sendSync(IData(hex));
        response = r.Data.StringValue;
        if (r.Status == STATUS_CODE_TIMEOUT)
            throw Failure(Exit::Timeout, "no response from the reader in time");
        if (r.Status == STATUS_CODE_UNAVAILABLE)
            throw Failure(Exit::Unsupported, "this reader does not take commands this way");
        if (r.Status != STATUS_CODE_SUCCESS) {
            // The response (data the reader sent) goes to standard output like any other.
            printResponse(c, response);
            throw Failure(Exit::Refused, "the reader refused the command");
        }
    } else {
        if (!control->send(IData(hex)))
            throw Failure(Exit::Failed, "the command could not be sent");
        const auto deadline = after(a.timeout);
        std::optional<Event> e;
        // Events other than DeviceResponse are dropped without being printed. The first
        // DeviceResponse is taken as the answer.
        while ((e = c.events.next(deadline)) && e->type != EVENT_TYPE_DeviceResponse) {
        }
        if (!e) {
            if (c.interrupts.fired()) throw Failure(Exit::Interrupted, "interrupted");
            throw Failure(Exit::Timeout,
                          "no response from the reader within " + seconds(a.timeout));
        }
        response = e->data.StringValue;
    }
    printResponse(c, response);
    // A message-schema reader answers every command it got; the status code in the response
    // says whether it did it (80 and 81 in the top byte: it failed or refused).
    Bytes bytes;
    std::uint32_t status = 0;
    // The status check runs on both paths after printing, so a refused command still shows its
    // response. Non-hex replies, or replies that are no message-schema response, are left as
    // success.
    if (fromHex(response, bytes) && responseStatus(bytes, status) && (status >> 24) >= 0x80) {
        char code[16];
        std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(status));
        throw Failure(Exit::Refused,
                      "the reader refused the command (status " + std::string(code) + ")");
    }
    return Exit::Ok;
}

// ---- configuration ----

namespace {

// The configuration type and data a config command addresses.
std::pair<unsigned char, Bytes> configItem(const ConfigArgs& a, bool withValue) {
    // A negative type means none was given. With --type the raw data is used as it is, and the
    // identifier and value are ignored.
    if (a.type >= 0) {
        if (a.type > 255) throw Failure(Exit::Usage, "the configuration type is 0 to 255");
        return {static_cast<unsigned char>(a.type), hexArgument(a.data, "the data")};
    }
    if (a.id.empty())
        throw Failure(Exit::Usage, "give a configuration identifier, or --type and --data");
    // Only a set parses the value, so a get never needs --value.
    const ConfigurationInfo info =
        withValue ? ConfigurationInfo::fromASN1Oid(a.id, hexArgument(a.value, "the value"))
                  : ConfigurationInfo::fromASN1Oid(a.id);
    if (!info.valid())
        throw Failure(Exit::Usage,
                      "bad configuration identifier \"" + a.id +
                          "\": six numbers 1-9 separated by dots, or twelve hex digits");
    return {info.configType, info.OidAndValue};
}

}  // namespace

Exit runConfigGet(Context& c, const ConfigArgs& a) {
    const auto item = configItem(a, false);
    IDeviceConfiguration* configuration = configurationOf(openSelected(c));
    const Bytes value = configuration->getConfigInfo(item.first, item.second);
    // An empty value is taken as a refusal, since no other status is given.
    if (value.empty()) throw Failure(Exit::Refused, "the reader gave no value");
    // Setting values can hold card data, so the hex is masked unless --show-pan.
    const std::string shown = c.options.showPan ? toHex(value) : maskHex(toHex(value));
    if (c.out.json())
        c.out.document({{"type", item.first}, {"value", shown}});
    else
        c.out.line(shown);
    return Exit::Ok;
}

Exit runConfigSet(Context& c, const ConfigArgs& a) {
    const auto item = configItem(a, true);
    IDeviceConfiguration* configuration = configurationOf(openSelected(c));
    Progress progress;
    // configurationExit throws on any failure, so "written" is printed only after a successful
    // write.
    const Exit exit = configurationExit(
        configuration->setConfigInfo(item.first, item.second, &progress), "writing the setting");
    if (c.out.json())
        c.out.document({{"result", "written"}});
    else
        c.out.line("written");
    return exit;
}

// ---- firmware and files ----

Exit runFirmwareUpdate(Context& c, const FirmwareArgs& a) {
    // The type must fit the unsigned short the SDK takes. Checking it and reading the image come
    // before selecting a reader, so a bad file fails without contacting it.
    if (a.type < 0 || a.type > 0xFFFF)
        throw Failure(Exit::Usage, "the firmware type is 0 to 65535");
    const Bytes image = readFile(a.file, kMaxImage, "a firmware image");
    IDevice* device = c.readers.select();
    // The family is checked on the selected reader before it is opened.
    if (device->getConnectionInfo().DeviceType == SWR)
        throw Failure(Exit::Unsupported,
                      "swipe readers take no firmware updates through the SDK (only "
                      "message-schema readers do): this reader keeps its firmware");
    IDeviceConfiguration* configuration = configurationOf(openSelected(c));
    Progress progress;
    const int status =
        configuration->updateFirmware(static_cast<unsigned short>(a.type), image, &progress);
    // progress.finish() runs before the status is judged, so progress output ends before any error
    // message.
    progress.finish();
    const Exit exit = configurationExit(status, "the firmware update");
    if (c.out.json())
        c.out.document({{"result", "updated"}, {"bytes", image.size()}});
    else
        c.out.line("firmware updated (" + std::to_string(image.size()) + " bytes)");
    return exit;
}

Exit runFileGet(Context& c, const FileArgs& a) {
    const Bytes id = hexArgument(a.id, "the file identifier");
    // The identifier must be exactly four bytes, for example "00000001".
    if (id.size() != 4) throw Failure(Exit::Usage, "the file identifier is 4 bytes (8 hex digits)");
    IDeviceConfiguration* configuration = configurationOf(openSelected(c));
    Progress progress;
    const int status = configuration->getFile(id, &progress);
    progress.finish();
    // A general error whose progress ended in a time-out is reported as a time-out. This check
    // must come before configurationExit, which would report the error as a refusal.
    if (status == STATUS_CODE_ERROR && progress.resulted() &&
        progress.status() == STATUS_CODE_TIMEOUT)
        throw Failure(Exit::Timeout, "the reader did not send the file in time");
    // Its result is dropped on purpose, because on failure it has already thrown.
    configurationExit(status, "getting the file");
    // The file content arrives through the progress object, not through the return value.
    const Bytes data = progress.data();
    if (!a.output.empty()) {
        // The file is truncated and rewritten. A write or open failure shows in the stream state
        // checked below.
        std::ofstream out(a.output, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        if (!out) throw Failure(Exit::Failed, "cannot write \"" + a.output + "\"");
    }
    // Written to a file the data stays whole; shown, it is masked like everything else.
    const std::string shown =
        a.output.empty() ? (c.options.showPan ? toHex(data) : maskHex(toHex(data))) : "";
    if (c.out.json()) {
        json doc = {{"file", toHex(id)}, {"bytes", data.size()}};
        if (a.output.empty())
            doc["data"] = shown;
        else
            doc["written"] = a.output;
        c.out.document(doc);
    } else if (a.output.empty()) {
        c.out.line(shown);
    } else {
        c.out.line(std::to_string(data.size()) + " bytes written to " + a.output);
    }
    return Exit::Ok;
}

namespace {

// The MAC key of a secured send: 16 bytes written as 32 hex digits (blanks and line ends
// allowed). The key is read from a file so that it shows in no process list.
Bytes macKey(const std::string& path) {
    // Read with its own size limit, so a wrong path fails quickly.
    const Bytes raw = readFile(path, kMaxKeyFile, "a key file");
    std::string text(raw.begin(), raw.end());
    Bytes key;
    try {
        // Any bad-hex failure is turned into the clearer key message below, by leaving the key
        // empty so the size check fails.
        key = hexArgument(text, "the MAC key");
    } catch (const Failure&) {
        key.clear();
    }
    if (key.size() != 16)
        throw Failure(Exit::Usage, "\"" + path + "\" must hold an AES-128 key: 32 hex digits");
    return key;
}

}  // namespace

Exit runFileSend(Context& c, const FileArgs& a) {
    const Bytes type = hexArgument(a.id, "the file type");
    // The type must be exactly four bytes. The file, and its pairing with the flags, are checked
    // before the reader is opened.
    if (type.size() != 4) throw Failure(Exit::Usage, "the file type is 4 bytes (8 hex digits)");
    const Bytes data = readFile(a.file, kMaxFile, "a file for the reader");
    if (a.secure && a.macKeyFile.empty())
        throw Failure(Exit::Usage, "--secure needs the MAC key: --mac-key-file FILE");
    if (!a.secure && !a.macKeyFile.empty())
        throw Failure(Exit::Usage, "--mac-key-file goes with --secure");
    Progress progress;
    // The key is set on the progress object before the secured send.
    if (a.secure) progress.setMacKey(macKey(a.macKeyFile));
    IDeviceConfiguration* configuration = configurationOf(openSelected(c));
    // --secure chooses the secured send. The MAC key was given to the progress object above.
    const int status = a.secure ? configuration->sendSecureFile(type, data, &progress)
                                : configuration->sendFile(type, data, &progress);
    progress.finish();
    // Throws on any failure, so the byte count below is printed only after a successful send.
    const Exit exit = configurationExit(status, "sending the file");
    if (c.out.json())
        c.out.document({{"result", "sent"}, {"bytes", data.size()}});
    else
        c.out.line(std::to_string(data.size()) + " bytes sent");
    return exit;
}

}  // namespace cli
