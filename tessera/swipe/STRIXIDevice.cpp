/*
 * Implements one swipe reader of the device family: a never-destroyed registry maps upper-cased
 * addresses to listed devices, so enumDevices hands back the same objects on repeated listings,
 * and getDevice and releaseDevice look entries up or remove them. Each device owns a control and a
 * configuration. The constructors point the control back at the device, bind the configuration to
 * the control and route the control's callbacks into the on* handlers, which raise events through
 * deliver. The query methods open the connection lazily and return fixed defaults when it stays
 * closed. The transaction and NFC methods build hex command strings for the control's length and
 * extended exchanges and succeed only on result code 0.
 */
#include "swipe/STRIXIDevice.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "bind/StrixSdk.h"
#include "family/AdapterErrors.h"
#include "family/Amount.h"
#include "family/DeviceFamily.h"
#include "family/DeviceRegistry.h"
#include "stdafx.h"
#include "tessera/ConnectionStateBuilder.h"

namespace TESSERA {

namespace {

// The registry of listed devices by upper-cased address. Never destroyed: devices may still be
// released while the process exits.
DeviceRegistry<STRIXIDevice>& activeDevices() {
    // A function-local static is initialized exactly once, even with concurrent first calls.
    static auto& devices = *new DeviceRegistry<STRIXIDevice>();
    return devices;
}

const std::map<TSR_DEVICE_CONNECTION_TYPE, std::string>& typePrefix() {
    static const std::map<TSR_DEVICE_CONNECTION_TYPE, std::string> prefixes = {
        {TSR_USB, "HID://"},          {TSR_BLE, "BLE://"},       {TSR_BLE_EMV, "BLEEMV://"},
        {TSR_BLE_EMVT, "BLEEMVT://"}, {TSR_SERIAL, "SERIAL://"},
    };
    return prefixes;
}

// The models by product id. Name lookup takes the last matching row, capability lookup the
// first, so the repeated ids keep both their rows.
const dummy_device_info device_info[] = {
    {1, "Keyboard Mode Swipe Reader", {0, false, false, false, false, false, false}},
    {2, "Standard Swipe Reader", {0, false, false, false, true, false, false}},
    {2, "Standard Insert Reader", {0, false, false, false, true, false, false}},
    {17, "Cardova Swipe Reader", {0, false, false, false, true, false, false}},
    {18, "Carvoda Boot Loader", {0, false, false, false, false, false, false}},
    {19, "Carvoda Insert Reader", {0, false, false, false, true, false, false}},
    {20, "Cardova Wireless Reader", {0, false, false, false, true, false, false}},
    {23, "VANTOR Keyboard", {0, false, false, false, true, false, false}},
    {24, "VANTOR", {0, false, false, false, true, false, false}},
    {25, "eTorvo", {2, false, false, false, true, false, true}},
    {281, "eTorvo BluetoothLE", {2, false, false, false, true, false, true}},
    {26, "mTorvo", {2, false, false, false, true, false, false}},
    {28, "tTorvo", {7, false, false, false, true, true, true}},
    {284, "tTorvo BluetoothLE", {7, false, false, false, true, true, true}},
    {29, "kTorvo", {7, false, false, false, true, true, true}},
    {30, "Brevo", {4, false, false, false, false, false, false}},
    {31, "iTorvo 6", {7, false, false, false, true, true, false}},
    {8784, "MICR", {0, false, false, false, true, false, false}},
    {8785, "MICR Keyboard", {0, false, false, false, true, false, false}},
    {8786, "Chexon", {0, false, false, false, true, false, false}},
    {8784, "MICR", {0, false, false, false, true, false, false}},
    {21335, "ODM Boot Loader", {0, false, false, false, false, false, false}},
    {0, "", {0, false, false, false, false, false, false}},
};

// amount.cents and cashBack.cents are printed with %012lld, so 1234 cents goes on the wire as
// "000000001234".
constexpr int kAmountDigits = 12;  // six bytes of packed decimal digits on the wire

// Texts of the progress codes 0-61 of a transaction-status notification.
const std::vector<std::string>& progressString() {
    static const std::vector<std::string> texts = [] {
        // Every index not overwritten below stays "transaction_error", namely 18, 22 to 40 and 46
        // to 58.
        std::vector<std::string> t(62, "transaction_error");
        t[0] = "";
        for (int i = 1; i <= 16; ++i) t[static_cast<size_t>(i)] = "transaction_in_progress";
        t[17] = "transaction_completed";
        t[19] = "transaction_approved";
        t[20] = "transaction_declined";
        t[21] = "transaction_cancelled";
        t[41] = "card_removed";
        t[42] = "card_collision";
        t[43] = "transaction_in_progress";
        t[44] = "transaction_completed";
        t[45] = "try_another_interface";
        for (int i = 59; i <= 61; ++i) t[static_cast<size_t>(i)] = "technical_fallback";
        return t;
    }();
    return texts;
}

}  // namespace

// Constructed during static initialization with the family's device type SWR.
static const DeviceFamilyRegistration<STRIXIDevice> registration(SWR);

STRIXIDevice::STRIXIDevice() {
    // The owner is set first because the library callbacks build their DeviceEntry from
    // control->owner.
    DeviceControl.owner = this;
    // DeviceControl is declared before DeviceConfiguration, so the control is already constructed
    // when the configuration binds to it.
    DeviceConfiguration.initialize(&DeviceControl);
    connectHooks();
}

STRIXIDevice::STRIXIDevice(TSR_DEVICE_CONNECTION_TYPE type, std::string info)
    : DeviceControl(type, std::move(info)) {
    DeviceControl.owner = this;
    DeviceConfiguration.initialize(&DeviceControl);
    connectHooks();
}

STRIXIDevice::~STRIXIDevice() {
    // Event delivery stops first, so that a library thread held back by a full event queue
    // returns; then, while this object is still whole, the connection goes: afterwards no
    // callback of the library reaches it.
    events.stop();
    DeviceControl.release();
    // The registry takes both the address and this, so only this object's own entry is removed.
    activeDevices().remove(DeviceControl.getConnectionInfo().Address, this);
}

void STRIXIDevice::connectHooks() {
    // The hooks capture this. They are only reached through the library's callbacks, and the
    // destructor releases the connection before the object goes away.
    DeviceControl.evtStatusChanged = [this](ConnectionState state) {
        onDeviceConnectionChanged(state);
    };
    DeviceControl.evtDataArrived = [this](std::string data) { onDeviceData(std::move(data)); };
    DeviceControl.evtCardDataArrived = [this](std::string data) { onCardData(std::move(data)); };
    DeviceControl.evtNotificationArrived = [this](unsigned int id, std::string data) {
        onNotification(id, std::move(data));
    };
}

std::vector<TSR_DEVICE_CONNECTION_TYPE> STRIXIDevice::getSupportedConnectionTypes() {
    return {TSR_USB, TSR_BLE, TSR_BLE_EMV, TSR_BLE_EMVT, TSR_SERIAL};
}

// Serial readers are not listed by the library, so only the four network and HID types count as
// enumerable.
bool STRIXIDevice::IsEnumable(TSR_DEVICE_CONNECTION_TYPE connectionType) {
    return connectionType == TSR_USB || connectionType == TSR_BLE ||
           connectionType == TSR_BLE_EMV || connectionType == TSR_BLE_EMVT;
}

std::vector<STRIXIDevice*> STRIXIDevice::enumDevices(TSR_DEVICE_CONNECTION_TYPE type) {
    const auto prefix = typePrefix().find(type);
    if (prefix == typePrefix().end()) return {};
    if (!StrixSdk::IsSdkReady()) return {};
    const std::string list = strixSdk.getDeviceList();
    if (list.empty()) return {};
    std::vector<STRIXIDevice*> result;
    for (const std::string& address : SPLIT(UPPER(list), ",")) {
        // An address shorter than the prefix also compares unequal and is skipped.
        if (address.compare(0, prefix->second.size(), prefix->second) != 0) continue;
        result.push_back(
            activeDevices().findOrAdd(address, [&] { return new STRIXIDevice(type, address); }));
    }
    return result;
}

STRIXIDevice* STRIXIDevice::getDevice(TSR_DEVICE_CONNECTION_TYPE type, std::string path) {
    // The lookup uses path exactly as given. Registry keys are upper-cased, so a lower-case path
    // misses and yields a new device that is not registered.
    if (STRIXIDevice* registered = activeDevices().find(path)) return registered;
    return new STRIXIDevice(type, path);
}

void STRIXIDevice::releaseDevice(STRIXIDevice* device) {
    if (device == nullptr) return;
    // Out of the registry at once (only its own entry: an unlisted device of the same address
    // leaves the listed one registered), so that no listing hands it out again, and no event
    // starts any more; destroyed now, or once the OnEvent still running has returned (not
    // waited for).
    activeDevices().remove(device->DeviceControl.getConnectionInfo().Address, device);
    IBaseDevice::destroy(device);
}

void STRIXIDevice::dispose() {
    DeviceEntry entry(this);
    DeviceControl.close();
}

std::string STRIXIDevice::getName() {
    DeviceEntry entry(this);
    return getDeviceInfo().Name;
}

ConnectionInfo STRIXIDevice::getConnectionInfo() {
    return DeviceControl.getConnectionInfo();
}

ConnectionState STRIXIDevice::getConnectionState() {
    return DeviceControl.isOpen() ? CONNECTION_STATE_Connected : CONNECTION_STATE_Disconnected;
}

DeviceInfo STRIXIDevice::getDeviceInfo() {
    DeviceEntry entry(this);
    // A single attempt to open; a failed open leaves the placeholder name, model and serial below.
    if (!DeviceControl.isOpen()) DeviceControl.open();
    DeviceInfo info;
    if (!DeviceControl.isOpen()) {
        info.Name = "SWR Device";
        info.Model = "Unknown";
        info.Serial = "Unknown";
        return info;
    }
    const int pid = DeviceControl.getProdctId();
    const std::string address = DeviceControl.getConnectionInfo().Address;
    const size_t slash = address.rfind('/');
    info.Name = slash == std::string::npos || slash == 0 ? address : address.substr(slash + 1);
    for (const auto& row : device_info) {
        // The loop does not stop at a match, so the last row wins: product id 2 gives "Standard
        // Insert Reader". A product id of 0 from a closed handle matches nothing.
        if (pid > 0 && row.productid == pid) info.Model = row.Name;
    }
    // sendSync drops characters 3 and 4, so the library gets "0003". The reply comes back as
    // result-code byte, length byte and data, and substr(4) skips those two bytes.
    const IResult serial = DeviceControl.sendSync(IData(std::string("000103")));
    if (serial.Status == STATUS_CODE_SUCCESS && serial.Data.StringValue.size() > 4) {
        info.Serial = H2ASCII(serial.Data.StringValue.substr(4));
    }
    return info;
}

DeviceCapability STRIXIDevice::getDeviceCapabilities() {
    DeviceEntry entry(this);
    if (!DeviceControl.isOpen()) DeviceControl.open();
    if (!DeviceControl.isOpen())
        return DeviceCapability(0, false, false, false, false, false, false);
    const int pid = DeviceControl.getProdctId();
    for (const auto& row : device_info) {
        // Unlike the model lookup, this returns the first matching row.
        if (pid > 0 && row.productid == pid) return row.capability;
    }
    // A product id that no row lists, or 0, is reported as a contactless reader.
    return DeviceCapability(PAYMENT_METHOD_CONTACTLESS, false, false, false, true, false, false);
}

IDeviceControl* STRIXIDevice::getDeviceControl() {
    return &DeviceControl;
}

IDeviceConfiguration* STRIXIDevice::getConfiguration() {
    DeviceEntry entry(this);
    if (!DeviceControl.isOpen()) DeviceControl.open();
    // Callers get null when the reader cannot be opened.
    return DeviceControl.isOpen() ? &DeviceConfiguration : nullptr;
}

bool STRIXIDevice::subscribeAll(IEventSubscriber* eventCallback) {
    events.replace(eventCallback);
    return true;
}

bool STRIXIDevice::unsubscribeAll(IEventSubscriber*) {
    events.replace(nullptr);
    return true;
}

void STRIXIDevice::deliver(EventType type, std::string text) {
    raiseEvent(type, IData(std::move(text)));
}

bool STRIXIDevice::startTransaction(ITransaction& transaction) {
    // Both amounts must be given; an empty cash-back is refused rather than treated as zero.
    if (transaction.Amount.empty() || transaction.CashBack.empty()) return false;
    const AmountReading amount = readAmount(transaction.Amount, kAmountDigits);
    const AmountReading cashBack = readAmount(transaction.CashBack, kAmountDigits);
    if (!amount.ok() || !cashBack.ok()) return false;
    int cardTypes = 0;
    // For example, MSR plus contactless gives cardTypes 5, printed as "05".
    if (transaction.PaymentMethods & PAYMENT_METHOD_MSR) cardTypes |= 1;
    if (transaction.PaymentMethods & PAYMENT_METHOD_CONTACT) cardTypes |= 2;
    if (transaction.PaymentMethods & PAYMENT_METHOD_CONTACTLESS) cardTypes |= 4;
    const int options = transaction.QuickChip ? 0x80 : 0;
    char record[64];
    // With amount 1000 cents, no cash-back, card types 5 and QuickChip, the record is
    // "3C0580000000001000" "00000000000000" "000002", 38 characters with the fixed fields 00, 0000
    // and 02.
    std::snprintf(record, sizeof record, "%02X%02X%02X%012lld%02X%012lld%04d%02X", 60, cardTypes,
                  options, amount.cents, 0, cashBack.cents, 0, 2);
    return resultOr(false, [&] {
        if (!DeviceControl.isOpen()) return false;
        // The with-length exchange drops characters 3 and 4: the library receives "03:" and
        // the record, the extended command 0x0300.
        int resultCode;
        DeviceControl.sendCommandWithLength(std::string("0300:") + record, resultCode);
        return resultCode == 0;
    });
}

bool STRIXIDevice::cancelTransaction() {
    // Command 0x49 with the chunk of extended command 0x0304 without data.
    return DeviceControl.sendSync(IData(std::string("4906000003040000"))).Status ==
           STATUS_CODE_SUCCESS;
}

// The byte count is data.size() / 2, so for data "A1B2" the command is "0302" "0002" "A1B2". For
// odd-length hex such as "ABC" the count is 1, which fails sendExtendedCommand's length check:
// nothing is sent, resultCode stays -1 and this returns false.
bool STRIXIDevice::sendExtended(const std::string& code, const std::string& data) {
    int resultCode;
    DeviceControl.sendExtendedCommand(
        code + US2HEX4(static_cast<unsigned short>(data.size() / 2)) + data, resultCode);
    return resultCode == 0;
}

bool STRIXIDevice::sendSelection(IData data) {
    return sendExtended("0302", data.StringValue);
}

bool STRIXIDevice::sendAuthorization(IData data) {
    return sendExtended("0303", data.StringValue);
}

bool STRIXIDevice::requestPIN(PINRequest) {
    return false;
}

bool STRIXIDevice::requestPAN(PANRequest, PINRequest*) {
    return false;
}

bool STRIXIDevice::requestSignature(unsigned char) {
    return false;
}

bool STRIXIDevice::sendNFC(const IData& data, bool lastCommand, bool encrypt) {
    // Flag 00 means neither, 01 last command only, 02 encrypt only, 03 both; it follows 34 zero
    // characters.
    const char* flag = lastCommand ? (encrypt ? "03" : "01") : (encrypt ? "02" : "00");
    return sendExtended("0330", std::string(34, '0') + flag + data.StringValue);
}

bool STRIXIDevice::sendNFCCommand(IData data, bool lastCommand, bool encrypt) {
    return sendNFC(data, lastCommand, encrypt);
}

bool STRIXIDevice::sendClassicNFCCommand(IData data, bool lastCommand, bool encrypt) {
    return sendNFC(data, lastCommand, encrypt);
}

bool STRIXIDevice::sendDESFireNFCCommand(IData data, bool lastCommand, bool encrypt) {
    return sendNFC(data, lastCommand, encrypt);
}

std::string STRIXIDevice::getTransactionStatusString(std::string notificationData) {
    const std::vector<unsigned char> bytes = H2BV(notificationData);
    // Exactly 10 hex characters. bytes[0] selects the kind, and for kinds 3 and 6 bytes[2] indexes
    // progressString. For example, "0300110000" has progress 0x11, which is 17, giving
    // "transaction_completed".
    if (bytes.size() != 5) return "";
    const unsigned char progress = bytes[2];
    switch (bytes[0]) {
        case 1:
            return "card_inserted";
        case 2:
            return "transaction_failed";
        case 3:
        case 6:
            // Progress values from 62 to 255 have no text and give "".
            return progress < progressString().size() ? progressString()[progress] : "";
        case 5:
            return "timed_out";
        case 7:
            return "host_cancelled";
        case 8:
            return "card_removed";
        case 9:
            return "card_detected";
        case 10:
            return "card_swiped";
        default:
            return "";
    }
}

void STRIXIDevice::onDeviceData(std::string data) {
    deliver(EVENT_TYPE_DeviceResponse, std::move(data));
}

void STRIXIDevice::onDeviceConnectionChanged(ConnectionState connected) {
    // The control's state is updated before the subscriber hears of the change.
    connectionChanging(connected);
    deliver(EVENT_TYPE_ConnectionState, ConnectionStateBuilder::GetString(connected));
}

void STRIXIDevice::onCardData(std::string data) {
    deliver(EVENT_TYPE_CardData, std::move(data));
}

void STRIXIDevice::onNotification(unsigned int id, std::string data) {
    switch (id) {
        case 0x0300: {
            const std::string status = getTransactionStatusString(data);
            // An unknown status still raises an event, with empty text; otherwise the text is the
            // status, a comma and the raw hex, e.g. "transaction_completed,0300110000".
            deliver(EVENT_TYPE_TransactionStatus, status.empty() ? "" : status + "," + data);
            break;
        }
        case 0x0301:
            deliver(EVENT_TYPE_DisplayMessage, H2ASCII(data));
            break;
        case 0x0302:
            deliver(EVENT_TYPE_InputRequest, std::move(data));
            break;
        case 0x0303:
            deliver(EVENT_TYPE_AuthorizationRequest, std::move(data));
            break;
        case 0x0304:
            // The first two hex characters, one byte, are dropped; data of two characters or fewer
            // gives "".
            deliver(EVENT_TYPE_TransactionResult, data.size() > 2 ? data.substr(2) : "");
            break;
        case 0x0305:
            deliver(EVENT_TYPE_PINBlock, std::move(data));
            break;
        // Notifications with other ids raise no event.
        default:
            break;
    }
}

}  // namespace TESSERA
