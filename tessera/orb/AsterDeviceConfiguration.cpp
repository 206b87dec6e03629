/*
 * Configures the device behind an AsterIDeviceControl: it reads and writes items addressed by
 * dotted tag paths, reports device information, handles keys, challenges and MAC-wrapped secured
 * commands, installs firmware and moves files. initialize must first store a non-null control.
 * Firmware installation and file retrieval register a data tap that records notifications into
 * shared state under waitLock_, then block in waitUntil until that state settles, a limit from the
 * process-wide AsterTransferWaits snapshot passes, or abortWaits or endWaits cuts the wait short.
 * Running marks long operations so that waitIdle can block until none remain, and results reach
 * IConfigurationCallback through helpers that skip a null callback.
 */
#include "orb/AsterDeviceConfiguration.h"

#include <cctype>
#include <list>
#include <memory>
#include <optional>

#include "AsterAPIFrameWork.h"
#include "TLV.h"
#include "bind/AsterSdk.h"
#include "family/AdapterErrors.h"
#include "orb/Alg.h"
#include "orb/AsterIDeviceControl.h"
#include "orb/AsterTransferWaits.h"
#include "stdafx.h"

namespace tessera_internal {

namespace {
// Function-local statics are built on first use, so code in other files can read or set the waits
// without depending on static initialization order; one mutex guards both the waits and the
// watcher.
std::mutex& waitsLock() {
    static std::mutex lock;
    return lock;
}
AsterTransferWaits& currentWaits() {
    static AsterTransferWaits waits;
    return waits;
}
}  // namespace

// Returns a copy taken under the lock; operations take it once at their start, so a later
// setAsterTransferWaits leaves the limits of a running operation unchanged.
AsterTransferWaits asterTransferWaits() {
    std::lock_guard<std::mutex> g(waitsLock());
    return currentWaits();
}

void setAsterTransferWaits(const AsterTransferWaits& waits) {
    std::lock_guard<std::mutex> g(waitsLock());
    currentWaits() = waits;
}

namespace {
std::function<void()>& waitWatcher() {
    static std::function<void()> watcher;
    return watcher;
}
}  // namespace

void setAsterWaitWatcher(std::function<void()> watcher) {
    std::lock_guard<std::mutex> g(waitsLock());
    waitWatcher() = std::move(watcher);
}

// The watcher is copied under the lock and called after the lock is released, so a watcher that
// reads or sets the waits or the watcher does not block on the same mutex.
void notifyAsterWaitWatcher() {
    std::function<void()> watcher;
    {
        std::lock_guard<std::mutex> g(waitsLock());
        watcher = waitWatcher();
    }
    if (watcher) watcher();
}

}  // namespace tessera_internal

namespace TESSERA {

namespace {
// Limits passed to sendCommand and sendCommandObject for plain commands, file content messages and
// the firmware image; the image limit for non-USB connections is 100 times the USB one.
constexpr int kCommandTimeout = 1000;
constexpr int kFileMessageTimeout = 5000;
constexpr int kFirmwareDataTimeoutUsb = 10000;
constexpr int kFirmwareDataTimeoutOther = 1000000;

// The firmware notifications (core, code).
constexpr unsigned kFirmwareFailureCore = 0x0906;
// Both verified code and core pairs count as verification; isNotification matches each code
// together with its core, while the failure core is compared alone against the notification id.
constexpr unsigned kVerifiedCode = 0x08010904;
constexpr unsigned short kVerifiedCore = 0x0907;
constexpr unsigned kVerifiedCodeAlt = 0x08010903;
constexpr unsigned short kUpdateCore = 0x0905;
constexpr unsigned kUpdatedCode = 0x08010A03;

// The secured file announcement: key and data of its secure parameter.
constexpr unsigned short kSecureFileKey = 0x1111;
const char kSecureFileParameterData[] = "0303060208";

using Bytes = AsterDeviceConfiguration::Bytes;

std::string tlv(const std::string& tag, const std::string& hexValue) {
    return TLV(tag, hexValue, -1).toString();
}

std::string hexOf(const Bytes& data) {
    return B2H(data.data(), static_cast<int>(data.size()));
}

// Alg::hash needs at least 32 bytes of output, which this buffer gives; a failure throws a
// heap-allocated runtime_error that the callers' catch (std::runtime_error*) blocks delete.
Bytes sha256(const Bytes& data) {
    char digest[32];
    int size = sizeof digest;
    if (!Alg::hash(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()),
                   digest, &size, L"SHA256")) {
        throw new std::runtime_error("digest failed");
    }
    return Bytes(digest, digest + size);
}

void progress(IConfigurationCallback* callback, int value) {
    if (callback != nullptr) callback->OnProgress(value);
}

void result(IConfigurationCallback* callback, int status, Bytes data = {}) {
    if (callback != nullptr) callback->OnResult(status, std::move(data));
}

// Reports progress values only when they change.
class ProgressReporter {
  public:
    ProgressReporter(IConfigurationCallback* callback, int start)
        : callback_(callback), last_(start) {}
    // Example: during the firmware send the reporter starts at 10, so early fractions that still
    // round to 10 report nothing, and the first call the callback gets is 11.
    void report(int value) {
        if (value == last_) return;
        last_ = value;
        progress(callback_, value);
    }

