#pragma once
#include <hidapi/hidapi.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "HidReader.h"
#include "iConnection.h"

struct product_item {
    unsigned short vendorId;
    unsigned short productId;
};

// A USB HID reader driven through hidapi. Commands and their answers travel as feature reports
// on the caller's thread; input reports (card data, notifications) are read by a background
// thread that hands each one to the data callback.
//
// Threads: the reading thread (HidReader) is the only caller of hid_read_timeout; every other
// hidapi call on the device (feature reports, close) is serialised by accessLock, so a command
// never waits behind a read that is waiting for input. close() stops the reading thread (waiting
// at most one read slice) before the handle is closed.
class HIDConnection : public iConnection {
  public:
    static constexpr int kFeatureReportLength = 61;
    static constexpr int kInputReportLength = 2048;
    static const product_item productList[12];

    HIDConnection();
    ~HIDConnection() override;

    void close() override;
    // type 1: pData (report ID first) is sent as a feature report; other types answer -1.
    int send(char* pData, int dataLen, int type) override;
    // Reads the feature report whose ID is pData[0]; copies all 61 bytes (pData must hold at
    // least 61) and sets *dataLen to 61.
    int receive(unsigned char* pData, int* dataLen) override;
    int getDeviceInfoEx(void* info) override;
    // Called on the reading thread when a read fails (the device went away).
    virtual void onHidReadingFailure(int error);

    int setFeatureReport(unsigned char* rpt, int rptLen);
    // Fills the connection's feature-report buffer with report featureId.
    int getFeatureReport(int featureId);
    bool IsDeviceConnected();
    bool getInputReport() { return false; }

    // "HID://" + path (first character not a letter or digit), or "HID://" + the leading
    // characters of a serial number or an exact device path of a listed reader.
    static HIDConnection* open(const char* pathScheme);
    static int enumDevices(iConnectionEnumDevice fnFoundDevice);

    // Enumeration with a context: visitor(pathScheme, info) answers false to stop.
    using DeviceVisitor = std::function<bool(const char* pathScheme, DeviceExtraInfo* info)>;
    static int enumerate(const DeviceVisitor& visitor);

  protected:
    bool _open(const char* path);

  private:
    // One input report on the reading thread.
    void hidReadThread(unsigned char* report, size_t length);
    int readFeatureLocked(int featureId);

    std::string strDevicePath;
    std::mutex accessLock;
    hid_device* hHidDevice = nullptr;
    std::atomic<long> referenceFlag{0};
    std::vector<unsigned char> featureReport;
    std::vector<unsigned char> inputReport;  // the report being delivered (reading thread)
    HidReader reader;
};
