#include "HIDConnection.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "ErrorCodes.h"
#include "stdafx.h"

namespace {
void ensureHidInit() {
    // hidapi initialises itself on first use, but not safely from two threads at once.
    static std::once_flag once;
    std::call_once(once, [] { hid_init(); });
}
}  // namespace

// Only devices whose vendor and product ID both match a row here are enumerated, so only these can
// be found by serial number; a name whose first character is not a letter or digit is opened as a
// path and skips this list.
const product_item HIDConnection::productList[12] = {
    {0x2F1A, 0x0001}, {0x2F1A, 0x0011}, {0x2F1A, 0x0012}, {0x2F1A, 0x0013},
    {0x2F1A, 0x0019}, {0x2F1A, 0x001A}, {0x2F1A, 0x001C}, {0x2F1A, 0x001D},
    {0x2F1A, 0x001E}, {0x2F1A, 0x001F}, {0x2F1A, 0x0020}, {0x2F1A, 0x0021},
};

HIDConnection::HIDConnection() = default;

HIDConnection::~HIDConnection() {
    // Qualified call: in a destructor a derived close() would not run anyway. This stops the
    // reading thread before the members it uses are destroyed.
    HIDConnection::close();
}

bool HIDConnection::_open(const char* path) {
    if (path == nullptr) return false;
    ensureHidInit();
    hid_device* device = hid_open_path(path);
    if (device == nullptr) return false;
    strDevicePath = path;
    // One byte more than the feature-report length. readFeatureLocked needs at least 61 bytes
    // here, so once close() has cleared the buffer it answers ERROR_DEVICE_NOT_OPEN.
    featureReport.assign(kFeatureReportLength + 1, 0);
    {
        std::lock_guard<std::mutex> guard(accessLock);
        // Published under accessLock, so a feature-report call on another thread sees either no
        // handle or the open one.
        hHidDevice = device;
    }
    inputReport.assign(kInputReportLength + 1, 0);
    try {
        reader.start(
            device, kInputReportLength,
            [this](unsigned char* report, size_t length) { hidReadThread(report, length); },
            [this](int error) {
                // Read failures during or after close() are not reported as a lost device.
                if (referenceFlag.load() == 0) onHidReadingFailure(error);
            });
    } catch (const std::exception&) {
        // If starting the reading thread throws, close() releases the handle and the open fails.
        close();
        return false;
    }
    return true;
}

void HIDConnection::hidReadThread(unsigned char* report, size_t length) {
    // Reports that arrive once close() has begun are dropped.
    if (referenceFlag.load() != 0) return;
    std::memcpy(inputReport.data(), report, length);
    // The report is first kept in the connection's store, then passed to the data callback.
    addBinary(inputReport.data(), static_cast<unsigned int>(length));
    notifyData(inputReport.data(), static_cast<int>(length));
    // The callback may have closed (and deleted) this connection.
    if (OwnedThread::stopRequested()) return;
    clear();
}

void HIDConnection::onHidReadingFailure(int) {
    // The error code is not passed on; the change callback receives 1.
    notifyChanged(1);
}

void HIDConnection::close() {
    // Set before anything else, so that send, receive and the read callbacks refuse at once, even
    // while the thread is still being stopped.
    referenceFlag.store(1);
    // Closed from inside one of its own callbacks, the thread is not in hidapi now and leaves its
    // loop, touching nothing of this object, as soon as the callback returns.
    reader.stop();
    // Taken only after the thread has stopped; it waits for any feature-report call in progress
    // before the handle is closed. A second close() finds the handle null and only clears the
    // buffer.
    std::lock_guard<std::mutex> guard(accessLock);
    if (hHidDevice != nullptr) {
        try {
            hid_close(hHidDevice);
        } catch (...) {
        }
        hHidDevice = nullptr;
    }
    featureReport.clear();
}

int HIDConnection::send(char* pData, int dataLen, int type) {
    if (referenceFlag.load() != 0) return ERROR_DEVICE_NOT_OPEN;
    // Only type 1 (feature report) is carried, with pData[0] as the report ID.
    if (type != 1) return -1;
    return setFeatureReport(reinterpret_cast<unsigned char*>(pData), dataLen);
}

int HIDConnection::setFeatureReport(unsigned char* rpt, int rptLen) {
    if (rpt == nullptr || rptLen <= 0) return ERROR_INVALID_PARAMETERS;
    std::lock_guard<std::mutex> guard(accessLock);
    if (hHidDevice == nullptr) return ERROR_DEVICE_NOT_OPEN;
    int r = hid_send_feature_report(hHidDevice, rpt, static_cast<size_t>(rptLen));
    // hidapi answers the number of bytes written or -1; zero is treated as a failure too.
    return r <= 0 ? ERROR_BAD_COMMUNICATION : ERROR_NO_ERR;
}