  private:
    IConfigurationCallback* callback_;
    int last_;
};

// A text-trimmed item of device information: as text up to the first 00 byte, trailing
// blanks removed.
std::string textValue(const Bytes& value) {
    // Example: bytes 41 42 20 00 give "AB " once cut at the NUL, then "AB" after trimming.
    std::string text = H2ASCII(BV2H(value));
    const std::size_t end = text.find('\0');
    if (end != std::string::npos) text.resize(end);
    return TRIMRIGHT(text);
}

// The file identifier of a file type: its hex text read as a number. A type that does not fit
// a signed 64-bit number throws.
unsigned long fileIdOf(const Bytes& fileType) {
    const std::string text = hexOf(fileType);
    if (text.empty()) throw new std::runtime_error("invalid file type");
    return static_cast<unsigned long>(std::stoll(text, nullptr, 16));
}

// The parameters of a file announcement (D812 / D811).
AsterIDeviceControl::CommandParams announcement(const Bytes& fileType, const Bytes& data) {
    // A3 holds the type's hex text again, encoded as ASCII hex; A2 holds the content's size and
    // SHA-256, so the content sent afterwards must be exactly these bytes.
    const std::string typeHex = hexOf(fileType);
    const std::string size = I2HEX(static_cast<int>(data.size()));
    return {{0x81, typeHex},
            {0xA2, tlv("81", size) + tlv("82", "04") + tlv("83", BV2H(sha256(data)))},
            {0xA3, tlv("81", ASCII2H(typeHex))},
            {0x87, "01"}};
}

// The first result of a one-shot wait.
enum class Outcome { Pending, Success, Failure };

}  // namespace

// ---- Running operations and their waits ---------------------------------------------------------

class AsterDeviceConfiguration::Running {
  public:
    // Registers the operation and records abortCount_ at its start, so only abortWaits or endWaits
    // calls made after this point end its waits.
    explicit Running(AsterDeviceConfiguration& owner) : owner_(owner) {
        std::lock_guard<std::mutex> g(owner_.waitLock_);
        ++owner_.running_;
        aborts = owner_.abortCount_;
    }
    ~Running() {
        // Notified under the lock: waitIdle cannot see the count drop (and let the owner be
        // destroyed) before this has stopped touching the owner.
        std::lock_guard<std::mutex> g(owner_.waitLock_);
        --owner_.running_;
        owner_.waitChanged_.notify_all();
    }
    // A copy would decrement running_ a second time in its destructor.
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    unsigned aborts = 0;  // abortCount_ when the operation began

  private:
    AsterDeviceConfiguration& owner_;
};

// A null control is stored as well and reported as false; the operations that need the device then
// fail or return empty without sending anything.
bool AsterDeviceConfiguration::initialize(AsterIDeviceControl* pDeviceControl) {
    DeviceControl = pDeviceControl;
    return DeviceControl != nullptr;
}

