#pragma once
// Connection to a reader on USB HID (hidapi).
//
// Every packet is written as one 65-byte output report (report number, then the packet padded
// with zeros). The reading thread hands each input report on with one placeholder byte in front.
//
// hidapi and threads: hidapi lets one thread read a device while another writes it, but nothing
// may use a handle while it is being closed. So the reading thread (HidReader) alone reads;
// `accessLock` serialises the writers with each other and with close; close first stops the
// reading thread (waiting at most one read slice), then takes `accessLock` and closes the handle.
//
// A failed read (reader unplugged) ends the reading thread and is reported once through
// onStatusChanged with hidapi's negative result, on the connection's status thread.
#include <hidapi.h>

#include <atomic>
#include <mutex>
#include <string>

#include "HidReader.h"
#include "SerialComm.h"

class USBConnection : public SerialComm {
  public:
    struct Product {
        unsigned short vendorId;
        unsigned short productId;
    };
    static const Product productList[3];
    static constexpr unsigned short VENDOR_ID = 0x2F1A;
    static constexpr int REPORT_LENGTH = 65;
    // The most bytes one read of an input report takes.
    static constexpr size_t INPUT_READ_LENGTH = 511;

    USBConnection();
    explicit USBConnection(std::string devicePath);
    ~USBConnection() override;

    // Lists recognised readers: callback(path, description).
    bool Enum(std::function<bool(std::string, std::string)> callback, std::string filter) override;
    // 0, or 5 when no reader was found or it cannot be opened.
    int Open() override;
    int Close() override;
    bool IsOpen() override;
    using SerialComm::Send;
    // One report of at most 65 bytes: 0 written, 1 write failed (or too long), 4 not open.
    // hidapi bounds the write itself.
    int Send(unsigned char* data, unsigned int length, Deadline deadline) override;

    virtual void close();
    // Writes data padded with zeros to a report of reportLength bytes; 0 or 1 as Send.
    virtual int send(char* data, int length, int reportLength);
    virtual void onUsbReadingFailure(int failure);

    // The device-list entry: {"DSN":..,"Name":..,"Product":..,"PID":..,"VID":..,"Path":..}.
    static std::string describe(const hid_device_info& info);

    std::string strDevicePath;
    std::atomic<bool> closingFlag{false};
    std::mutex accessLock;
    std::atomic<hid_device*> hHidDevice{nullptr};
    int iFeatureReportBufferLength = 0;
    int iOutputReportBufferLength = REPORT_LENGTH;
    int iInputReportBufferLength = REPORT_LENGTH;
    unsigned long dwBytesRead = 0;

  private:
    bool _open(std::string path);
    // Each input report with a placeholder byte in front goes to AddToBuffer.
    void usbRead(unsigned char* report, size_t length);

    std::mutex closeLock;  // open and close one at a time
    HidReader reader;
};