// Caller holds accessLock. The buffer is zeroed and the report ID put in byte 0, as hidapi
// expects, and then 61 bytes are read into it.
int HIDConnection::readFeatureLocked(int featureId) {
    if (hHidDevice == nullptr || featureReport.size() < kFeatureReportLength)
        return ERROR_DEVICE_NOT_OPEN;
    std::memset(featureReport.data(), 0, featureReport.size());
    featureReport[0] = static_cast<unsigned char>(featureId);
    int r = hid_get_feature_report(hHidDevice, featureReport.data(), kFeatureReportLength);
    return r <= 0 ? ERROR_BAD_COMMUNICATION : ERROR_NO_ERR;
}

int HIDConnection::getFeatureReport(int featureId) {
    if (referenceFlag.load() != 0) return ERROR_DEVICE_NOT_OPEN;
    std::lock_guard<std::mutex> guard(accessLock);
    return readFeatureLocked(featureId);
}

int HIDConnection::receive(unsigned char* pData, int* dataLen) {
    if (referenceFlag.load() != 0) return ERROR_DEVICE_NOT_OPEN;
    if (pData == nullptr || dataLen == nullptr) return ERROR_INVALID_PARAMETERS;
    std::lock_guard<std::mutex> guard(accessLock);
    // pData[0] selects the report and is then overwritten by the answer.
    int rc = readFeatureLocked(pData[0]);
    if (rc != ERROR_NO_ERR) return rc;
    std::memcpy(pData, featureReport.data(), kFeatureReportLength);
    *dataLen = kFeatureReportLength;
    return ERROR_NO_ERR;
}

int HIDConnection::getDeviceInfoEx(void*) {
    // Always fails: this connection offers no extended device information.
    return ERROR_UNKNOWN;
}

bool HIDConnection::IsDeviceConnected() {
    if (referenceFlag.load() != 0) return false;
    std::lock_guard<std::mutex> guard(accessLock);
    return hHidDevice != nullptr;
}

int HIDConnection::enumerate(const DeviceVisitor& visitor) {
    ensureHidInit();
    // 0, 0 lists every HID device; matching against productList is done below.
    hid_device_info* list = hid_enumerate(0, 0);
    int reported = 0;
    bool goOn = true;
    for (hid_device_info* d = list; d != nullptr && goOn; d = d->next) {
        for (const product_item& item : productList) {
            if (item.vendorId != d->vendor_id || item.productId != d->product_id) continue;
            std::string serial;
            if (d->serial_number != nullptr) {
                try {
                    serial = ws2s(d->serial_number);
                } catch (...) {
                    serial.clear();  // not representable: listed by path instead
                }
            }
            const char* path = d->path != nullptr ? d->path : "";
            std::string pathScheme = "HID://" + (serial.empty() ? std::string(path) : serial);
            // info's strings point into serial and into hidapi's list, so they are valid only
            // during the visitor call.
            DeviceExtraInfo info{static_cast<int>(sizeof(DeviceExtraInfo)), d->product_id,
                                 serial.c_str(), "HID://", path};
            // The answer is 1 when any listed reader was seen; it is not a count.
            reported = 1;
            if (!visitor(pathScheme.c_str(), &info)) {
                // Leaves both loops; the list is still freed below.
                goOn = false;
                break;
            }
        }
    }
    hid_free_enumeration(list);
    return reported;
}

int HIDConnection::enumDevices(iConnectionEnumDevice fnFoundDevice) {
    if (fnFoundDevice == nullptr) return 0;
    return enumerate([fnFoundDevice](const char* pathScheme, DeviceExtraInfo* info) {
        return fnFoundDevice(pathScheme, info);
    });
}

HIDConnection* HIDConnection::open(const char* pathScheme) {
    // The prefix is matched without regard to case.
    if (pathScheme == nullptr || strncasecmp(pathScheme, "HID://", 6) != 0) return nullptr;
    const char* rest = pathScheme + 6;
    if (*rest == '\0') return nullptr;

    std::string path;
    std::string scheme;
    if (!std::isalnum(static_cast<unsigned char>(*rest))) {
        path = rest;
        scheme = pathScheme;
    } else {
        const size_t restLen = std::strlen(rest);
        enumerate([&](const char*, DeviceExtraInfo* info) {
            bool serialMatch = std::strlen(info->SerialNumber) >= restLen &&
                               strncasecmp(info->SerialNumber, rest, restLen) == 0;
            if (serialMatch || std::strcmp(info->Path, rest) == 0) {
                path = info->Path;
                return false;
            }
            return true;
        });
        if (path.empty()) return nullptr;
        // In this case the scheme is the bare device path that was found.
        scheme = path;
    }
    auto* connection = new HIDConnection();
    connection->setScheme(scheme.c_str());
    // When _open fails (the device could not be opened or the thread could not be started), the
    // new object is freed.
    if (!connection->_open(path.c_str())) {
        delete connection;
        return nullptr;
    }
    return connection;
}