template <typename Predicate>
AsterDeviceConfiguration::WaitEnd AsterDeviceConfiguration::waitUntil(
    const Running& operation, Predicate done, std::chrono::milliseconds limit) {
    // Runs the process-wide watcher each time a wait begins, before waitLock_ is taken, so the
    // watcher never runs while this object's lock is held.
    tessera_internal::notifyAsterWaitWatcher();
    std::unique_lock<std::mutex> g(waitLock_);
    auto aborted = [&] { return waitsAborted_ || abortCount_ != operation.aborts; };
    // The predicate is checked on every wake-up, always under waitLock_, which is the lock each
    // tap holds while it settles its state.
    waitChanged_.wait_for(g, limit, [&] { return aborted() || done(); });
    // Abort is checked before completion, so an operation that completed and was aborted at the
    // same time still gets Ended.
    if (aborted()) return WaitEnd::Ended;
    return done() ? WaitEnd::Done : WaitEnd::TimedOut;
}

// waitsAborted_ stays set until resumeWaits, so waits that start later also end at once; bumping
// the count ends the waits already in progress.
void AsterDeviceConfiguration::abortWaits() {
    {
        std::lock_guard<std::mutex> g(waitLock_);
        waitsAborted_ = true;
        ++abortCount_;
    }
    waitChanged_.notify_all();
}

// Only the count moves: running operations end their waits, while operations started later record
// the new count and wait normally.
void AsterDeviceConfiguration::endWaits() {
    {
        std::lock_guard<std::mutex> g(waitLock_);
        ++abortCount_;
    }
    waitChanged_.notify_all();
}

void AsterDeviceConfiguration::resumeWaits() {
    std::lock_guard<std::mutex> g(waitLock_);
    waitsAborted_ = false;
}

// Returns once every Running has been destroyed; it does not keep new operations from starting,
// and running waits end only through their result, their limit, abortWaits or endWaits.
void AsterDeviceConfiguration::waitIdle() {
    std::unique_lock<std::mutex> g(waitLock_);
    waitChanged_.wait(g, [this] { return running_ == 0; });
}

// ---- Configuration items and device information -------------------------------------------------

std::string AsterDeviceConfiguration::buildTagString(std::string TagNode, std::string TagData) {
    // Wraps TagData from the innermost tag outward: "E2.E1.C1" with "0102" puts C1 around 0102, E1
    // around that and E2 outermost. Any part that is not exactly two hex digits gives an empty
    // string, which callers take as an invalid path.
    return resultOr(std::string(), [&] {
        const std::vector<std::string> tags = SPLIT(TagNode, ".");
        std::string text = TagData;
        for (auto it = tags.rbegin(); it != tags.rend(); ++it) {
            if (it->size() != 2 || !ALL(*it, [](int c) { return std::isxdigit(c) != 0; })) {
                return std::string();
            }
            text = tlv(*it, text);
        }
        return text;
    });
}

// Reads one item with D101, giving Function in 85 and the data-less tag path in 89. A missing
// device, an invalid path, a nonzero status or no parsed elements all give empty bytes, so a
// failure looks the same as an empty value; otherwise the value of the last element parsed from
// parameter 89 is returned.
Bytes AsterDeviceConfiguration::getOIDValue(std::string Oid, unsigned char Function) {
    return resultOr(Bytes(), [&] {
        if (DeviceControl == nullptr) return Bytes();
        const std::string tags = buildTagString(Oid, "");
        if (tags.empty()) return Bytes();
        const std::string response =
            DeviceControl->sendCommand(AsterIDeviceControl::buildCommandMessage(
                                           0xD101, {{0x85, I2HEX(Function)}, {0x89, tags}}),
                                       kCommandTimeout);
        if (asterSdk.getStatusCode(response) != 0) return Bytes();
        const std::list<TLV> elements =
            TLV::parseTLVData(asterSdk.getResponseParameter(response, "89"));
        if (elements.empty()) return Bytes();
        return H2BV(elements.back().second);
    });
}

// Writes one item with D111, with the value's hex nested inside the tag path; the result is the
// device's status code as received (0 counts as success elsewhere), or STATUS_CODE_ERROR for a
// missing device or an invalid path.
int AsterDeviceConfiguration::setOIDValue(std::string Oid, unsigned char Function, Bytes Value) {
    return resultOr(static_cast<int>(STATUS_CODE_ERROR), [&] {
        if (DeviceControl == nullptr) return static_cast<int>(STATUS_CODE_ERROR);
        const std::string tags = buildTagString(Oid, hexOf(Value));
        if (tags.empty()) return static_cast<int>(STATUS_CODE_ERROR);
        const std::string response =
            DeviceControl->sendCommand(AsterIDeviceControl::buildCommandMessage(
                                           0xD111, {{0x85, I2HEX(Function)}, {0x89, tags}}),
                                       kCommandTimeout);
        return static_cast<int>(asterSdk.getStatusCode(response));
    });
}

