/*
 * Finds, opens and reads HID readers through hidapi. Enum walks hidapi's list for one vendor,
 * keeps only the productList pairs, and reports each path with a JSON description. Opening uses
 * Enum either to accept a given path only if it is listed or to take the first reader. An open
 * starts a thread that reads input reports and passes each one to AddToBuffer. Close sets
 * closingFlag, joins that thread and stops the status thread, then closes the handle under
 * accessLock so that no write overlaps it.
 */
#include "USBConnection.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "ErrorCodes.h"
#include "ReadSlice.h"
#include "stdafx.h"

const USBConnection::Product USBConnection::productList[3] = {
    {0x2F1A, 0x2020}, {0x2F1A, 0x2023}, {0x2F1A, 0x2024}};

namespace {

// Initialises hidapi once, when the library is loaded.
class usb_initializer {
  public:
    // Runs during static initialisation; its result is ignored.
    usb_initializer() { hid_init(); }
};
const usb_initializer usbInitializer;

bool recognised(unsigned short vendorId, unsigned short productId) {
    for (const auto& p : USBConnection::productList) {
        if (p.vendorId == vendorId && p.productId == productId) return true;
    }
    return false;
}

// A device string as UTF-8; empty when the device has none. Characters that are not valid
// code points are left out rather than failing the whole listing.
std::string utf8(const wchar_t* text) {
    if (text == nullptr) return std::string();
    std::wstring w(text);
    try {
        return ws2s(w);
    } catch (const std::exception&) {
        // When conversion throws, surrogate code units and values above 0x10FFFF are dropped and
        // it is tried again: L"A\xD800B" becomes "AB".
        std::wstring valid;
        for (wchar_t c : w) {
            const unsigned long u = static_cast<unsigned long>(c);
            if (u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF)) valid.push_back(c);
        }
        try {
            return ws2s(valid);
        } catch (const std::exception&) {
            return std::string();
        }
    }
}

std::string hex4(unsigned short v) {
    char text[8];
    // Four lowercase hex digits with zero padding: 0x2020 gives "2020" and 0x1a gives "001a";
    // eight bytes leave room for the terminator.
    std::snprintf(text, sizeof text, "%04x", v);
    return text;
}

}  // namespace

USBConnection::USBConnection() = default;

USBConnection::USBConnection(std::string devicePath) : strDevicePath(std::move(devicePath)) {}

USBConnection::~USBConnection() {
    close();
}

