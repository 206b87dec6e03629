#include "orb/AsterIDevice.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "family/AdapterErrors.h"
#include "family/DeviceFamily.h"
#include "family/DeviceRegistry.h"
#include "orb/AsterHWConfig.h"
#include "stdafx.h"
#include "tessera/ConfigurationInfo.h"
#include "tessera/ConnectionStateBuilder.h"

namespace TESSERA {

// Makes the family known to CoreAPI as ORB.
static const DeviceFamilyRegistration<AsterIDevice> registration(ORB);

namespace {
// Every live device by its creation text. Never destroyed: devices may still be released while
// the process exits.
DeviceRegistry<AsterIDevice>& activeDevices() {
    static auto& devices = *new DeviceRegistry<AsterIDevice>();
    return devices;
}

// The identifier of the file in which the reader keeps a captured signature.
const std::vector<unsigned char> kSignatureFileId = {0x01, 0x00, 0x00, 0x00};
// The configuration item of the hardware-configuration record.
const char kHardwareConfigurationOid[] = "2.2.1.1.1.4";
}  // namespace

// ---- Lifecycle ----------------------------------------------------------------------------------

AsterIDevice::AsterIDevice(TSR_DEVICE_CONNECTION_TYPE type, std::string info)
    : DeviceControl(AsterSdk::connectionKind(type), info), initialInfo(info) {
    if (!activeDevices().add(info, this)) throw std::runtime_error(info + " already exist");

    try {
        const nlohmann::json entry = nlohmann::json::parse(info);
        if (!entry.is_object()) throw std::invalid_argument("not a device-list entry");
        for (const auto& member : entry.items()) {
            if (member.key() == "Name") {
                _deviceInfo.Name = member.value().get<std::string>();
            } else if (member.key() == "DSN") {
                _deviceInfo.Serial = member.value().get<std::string>();
            } else if (member.key() == "Product") {
                _deviceInfo.Model = member.value().get<std::string>();
            } else if (member.key() == "Path") {
                devicePath = member.value().get<std::string>();
            }
        }
    } catch (...) {
        // A plain address (or an unreadable entry) names the device itself.
        _deviceInfo.Name = info;
    }
    if (devicePath.empty()) devicePath = info;

    DeviceControl.owner = this;
    DeviceControl.evtDataArrived = [this](std::string data) { onDeviceData(std::move(data)); };
    DeviceControl.evtStatusChanged = [this](ConnectionState state) {
        onDeviceConnectionChanged(state);
    };
    // A close or a loss ends the configuration's waits for the reader at once.
    DeviceControl.evtClosing = [this] { DeviceConfiguration.endWaits(); };
    DeviceConfiguration.initialize(&DeviceControl);
}

AsterIDevice::~AsterIDevice() {
    // Nothing of this device may run once it is gone: event delivery stops (a library thread
    // held back by a full event queue goes on), the signature fetch is ended and joined, the
    // connection closed, running configuration operations ended, and the library's callbacks
    // that are still running (a loss being reported, a message being decoded) are waited for.
    events.stop();
    stopSignatureFetch();
    DeviceControl.shutdown();
    // Configuration operations running on application threads fail promptly now (their waits
    // were aborted, the connection is closed); they are waited for.
    DeviceConfiguration.waitIdle();
    activeDevices().remove(initialInfo, this);
}

std::vector<TSR_DEVICE_CONNECTION_TYPE> AsterIDevice::getSupportedConnectionTypes() {
    return {TSR_USB, TSR_WS, TSR_WS_TRUST, TSR_SERIAL, TSR_BLE_EMV};
}

bool AsterIDevice::IsEnumable(TSR_DEVICE_CONNECTION_TYPE type) {
    return type == TSR_USB || type == TSR_BLE_EMV;
}

std::vector<AsterIDevice*> AsterIDevice::enumDevices(TSR_DEVICE_CONNECTION_TYPE type) {
    std::vector<AsterIDevice*> result;
    if (!AsterSdk::IsSdkReady()) return result;
    const std::string list = resultOr(
        std::string(), [&] { return asterSdk.getDeviceList(AsterSdk::connectionKind(type)); });
    if (list.empty()) return result;

    // An unreadable list, or an entry without a text "Path", lists nothing for that part
    // rather than failing the whole enumeration.
    const nlohmann::json entries = nlohmann::json::parse(list, nullptr, false);
    if (entries.is_array()) {
        for (const auto& entry : entries) {
            runCatchingAll([&] {
                const std::string path = entry.at("Path").get<std::string>();
                const std::string text = entry.dump();
                AsterIDevice* device = activeDevices().find(path);
                if (device == nullptr) device = activeDevices().find(text);
                // A device made meanwhile for the same text makes the constructor throw: the
                // entry is skipped rather than listed twice.
                result.push_back(device != nullptr ? device : new AsterIDevice(type, text));
            });
        }
    }

    // Devices the application opened by address join the list even when the library does not
    // show them.
    for (AsterIDevice* device : activeDevices().snapshot()) {
        const ConnectionInfo info = device->DeviceControl.getConnectionInfo();
        if (info.ConnectionType != type || !device->DeviceControl.isOpen()) continue;
        const bool listed = std::any_of(result.begin(), result.end(), [&](AsterIDevice* d) {
            return d->DeviceControl.getConnectionInfo().Address == info.Address;
        });
        if (!listed) result.push_back(device);
    }
    return result;
}

AsterIDevice* AsterIDevice::getDevice(TSR_DEVICE_CONNECTION_TYPE type, std::string path) {
    if (AsterIDevice* registered = activeDevices().find(path)) return registered;
    if (path.empty() && IsEnumable(type)) {
        std::vector<AsterIDevice*> listed = enumDevices(type);
        if (!listed.empty()) return listed.front();
    }
    return new AsterIDevice(type, path);
}

AsterIDevice* AsterIDevice::getDevice(TSR_DEVICE_CONNECTION_TYPE type, std::string path,
                                      CertificateInfo cert) {
    if (!cert.Data.empty()) {
        if (asterSdk.loadCertificate(cert.Format, BV2H(cert.Data), cert.Password) != 0) {
            return nullptr;
        }
        // Told for the library's sake only: liborbdev takes the host-name rule from each link's
        // own type, so this process-wide call cannot lift the check from another device.
        asterSdk.setIgnoreNameMismatch(type == TSR_WS_TRUST);
    }
    return getDevice(type, path);
}

void AsterIDevice::releaseDevice(AsterIDevice* device) {
    if (device == nullptr) return;
    // Out of the registry at once, so that no listing hands it out again, and no event starts
    // any more; destroyed now, or once the OnEvent still running has returned (not waited for).
    activeDevices().remove(device->initialInfo, device);
    IBaseDevice::destroy(device);
}

void AsterIDevice::dispose() {
    DeviceEntry entry(this);
    // The fetch is ended first: it would otherwise send through the connection being closed.
    stopSignatureFetch();
    struct Allow {
        AsterIDevice& device;
        ~Allow() { device.allowSignatureFetch(); }
    } allowAgain{*this};
    DeviceControl.close();
}

// ---- Identity and capabilities ------------------------------------------------------------------

std::string AsterIDevice::getName() {
    if (!_deviceInfo.Name.empty()) return _deviceInfo.Name;
    if (!_deviceInfo.Serial.empty()) return _deviceInfo.Serial;
    return devicePath;
}

ConnectionInfo AsterIDevice::getConnectionInfo() {
    return DeviceControl.getConnectionInfo();
}

ConnectionState AsterIDevice::getConnectionState() {
    return DeviceControl.isOpen() ? CONNECTION_STATE_Connected : CONNECTION_STATE_Disconnected;
}

DeviceInfo AsterIDevice::getDeviceInfo() {
    return _deviceInfo;
}

DeviceCapability AsterIDevice::getDeviceCapabilities() {
    DeviceEntry entry(this);
    if (!DeviceControl.isOpen()) DeviceControl.open();
    if (!DeviceControl.isOpen()) {
        return DeviceCapability(PAYMENT_METHOD_CONTACTLESS, false, false, false, true, false, true);
    }
    const ConfigurationInfo item = ConfigurationInfo::fromASN1Oid(kHardwareConfigurationOid);
    const AsterHWConfig hardware(
        DeviceConfiguration.getConfigInfo(item.configType, item.OidAndValue));
    int methods = PAYMENT_METHOD_CONTACTLESS | PAYMENT_METHOD_NFC;
    if (hardware.BarCode()) methods |= PAYMENT_METHOD_BARCODE;
    if (hardware.MSR()) methods |= PAYMENT_METHOD_MSR;
    if (hardware.Chip()) methods |= PAYMENT_METHOD_CONTACT;
    if (hardware.LCD()) methods |= PAYMENT_METHOD_MANUAL_ENTRY;
    const bool lcd = hardware.LCD();
    return DeviceCapability(methods, lcd, lcd, lcd, true, false, true);
}

IDeviceControl* AsterIDevice::getDeviceControl() {
    return &DeviceControl;
}

IDeviceConfiguration* AsterIDevice::getConfiguration() {
    DeviceEntry entry(this);
    runCatchingAll([this] {
        if (!DeviceControl.isOpen()) DeviceControl.open();
    });
    return DeviceControl.isOpen() ? &DeviceConfiguration : nullptr;
}

// ---- Events -------------------------------------------------------------------------------------

bool AsterIDevice::subscribeAll(IEventSubscriber* eventCallback) {
    events.replace(eventCallback);
    return true;
}

bool AsterIDevice::unsubscribeAll(IEventSubscriber*) {
    events.replace(nullptr);
    return true;
}

void AsterIDevice::sendEvent(EventType evt, IData data) {
    raiseEvent(evt, std::move(data));
}

void AsterIDevice::onDeviceConnectionChanged(ConnectionState state) {
    connectionChanging(state);
    sendConnectionState(state);
}

void AsterIDevice::sendConnectionState(ConnectionState state) {
    {
        std::lock_guard<std::mutex> g(stateLock_);
        if (state == _connectionState) return;
        _connectionState = state;
    }
    const std::string text = ConnectionStateBuilder::GetString(state);
    // A loss reported by the library releases the connection; when the control was still open
    // this reports Disconnecting and Disconnected from inside (before this event).
    if (state == CONNECTION_STATE_Disconnected) runCatchingAll([this] { DeviceControl.close(); });
    sendEvent(EVENT_TYPE_ConnectionState, IData(text));
}

void AsterIDevice::sendOperationStatus(TSR_OPERATION_STATUS statusValue, std::string opeationDetail,
                                       std::string statusDetail, std::string deviceDetail) {
    const char* name = "";
    switch (statusValue) {
        case TSR_OS_Started:
            name = "operation_started";
            break;
        case TSR_OS_Warning:
            name = "operation_warning";
            break;
        case TSR_OS_Failed:
            name = "operation_failed";
            break;
        case TSR_OS_Done:
            name = "operation_done";
            break;
        default:
            break;
    }
    sendEvent(EVENT_TYPE_OperationStatus, IData(std::string(name) + "," + opeationDetail + "," +
                                                statusDetail + "," + deviceDetail));
}

// ---- The captured-signature fetch ---------------------------------------------------------------

void AsterIDevice::requestSignatureFetch() {
    std::lock_guard<std::mutex> g(fetchLock_);
    if (fetchStopped_) return;
    ++fetchPending_;
    if (fetchRunning_) return;
    // The previous thread has left its loop (fetchRunning_ is false): joining is immediate.
    if (fetchThread_.joinable()) fetchThread_.join();
    fetchThread_ = std::thread(&AsterIDevice::runSignatureFetches, this);
    fetchRunning_ = true;
}

void AsterIDevice::runSignatureFetches() {
    for (;;) {
        {
            std::lock_guard<std::mutex> g(fetchLock_);
            if (fetchStopped_ || fetchPending_ == 0) {
                fetchPending_ = 0;
                fetchRunning_ = false;
                return;
            }
            --fetchPending_;
        }
        // The file that arrives is decoded into the signature event by onDeviceData.
        runCatchingAll([this] { DeviceConfiguration.getFile(kSignatureFileId, nullptr); });
    }
}

void AsterIDevice::stopSignatureFetch() {
    std::thread fetch;
    {
        std::lock_guard<std::mutex> g(fetchLock_);
        fetchStopped_ = true;
        fetchPending_ = 0;
        fetch = std::move(fetchThread_);
    }
    DeviceConfiguration.abortWaits();
    if (fetch.joinable()) fetch.join();
}

void AsterIDevice::allowSignatureFetch() {
    DeviceConfiguration.resumeWaits();
    std::lock_guard<std::mutex> g(fetchLock_);
    fetchStopped_ = false;
}

}  // namespace TESSERA