// The switch only picks a tag path and a presentation; an unlisted info type returns empty text
// before any command is sent, and the types left at Form::Hex return the full hex of the value.
std::string AsterDeviceConfiguration::getDeviceInfo(InfoType infoType) {
    enum class Form { SerialNumber, Text, Hex };
    const char* path = nullptr;
    Form form = Form::Hex;
    switch (infoType) {
        case INFOTYPE_DeviceSerialNumber:
            path = "E2.E1.E1.E1.C1";
            form = Form::SerialNumber;
            break;
        case INFOTYPE_FirmwareVersion:
            path = "E1.E2.E2.E2.C2";
            form = Form::Text;
            break;
        case INFOTYPE_DeviceCapabilities:
            path = "E2.E1.E1.E1.C2";
            form = Form::Text;
            break;
        case INFOTYPE_Boot1Version:
            path = "E1.E2.E1.E1.C2";
            form = Form::Text;
            break;
        case INFOTYPE_Boot0Version:
            path = "E1.E2.E1.E2.C2";
            form = Form::Text;
            break;
        case INFOTYPE_FirmwareHash:
            path = "E1.E2.E6.E1.C1";
            break;
        case INFOTYPE_TamperStatus:
            path = "E3.E1.E1.E2.C3";
            break;
        case INFOTYPE_OperationStatus:
            path = "E3.E1.E2.E1.C1";
            break;
        case INFOTYPE_OfflineDetail:
            path = "E3.E1.E2.E1.C2";
            break;
        case INFOTYPE_DeviceModel:
            path = "E1.E2.E2.E1.C1";
            form = Form::Text;
            break;
        default:
            return std::string();
    }
    return resultOr(std::string(), [&] {
        const Bytes value = getOIDValue(path, 2);
        if (value.empty()) return std::string();
        switch (form) {
            case Form::SerialNumber:
                // Example: value bytes 12 34 56 78 90 give "1234567890", cut to "1234567".
                return BV2H(value).substr(0, 7);
            case Form::Text:
                return textValue(value);
            default:
                return BV2H(value);
        }
    });
}

// Unlike getOIDValue, data goes into 89 exactly as given, so the caller supplies the tag structure
// already built.
Bytes AsterDeviceConfiguration::getConfigInfo(unsigned char configType, Bytes data) {
    return resultOr(Bytes(), [&] {
        if (DeviceControl == nullptr) return Bytes();
        const std::string message = AsterIDeviceControl::buildCommandMessage(
            0xD101, {{0x85, I2HEX(configType)}, {0x89, BV2H(data)}});
        const std::string response = DeviceControl->sendCommand(message, kCommandTimeout);
        return H2BV(asterSdk.getResponseParameter(response, "89"));
    });
}

// The callback gets SUCCESS or ERROR along with the whole response as bytes, while the return
// value is the device's raw status. On an exception the callback gets ERROR and STATUS_CODE_ERROR
// is returned, with runCatchingAll keeping a throwing callback from escaping.
int AsterDeviceConfiguration::setConfigInfo(unsigned char configType, Bytes data,
                                            IConfigurationCallback* callback) {
    try {
        if (DeviceControl == nullptr) throw new std::runtime_error("Device is not opened.");
        const std::string message = AsterIDeviceControl::buildCommandMessage(
            0xD111, {{0x85, I2HEX(configType)}, {0x89, BV2H(data)}});
        const std::string response = DeviceControl->sendCommand(message, kCommandTimeout);
        const unsigned status = asterSdk.getStatusCode(response);
        result(callback, status == 0 ? STATUS_CODE_SUCCESS : STATUS_CODE_ERROR, H2BV(response));
        return static_cast<int>(status);
    } catch (std::runtime_error* error) {
        delete error;
    } catch (...) {
    }
    runCatchingAll([&] { result(callback, STATUS_CODE_ERROR); });
    return STATUS_CODE_ERROR;
}

// ---- Keys and secured commands ------------------------------------------------------------------