std::string USBConnection::describe(const hid_device_info& info) {
    // Written by the JSON library, so that any device text (quotes, backslashes, control
    // characters) gives valid JSON; bytes that are not UTF-8 become U+FFFD.
    const std::string serial = utf8(info.serial_number);
    // ordered_json keeps the keys in insertion order.
    nlohmann::ordered_json d;
    d["DSN"] = serial;
    d["Name"] = serial;
    d["Product"] = utf8(info.product_string);
    d["PID"] = hex4(info.product_id);
    d["VID"] = hex4(info.vendor_id);
    d["Path"] = info.path != nullptr ? info.path : "";
    // Compact output on one line; invalid UTF-8 is replaced instead of throwing.
    return d.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool USBConnection::Enum(std::function<bool(std::string, std::string)> callback, std::string) {
    // Product 0 lists every product of the vendor, and recognised() then narrows it to
    // productList.
    hid_device_info* devices = hid_enumerate(VENDOR_ID, 0);
    bool found = false;
    for (hid_device_info* d = devices; d != nullptr; d = d->next) {
        // Entries without a path are skipped because opening needs one.
        if (!recognised(d->vendor_id, d->product_id) || d->path == nullptr) continue;
        found = true;
        // A false return from the callback stops the walk; `found` is set even when no callback is
        // given.
        if (callback && !callback(d->path, describe(*d))) break;
    }
    // Freed after the loop, whether it ended or broke.
    hid_free_enumeration(devices);
    return found;
}

bool USBConnection::_open(std::string path) {
    // Only a recognised reader is opened: another device (another maker's, or a swipe reader)
    // would open, and every command would then wait for an answer that never comes.
    if (!path.empty()) {
        bool listed = false;
        Enum(
            [&](std::string p, std::string) {
                // Stops at the first match: for list A, B and path B, A sets false and continues,
                // then B sets true and stops.
                listed = p == path;
                return !listed;
            },
            "");
        if (!listed) return false;
    } else {
        Enum(
            [&path](std::string p, std::string) {
                // Returning false takes the first recognised reader.
                path = p;
                return false;
            },
            "");
        if (path.empty()) return false;
    }
    hid_device* device = hid_open_path(path.c_str());
    if (device == nullptr) return false;
    iFeatureReportBufferLength = 0;
    iOutputReportBufferLength = REPORT_LENGTH;
    iInputReportBufferLength = REPORT_LENGTH;
    hid_set_nonblocking(device, 1);  // reads below always give their own time limit
    // Reset before the thread starts, so that a flag left by an earlier close does not end it at
    // once.
    closingFlag = false;
    hHidDevice = device;
    readThread = std::thread(usbReadThread, this, device);
    return true;
}

int USBConnection::Open() {
    std::lock_guard<std::mutex> g(closeLock);
    // Already open counts as success, and the check runs under closeLock against a concurrent
    // close.
    if (hHidDevice) return ERROR_NO_ERR;
    return _open(strDevicePath) ? ERROR_NO_ERR : ERROR_DEVICE_NOT_OPEN;
}

int USBConnection::Close() {
    close();
    return ERROR_NO_ERR;
}

bool USBConnection::IsOpen() {
    return hHidDevice != nullptr;
}

void USBConnection::close() {
    std::lock_guard<std::mutex> g(closeLock);
    // Set before joining so that the read loop ends after its current wait.
    closingFlag = true;
    if (readThread.joinable()) {
        if (readThread.get_id() == std::this_thread::get_id()) {
            // A thread cannot join itself, since std::thread::join throws on a self-join.
            readThread.detach();  // closed from its own handler: it ends when that returns
        } else {
            readThread.join();
        }
    }
    stopStatusThread();
    {
        std::lock_guard<std::mutex> w(accessLock);
        // exchange, so only one caller gets the handle to close.
        hid_device* device = hHidDevice.exchange(nullptr);
        if (device != nullptr) hid_close(device);
    }
    iFeatureReportBufferLength = 0;
    iOutputReportBufferLength = 0;
    iInputReportBufferLength = 0;
}

int USBConnection::Send(unsigned char* data, unsigned int length) {
    std::lock_guard<std::mutex> g(accessLock);
    if (!hHidDevice) return ERROR_IPAD_DEVICE_REMOVED;
    // Null or too long returns 1: 66 bytes fail, 65 pass.
    if (data == nullptr || length > static_cast<unsigned int>(REPORT_LENGTH)) return 1;
    return send(reinterpret_cast<char*>(data), static_cast<int>(length), REPORT_LENGTH);
}

int USBConnection::send(char* data, int length, int reportLength) {
    hid_device* device = hHidDevice;
    if (device == nullptr) return ERROR_IPAD_DEVICE_REMOVED;
    if (data == nullptr || length < 0 || length > reportLength) return 1;
    // The report is zero-filled and the data copied to its start: 10 bytes give a 65-byte report
    // whose bytes 10 to 64 are zero.
    std::vector<unsigned char> report(static_cast<size_t>(reportLength), 0);
    std::memcpy(report.data(), data, static_cast<size_t>(length));
    // hid_write returns the bytes written or -1, so only a positive result counts as success.
    return hid_write(device, report.data(), report.size()) > 0 ? 0 : 1;
}

void USBConnection::onUsbReadingFailure(int failure) {
    reportStatus(failure);
}

void USBConnection::usbReadThread(USBConnection* connection, hid_device* device) {
    connection->usbRead(device);
}

void USBConnection::usbRead(hid_device* device) {
    unsigned char buffer[512];
    // Reads go to buffer+1, so one report takes at most 511 bytes and the placeholder stays in
    // front.
    buffer[0] = 0;  // placeholder in front of every report
    ReadSlice slice;
    while (!closingFlag) {
        const int result =
            hid_read_timeout(device, buffer + 1, sizeof buffer - 1, slice.nextWaitMs());
        // Checked again after the wait so that a report read while closing is not handed on.
        if (closingFlag) break;
        if (result < 0) {
            // A negative result is reported once and then ends the loop.
            onUsbReadingFailure(result);
            break;
        }
        if (result > 0) {
            slice.activity();
            // One more byte for the placeholder: a 64-byte report is handed on as 65 bytes.
            AddToBuffer(buffer, static_cast<unsigned int>(result) + 1);
        }
    }
}
