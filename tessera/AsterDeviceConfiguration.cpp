/*
 * Builds device commands with asterSdk and sends them through the AsterIDeviceControl given to
 * initialize, which every method that sends needs first. getConfigInfo is a single request and
 * answer. getFile also listens for a file message that arrives apart from the answer, and waits
 * for it on a lock and condition variable shared with waitUntil, abortWaits and resumeWaits. While
 * the abort flag is set, every wait ends at once with failure until resumeWaits clears it. The
 * remaining operations send nothing and return an empty value or STATUS_CODE_UNAVAILABLE.
 */
#include "AsterDeviceConfiguration.h"

#include <memory>
#include <optional>

#include "AdapterErrors.h"
#include "AsterIDeviceControl.h"
#include "AsterSdk.h"
#include "stdafx.h"

namespace TESSERA {

namespace {
constexpr int kCommandTimeout = 1000;
// How long getFile waits, after the device accepted the request, for the file message itself.
constexpr std::chrono::milliseconds kFileWait(5000);

// A command object built, turned into message hex and deleted again.
std::string commandMessage(unsigned short commandId,
                           const std::vector<std::pair<unsigned char, std::string>>& params) {
    void* command = asterSdk.createCommand(commandId);
    if (command == nullptr) return std::string();
    // The guard deletes the command on every exit from this function, including a throw from
    // setCommandParameter or getCommandBytesInHex.
    struct Delete {
        void* command;
        ~Delete() {
            runCatchingAll([this] { asterSdk.deleteCommand(command); });
        }
    } deleteLater{command};
    // Parameters are set in the order the caller lists them.
    for (const auto& param : params)
        asterSdk.setCommandParameter(command, param.first, param.second);
    return asterSdk.getCommandBytesInHex(command);
}
}  // namespace

bool AsterDeviceConfiguration::initialize(AsterIDeviceControl* pDeviceControl) {
    DeviceControl = pDeviceControl;
    return DeviceControl != nullptr;
}

// The predicate is evaluated under waitLock_, the same lock the data tap holds when it stores a
// payload. The result is true only when done holds and no abort is pending: an abortWaits during
// the wait gives false even if the payload had already arrived.
template <typename Predicate>
bool AsterDeviceConfiguration::waitUntil(Predicate done, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(waitLock_);
    waitChanged_.wait_for(g, limit, [&] { return waitsAborted_ || done(); });
    return !waitsAborted_ && done();
}

void AsterDeviceConfiguration::abortWaits() {
    {
        std::lock_guard<std::mutex> g(waitLock_);
        // The flag is set under the lock so that a waiter between its predicate check and going to
        // sleep cannot miss the wake-up.
        waitsAborted_ = true;
    }
    waitChanged_.notify_all();
}

// No notify is needed, since clearing the flag releases no waiter.
void AsterDeviceConfiguration::resumeWaits() {
    std::lock_guard<std::mutex> g(waitLock_);
    waitsAborted_ = false;
}

std::vector<unsigned char> AsterDeviceConfiguration::getConfigInfo(
    unsigned char configType, std::vector<unsigned char> data) {
    // The empty vector given first is the fallback answer of resultOr.
    return resultOr(std::vector<unsigned char>(), [&] {
        if (DeviceControl == nullptr) return std::vector<unsigned char>();
        const std::string message =
            commandMessage(0xD101, {{0x85, I2HEX(configType)}, {0x89, BV2H(data)}});
        const std::string response = DeviceControl->sendCommand(message, kCommandTimeout);
        return H2BV(asterSdk.getResponseParameter(response, "89"));
    });
}

int AsterDeviceConfiguration::getFile(std::vector<unsigned char> fileID,
                                      IConfigurationCallback* callback) {
    // A file ID must be exactly four bytes; any other length is refused before the device is
    // checked.
    if (fileID.size() != 4) return STATUS_CODE_UNAVAILABLE;
    if (DeviceControl == nullptr) return STATUS_CODE_ERROR;

    // The first file message that arrives while this runs; shared with the tap, which a
    // delivery already under way may still call after the tap was removed.
    struct Arrival {
        std::optional<std::string> payload;
    };
    // Held by shared_ptr so that a tap call still running after removeDataTap has a live object to
    // write to.
    auto arrival = std::make_shared<Arrival>();
    std::uint64_t tap = 0;
    int result = STATUS_CODE_ERROR;
    try {
        const std::string message = commandMessage(0xD821, {{0x81, BV2H(fileID)}, {0x87, "01"}});
        // The tap is added before the command is sent, so a file message following the answer
        // closely is not missed.
        tap = DeviceControl->addDataTap(
            [this, arrival](const std::string& data) {
                if (!asterSdk.isFile(data)) return;
                std::string payload = asterSdk.getFilePayload(data);
                {
                    std::lock_guard<std::mutex> g(waitLock_);
                    // Only the first file message is kept; later ones are ignored.
                    if (!arrival->payload) arrival->payload = std::move(payload);
                }
                waitChanged_.notify_all();
            },
            true);
        const std::string response = DeviceControl->sendCommand(message, kCommandTimeout);
        // When the device refuses the request, the callback is not called and the result stays
        // STATUS_CODE_ERROR.
        if (asterSdk.getStatusCode(response) == 0) {
            if (waitUntil([&] { return arrival->payload.has_value(); }, kFileWait)) {
                std::string payload;
                {
                    std::lock_guard<std::mutex> g(waitLock_);
                    payload = *arrival->payload;
                }
                if (callback != nullptr) callback->OnResult(STATUS_CODE_SUCCESS, H2BV(payload));
                result = STATUS_CODE_SUCCESS;
            } else if (callback != nullptr) {
                callback->OnResult(STATUS_CODE_TIMEOUT, {});
            }
        }
    } catch (std::runtime_error* error) {
        // This catch takes errors thrown as pointers, which must be deleted here.
        delete error;
        result = STATUS_CODE_ERROR;
    } catch (...) {
        result = STATUS_CODE_ERROR;
    }
    // Runs after both handlers, so the tap is removed whether the command succeeded, failed or
    // threw.
    if (tap != 0) DeviceControl->removeDataTap(tap);
    return result;
}

// ---- Not available yet: nothing is sent ---------------------------------------------------------

std::string AsterDeviceConfiguration::getDeviceInfo(InfoType) {
    // Answers an empty text for every info type.
    return std::string();
}

std::vector<unsigned char> AsterDeviceConfiguration::getKeyInfo(unsigned char,
                                                                std::vector<unsigned char>) {
    return {};
}

std::vector<unsigned char> AsterDeviceConfiguration::getChallengeToken(std::vector<unsigned char>) {
    return {};
}

int AsterDeviceConfiguration::setConfigInfo(unsigned char, std::vector<unsigned char>,
                                            IConfigurationCallback*) {
    return STATUS_CODE_UNAVAILABLE;
}

int AsterDeviceConfiguration::updateKeyInfo(unsigned char, std::vector<unsigned char>,
                                            IConfigurationCallback*) {
    return STATUS_CODE_UNAVAILABLE;
}

int AsterDeviceConfiguration::updateFirmware(unsigned short, std::vector<unsigned char>,
                                             IConfigurationCallback*) {
    return STATUS_CODE_UNAVAILABLE;
}

int AsterDeviceConfiguration::sendFile(std::vector<unsigned char>, std::vector<unsigned char>,
                                       IConfigurationCallback*) {
    return STATUS_CODE_UNAVAILABLE;
}

int AsterDeviceConfiguration::sendSecureFile(std::vector<unsigned char>, std::vector<unsigned char>,
                                             IConfigurationCallback*) {
    return STATUS_CODE_UNAVAILABLE;
}

int AsterDeviceConfiguration::sendImage(unsigned char, std::vector<unsigned char>,
                                        IConfigurationCallback*) {
    return STATUS_CODE_UNAVAILABLE;
}

int AsterDeviceConfiguration::setDisplayImage(unsigned char) {
    return STATUS_CODE_UNAVAILABLE;
}

}  // namespace TESSERA