Bytes AsterDeviceConfiguration::getKeyInfo(unsigned char, Bytes data) {
    // Sends EF11 with data in 81 and rebuilds the answer from response parameters 81 to 84 and A6,
    // in that order, each wrapped as a TLV; empty ones are left out. The type argument is not
    // used.
    return resultOr(Bytes(), [&] {
        if (DeviceControl == nullptr) return Bytes();
        const std::string response = DeviceControl->sendCommand(
            AsterIDeviceControl::formattedCommandMessage("EF11, 81=" + BV2H(data)),
            kCommandTimeout);
        std::string keys;
        const std::pair<const char*, const char*> parameters[] = {
            {"81", "81"}, {"82", "82"}, {"83", "83"}, {"84", "84"}, {"A6", "a6"}};
        for (const auto& parameter : parameters) {
            const std::string value = asterSdk.getResponseParameter(response, parameter.second);
            if (!value.empty()) keys += tlv(parameter.first, value);
        }
        return H2BV(keys);
    });
}

int AsterDeviceConfiguration::updateKeyInfo(unsigned char, Bytes data, IConfigurationCallback*) {
    // Sends data as parameter 84 of EF01 and returns the raw device status; the type and callback
    // arguments are not used.
    return resultOr(static_cast<int>(STATUS_CODE_ERROR), [&] {
        if (DeviceControl == nullptr) return static_cast<int>(STATUS_CODE_ERROR);
        const std::string response = DeviceControl->sendCommand(
            AsterIDeviceControl::buildCommandMessage(0xEF01, {{0x84, BV2H(data)}}),
            kCommandTimeout);
        return static_cast<int>(asterSdk.getStatusCode(response));
    });
}

std::tuple<std::string, std::string> AsterDeviceConfiguration::getChallenge(
    unsigned short commandId) {
    // Asks for a challenge tied to commandId, sent as four hex digits; parameters 82 and 83 of the
    // answer serve sendSecureFile as SN and token.
    if (DeviceControl == nullptr) throw new std::runtime_error("Device is not opened.");
    const std::string response = DeviceControl->sendCommand(
        AsterIDeviceControl::formattedCommandMessage("E001,81=" + US2HEX4(commandId)),
        kCommandTimeout);
    return std::make_tuple(asterSdk.getResponseParameter(response, "82"),
                           asterSdk.getResponseParameter(response, "83"));
}

Bytes AsterDeviceConfiguration::getChallengeToken(Bytes data) {
    // The command id comes big-endian in exactly two bytes, so {0xD8, 0x11} asks for 0xD811; any
    // other length returns empty without contacting the device.
    if (data.size() != 2) return {};
    return resultOr(Bytes(), [&] {
        return H2BV(std::get<1>(getChallenge(static_cast<unsigned short>(data[0] << 8 | data[1]))));
    });
}

std::string AsterDeviceConfiguration::buildSecureParameter(unsigned short Key,
                                                           std::string hexData) {
    // Example: the secured file announcement passes kSecureFileKey, so A8 holds "1111", while 84,
    // 85 and A9 are present but empty.
    return tlv("81", hexData) + tlv("84", "") + tlv("85", "") + tlv("A8", US2HEX4(Key)) +
           tlv("A9", "");
}

std::string AsterDeviceConfiguration::wrapSecureCommand(
    std::string Command, std::string SecureParameter, std::string SN, std::string Token,
    std::function<Bytes(unsigned char, Bytes)> cmacFunction) {
    // The inner EEEE frame carries the secure parameter, SN, token and the plain command's 84; the
    // MAC covers the frame as built so far, so 9E is set only after cmacFunction runs, and left
    // empty when there is no cmacFunction.
    const AsterAPIFrameWork command = AsterAPIFrameWork::Parse(Command);
    AsterAPIFrameWork inner(0xEEEE);
    inner.SetParameterByTag(0xA1, SecureParameter);
    inner.SetParameterByTag(0x82, SN);
    inner.SetParameterByTag(0x83, Token);
    inner.SetParameterByTag(0x84, command.GetParameterByTag(0x84));
    Bytes mac;
    if (cmacFunction) mac = cmacFunction(0, inner.ToBytes());
    inner.SetParameterByTag(0x9E, mac);
    AsterAPIFrameWork outer(0xAA00);
    // The outer AA00 frame names the wrapped command as "0100" followed by its id in four hex
    // digits.
    outer.SetParameterByTag(0x81, "0100" + US2HEX4(command.ID()));
    outer.SetParameterByTag(0x84, inner.ToBytes());
    return BV2H(outer.ToBytes());
}

