#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bind/AsterSdk.h"
#include "family/FamilyControl.h"

namespace TESSERA {

struct AsterControlLink;

// The connection of one message-schema reader and its direct commands. Embedded in its
// AsterIDevice, which binds evtStatusChanged and evtDataArrived; the configuration and
// transaction operations send through it.
//
// Threads: the operations run on application threads. liborbdev calls the data callback on the
// device's delivery thread (in order, one message at a time) and the status callback on a
// thread of its own per report. A close waits until every callback of this object that runs on
// another thread has returned, and no callback of the closed connection starts afterwards, so
// the owner may be destroyed once shutdown() has returned.
class AsterIDeviceControl : public FamilyControl {
  public:
    // info: a JSON entry of the library's device list (its "Path" is the address) or a plain
    // address.
    AsterIDeviceControl(AsterSdk::DEVICE_CONNECTION_TYPE_Tag type, std::string info);
    ~AsterIDeviceControl() override;

    // open(): reports Connecting, then Connected or Disconnected; true at once on an open
    // device. close(): reports Disconnecting and Disconnected; true at once on a closed device.

    // Sends message hex (data.StringValue) without waiting; false on a closed device.
    bool send(IData data) override;
    // Sends message hex and waits up to 1000 ms: SUCCESS with the response, TIMEOUT, or ERROR
    // (closed device, binding error).
    IResult sendSync(IData data) override;
    bool displayMessage(unsigned char messageID, unsigned char timeout) override;
    bool showImage(unsigned char imageID) override;
    bool showImage(ImageData data, unsigned char timeout) override;
    bool showBarCode(BarCodeRequest data, unsigned char timeout, IData* prompt) override;
    bool startBarCodeReader(unsigned char timeout, unsigned char encryptionMode) override;
    bool stopBarCodeReader() override;
    // Opens the device if needed. Binding errors and the errors of sendCommand propagate.
    bool deviceReset() override;

    // Sends a command in the formatted text form ("1F01,81=0102") without waiting.
    virtual void sendString(std::string cmd);
    // Exchanges: the response as upper-case hex. A closed device throws a std::runtime_error*
    // "Device is not opened.", no response within Timeout ms throws one with "timeout".
    virtual std::string sendCommand(std::string Command, int Timeout);
    virtual std::string sendCommand(void* Command, std::function<void(double)> callback,
                                    int Timeout);
    virtual std::string sendCommand(std::string Command, std::function<void(double)> callback,
                                    int Timeout);

    using CommandParams = std::vector<std::pair<unsigned char, std::string>>;
    // A command object with these parameters (tag, hex value) in this order, turned into
    // message hex and deleted again; "" when the library makes no command. Binding errors
    // propagate.
    static std::string buildCommandMessage(unsigned short commandId, const CommandParams& params);
    // The message hex of a command in the formatted text form ("1001,82=3C,..."); "" when the
    // library cannot build it. Binding errors propagate.
    static std::string formattedCommandMessage(const std::string& formatted);
    // The file message that carries payload (hex) as file fileId after the announcing command
    // commandId; "" when the library cannot build it. Binding errors propagate.
    static std::string fileMessage(unsigned long fileId, const std::string& payload,
                                   unsigned short commandId);
    // Sends a command object with these parameters (tag, hex value; moved into the command, so
    // a large value is not copied) with progress and waits up to Timeout ms for the response,
    // as sendCommand. A command the library does not make throws a std::runtime_error*; the
    // command object is always deleted.
    std::string sendCommandObject(unsigned short commandId, CommandParams params,
                                  std::function<void(double)> progress, int Timeout);

    bool valid() const;

    // The callbacks registered with liborbdev. No exception leaves them.
    static void onDataArrived(void* hDevice, const char* Data);
    static void onStatusChanged(void* hDevice, int status);

    // Operations that wait for something the device sends (a file, a firmware notification)
    // watch the incoming data through a tap. A tap added with passOn sees each message after
    // the owner's decoder; one added without it sees the message instead (no events are decoded
    // while it is installed). Removal does not wait: a delivery that began before removeDataTap
    // returned may still call the tap once, so whatever the tap captures must stay valid on its
    // own (shared ownership).
    using DataTap = std::function<void(const std::string&)>;
    std::uint64_t addDataTap(DataTap tap, bool passOn);
    void removeDataTap(std::uint64_t id);

    // For the owner's destruction: closes the connection without letting an error escape and
    // waits until no callback of this object runs on another thread.
    void shutdown();

  protected:
    bool connectionUp() override;
    bool takeConnection() override;
    void stopCallbacks(void* handle) override;
    void giveBack(void* handle) override;

  private:
    struct Tap {
        std::uint64_t id;
        DataTap fn;
        bool passOn;
    };

    void deliverData(const std::string& data);
    void deliverStatus(int status);
    // Sends a command object with the given parameters (tag, hex value) and answers whether the
    // response's command status is 0. Every error gives false; the command object is always
    // deleted.
    bool exchangeCommandObject(unsigned short commandId, const CommandParams& params);

    int validFlag = 0;

    mutable std::mutex lock_;                 // link_, taps_
    std::shared_ptr<AsterControlLink> link_;  // the callbacks' way in, one per open
    std::vector<std::shared_ptr<const Tap>> taps_;
    std::uint64_t nextTapId_ = 1;
};

}  // namespace TESSERA