// ---- Firmware -----------------------------------------------------------------------------------

int AsterDeviceConfiguration::updateFirmware(unsigned short firmwareType, Bytes data,
                                             IConfigurationCallback* callback) {
    // An empty image is refused as an empty file is: nothing sent, nothing reported.
    if (data.empty()) return STATUS_CODE_ERROR;
    // Steps in order: install the tap, hash the image, send it with D801, wait for verification,
    // activate with D901 and wait for the update notice. Progress runs 1, 10, 10 to 60 during the
    // send, then 66, 68, 99 and 100, and the final result is always reported.
    Running operation(*this);
    const tessera_internal::AsterTransferWaits waits = tessera_internal::asterTransferWaits();

    // Settled by the first notification that decides them; shared with the tap, which a
    // delivery already under way may call once more after the tap was removed.
    struct Firmware {
        Outcome verified = Outcome::Pending;
        Outcome updated = Outcome::Pending;
    };
    auto state = std::make_shared<Firmware>();
    std::uint64_t tap = 0;
    int status = STATUS_CODE_ERROR;
    try {
        if (DeviceControl == nullptr) throw new std::runtime_error("Device is not opened.");
        // The tap sees the messages instead of the device's decoder: no events during the
        // update.
        tap = DeviceControl->addDataTap(
            [this, state](const std::string& message) {
                const unsigned core = asterSdk.getNotificationId(message);
                bool changed = false;
                std::lock_guard<std::mutex> g(waitLock_);
                auto settle = [&](Outcome& outcome, Outcome value) {
                    if (outcome != Outcome::Pending) return;
                    outcome = value;
                    changed = true;
                };
                // A failure notice settles both outcomes, so whichever wait is running ends in
                // Failure; settle ignores later notices for an outcome already decided, and
                // waiters are woken only on a change.
                if (core == kFirmwareFailureCore) {
                    settle(state->verified, Outcome::Failure);
                    settle(state->updated, Outcome::Failure);
                } else if (asterSdk.isNotification(message, kVerifiedCode, kVerifiedCore) ||
                           asterSdk.isNotification(message, kVerifiedCodeAlt, kUpdateCore)) {
                    settle(state->verified, Outcome::Success);
                } else if (asterSdk.isNotification(message, kUpdatedCode, kUpdateCore)) {
                    settle(state->updated, Outcome::Success);
                }
                if (changed) waitChanged_.notify_all();
            },
            false);

        // The tap is already in place, so notices that arrive as soon as the image lands are
        // caught.
        progress(callback, 1);
        const Bytes digest = sha256(data);
        const std::string digestHex = BV2H(digest);
        progress(callback, 10);

        // The image crosses into the library once, as the hex its command needs; the bytes are
        // let go as soon as that text exists.
        AsterIDeviceControl::CommandParams params = {
            {0x81, "03"}, {0x85, US2HEX4(firmwareType)}, {0x86, digestHex}};
        params.emplace_back(0x87, hexOf(data));
        // Swapping with an empty vector releases the buffer, which clear() would keep allocated.
        Bytes().swap(data);
        ProgressReporter sendProgress(callback, 10);
        const int timeout = DeviceControl->getConnectionInfo().ConnectionType == TSR_USB
                                ? kFirmwareDataTimeoutUsb
                                : kFirmwareDataTimeoutOther;
        // The image is moved on into the command object, never copied.
        const std::string dataResponse = DeviceControl->sendCommandObject(
            0xD801, std::move(params),
            [&sendProgress](double x) {
                // Maps the send fraction onto 10..60: x = 0.5 gives 35, x = 1 gives 60.
                sendProgress.report(static_cast<int>(100 * (0.5 * x + 0.10000000149011612)));
            },
            timeout);
        if (asterSdk.getStatusCode(dataResponse) != 0) {
            throw new std::runtime_error("failed : sending firmware data.");
        }

        if (waitUntil(
                operation, [&] { return state->verified != Outcome::Pending; },
                waits.verification) != WaitEnd::Done ||
            state->verified != Outcome::Success) {
            throw new std::runtime_error("failed : verifying firmware data.");
        }

        progress(callback, 66);
        // Activation names the same firmware type and digest as the D801 transfer.
        const std::string activate = AsterIDeviceControl::buildCommandMessage(
            0xD901, {{0x81, "03"}, {0x82, "00"}, {0x85, US2HEX4(firmwareType)}, {0x86, digestHex}});
        const std::string updateResponse = DeviceControl->sendCommand(activate, kCommandTimeout);
        progress(callback, 68);
        if (asterSdk.getStatusCode(updateResponse) != 0) {
            throw new std::runtime_error("failed : update firmware command.");
        }

        if (waitUntil(
                operation, [&] { return state->updated != Outcome::Pending; }, waits.update) !=
                WaitEnd::Done ||
            state->updated != Outcome::Success) {
            throw new std::runtime_error("failed : update firmware.");
        }
        progress(callback, 99);
        progress(callback, 100);
        status = STATUS_CODE_SUCCESS;
    } catch (std::runtime_error* error) {
        delete error;
        status = STATUS_CODE_ERROR;
    } catch (...) {
        status = STATUS_CODE_ERROR;
    }
    // The result is reported before the tap is removed, and runCatchingAll keeps a throwing
    // callback from skipping the removal.
    runCatchingAll([&] { result(callback, status); });
    if (tap != 0) DeviceControl->removeDataTap(tap);
    return status;
}

// ---- Files and images ---------------------------------------------------------------------------

int AsterDeviceConfiguration::getFile(Bytes fileID, IConfigurationCallback* callback) {
    // A wrong-length id or a missing device returns at once, without calling the callback.
    if (fileID.size() != 4) return STATUS_CODE_UNAVAILABLE;
    if (DeviceControl == nullptr) return STATUS_CODE_ERROR;
    Running operation(*this);
    const auto wait = tessera_internal::asterTransferWaits().file;

    // The first file message that arrives while this runs; shared with the tap, which a
    // delivery already under way may still call after the tap was removed.
    struct Arrival {
        std::optional<std::string> payload;
    };
    auto arrival = std::make_shared<Arrival>();
    std::uint64_t tap = 0;
    int status = STATUS_CODE_ERROR;
    try {
        const std::string message =
            AsterIDeviceControl::buildCommandMessage(0xD821, {{0x81, BV2H(fileID)}, {0x87, "01"}});
        // Installed before D821 is sent, so the file message cannot go unseen; only the first file
        // payload is kept.
        tap = DeviceControl->addDataTap(
            [this, arrival](const std::string& data) {
                if (!asterSdk.isFile(data)) return;
                std::string payload = asterSdk.getFilePayload(data);
                {
                    std::lock_guard<std::mutex> g(waitLock_);
                    if (!arrival->payload) arrival->payload = std::move(payload);
                }
                waitChanged_.notify_all();
            },
            true);
        const std::string response = DeviceControl->sendCommand(message, kCommandTimeout);
        if (asterSdk.getStatusCode(response) == 0) {
            const WaitEnd end = waitUntil(
                operation, [&] { return arrival->payload.has_value(); }, wait);
            if (end == WaitEnd::Done) {
                std::string payload;
                {
                    // Read under waitLock_ because the tap keeps reading arrival under that lock
                    // until it is removed.
                    std::lock_guard<std::mutex> g(waitLock_);
                    payload = *arrival->payload;
                }
                result(callback, STATUS_CODE_SUCCESS, H2BV(payload));
                status = STATUS_CODE_SUCCESS;
            } else if (end == WaitEnd::TimedOut) {
                // A time-out is reported to the callback as STATUS_CODE_TIMEOUT but still returned
                // as STATUS_CODE_ERROR.
                result(callback, STATUS_CODE_TIMEOUT);
            }
            // A wait ended by the connection's end is no time-out: nothing is reported.
        }
    } catch (std::runtime_error* error) {
        delete error;
        status = STATUS_CODE_ERROR;
    } catch (...) {
        status = STATUS_CODE_ERROR;
    }
    if (tap != 0) DeviceControl->removeDataTap(tap);
    return status;
}

// Sends the content as one file message under the id taken from the file type, reporting progress
// 0 to 100 and then the result. Callers check DeviceControl beforehand; an empty or oversized file
// type throws out to their catch blocks.
int AsterDeviceConfiguration::sendFileMessage(const Bytes& fileType, const Bytes& data,
                                              unsigned short commandId,
                                              IConfigurationCallback* callback) {
    const std::string message =
        AsterIDeviceControl::fileMessage(fileIdOf(fileType), hexOf(data), commandId);
    ProgressReporter sendProgress(callback, 0);
    const std::string response = DeviceControl->sendCommand(
        message, [&sendProgress](double x) { sendProgress.report(static_cast<int>(100 * x)); },
        kFileMessageTimeout);
    const int status =
        asterSdk.getStatusCode(response) == 0 ? STATUS_CODE_SUCCESS : STATUS_CODE_ERROR;
    result(callback, status);
    return status;
}

// Empty content is refused with no report. Otherwise D812 announces the file, and on status 0
// sendFileMessage sends the content and reports the outcome itself; a failure before that point
// reports ERROR here.
int AsterDeviceConfiguration::sendFile(Bytes fileType, Bytes data,
                                       IConfigurationCallback* callback) {
    if (data.empty()) return STATUS_CODE_ERROR;
    Running operation(*this);
    try {
        if (DeviceControl == nullptr) throw new std::runtime_error("Device is not opened.");
        const std::string response = DeviceControl->sendCommand(
            AsterIDeviceControl::buildCommandMessage(0xD812, announcement(fileType, data)),
            kCommandTimeout);
        if (asterSdk.getStatusCode(response) == 0) {
            return sendFileMessage(fileType, data, 0xD812, callback);
        }
    } catch (std::runtime_error* error) {
        delete error;
    } catch (...) {
    }
    runCatchingAll([&] { result(callback, STATUS_CODE_ERROR); });
    return STATUS_CODE_ERROR;
}

int AsterDeviceConfiguration::sendSecureFile(Bytes fileType, Bytes data,
                                             IConfigurationCallback* callback) {
    // The announcement goes out as a secured command: a challenge for D811 supplies SN and token,
    // and the callback's OnCalculateMAC signs the inner frame. A null callback or an unsuccessful
    // MAC leaves the MAC empty, and the device's answer then decides.
    Running operation(*this);
    try {
        if (DeviceControl == nullptr) throw new std::runtime_error("Device is not opened.");
        const std::string command =
            AsterIDeviceControl::buildCommandMessage(0xD811, announcement(fileType, data));
        const std::string secureParameter =
            buildSecureParameter(kSecureFileKey, kSecureFileParameterData);
        std::string sn;
        std::string token;
        std::tie(sn, token) = getChallenge(0xD811);
        const std::string wrapped = wrapSecureCommand(
            command, secureParameter, sn, token, [callback](unsigned char macType, Bytes macData) {
                if (callback == nullptr) return Bytes();
                IResult mac = callback->OnCalculateMAC(macType, std::move(macData));
                return mac.Status == STATUS_CODE_SUCCESS ? mac.Data.ByteArray : Bytes();
            });
        const std::string response = DeviceControl->sendCommand(wrapped, kCommandTimeout);
        if (asterSdk.getStatusCode(response) == 0) {
            return sendFileMessage(fileType, data, 0xD811, callback);
        }
    } catch (std::runtime_error* error) {
        delete error;
    } catch (...) {
    }
    runCatchingAll([&] { result(callback, STATUS_CODE_ERROR); });
    return STATUS_CODE_ERROR;
}

int AsterDeviceConfiguration::sendImage(unsigned char imageID, Bytes data,
                                        IConfigurationCallback* callback) {
    // imageID 1 to 4 selects file types 02000000 to 02000003, so imageID 3 sends as 02 00 00 02;
    // any other id returns UNAVAILABLE with no report.
    static const std::vector<Bytes> images = {{0x02, 0x00, 0x00, 0x00},
                                              {0x02, 0x00, 0x00, 0x01},
                                              {0x02, 0x00, 0x00, 0x02},
                                              {0x02, 0x00, 0x00, 0x03}};
    if (imageID < 1 || imageID > images.size()) return STATUS_CODE_UNAVAILABLE;
    return sendFile(images[imageID - 1], std::move(data), callback);
}

int AsterDeviceConfiguration::setDisplayImage(unsigned char imageID) {
    // Writes imageID as a single byte with function 1 and returns setOIDValue's status.
    return setOIDValue("E2.E3.E1.E1.C1", 1, {imageID});
}

}  // namespace TESSERA
