#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "tessera/IDeviceConfiguration.h"

namespace TESSERA {

class AsterIDeviceControl;

// The configuration operations of one message-schema reader, sending through its device's
// control: device information, configuration items, keys, the challenge and secured commands,
// firmware update, files and images. Embedded in each AsterIDevice and bound to its control by
// initialize().
//
// Threads: the operations run on the caller's thread and block for the exchanges and waits they
// need. What the reader sends while an operation waits (a file, firmware notifications) reaches
// it on liborbdev's delivery thread through a data tap of the control. The owning device ends
// every wait early (abortWaits) and waits for running operations (waitIdle) before it goes away.
class AsterDeviceConfiguration : public IDeviceConfiguration {
  public:
    using Bytes = std::vector<unsigned char>;

    AsterDeviceConfiguration() = default;
    ~AsterDeviceConfiguration() override = default;
    AsterDeviceConfiguration(const AsterDeviceConfiguration&) = delete;
    AsterDeviceConfiguration& operator=(const AsterDeviceConfiguration&) = delete;

    // Binds to the device's control (not owned); whether it is not null.
    bool initialize(AsterIDeviceControl* pDeviceControl);

    // One item of device information as text; "" when the reader has none, on any error and
    // for an unknown infoType (nothing is sent then).
    std::string getDeviceInfo(InfoType infoType) override;
    // Reads one configuration item (command D101: 85 = configType, 89 = the tag string in
    // data) and returns the response's parameter 89, whatever the status; empty on any error.
    Bytes getConfigInfo(unsigned char configType, Bytes data) override;
    // Key information (EF11 with 81 = data; keyType is not sent): the response's parameters
    // 81, 82, 83, 84 and A6 that are present, each as a TLV element; empty on any error.
    Bytes getKeyInfo(unsigned char keyType, Bytes data) override;
    // The reader's one-time token for the command whose two-byte identifier data holds; empty
    // for another length or on any error.
    Bytes getChallengeToken(Bytes data) override;
    // Writes configuration (D111: 85 = configType, 89 = data). The reader's raw status code (0
    // when written), reported to the callback as OnResult(0 or 2, response); 2 on any error.
    int setConfigInfo(unsigned char configType, Bytes data,
                      IConfigurationCallback* callback) override;
    // Loads key data (EF01: 84 = data); the reader's raw status code, 2 on any error.
    int updateKeyInfo(unsigned char keyType, Bytes data, IConfigurationCallback* callback) override;
    // Sends the image with its SHA-256 digest (D801), waits for the reader's verification,
    // activates it (D901) and waits for the completion. Progress runs from 1 to 100; 0 and
    // OnResult(0) when the reader completed the update, otherwise 2 and OnResult(2). No device
    // events are delivered while it runs.
    int updateFirmware(unsigned short firmwareType, Bytes data,
                       IConfigurationCallback* callback) override;
    // Asks the device for a file (command D821: 81 = the 4-byte identifier, 87 = 01) and waits
    // for the file message. 3 for an identifier of another length (nothing sent); 0 with
    // OnResult(0, contents) when the file came; 2 otherwise, after OnResult(1, empty) when the
    // device accepted the request but sent no file. Incoming data keeps reaching the device's
    // decoder meanwhile.
    int getFile(Bytes fileID, IConfigurationCallback* callback) override;
    // Announces the file (D812: type, size, SHA-256 digest, name) and sends it as a file
    // message with progress 0-100. 0 / OnResult(0) when the reader took it, else 2 /
    // OnResult(2); 2 at once (no callback) for empty data.
    int sendFile(Bytes fileType, Bytes data, IConfigurationCallback* callback) override;
    // As sendFile, with the announcement (D811) wrapped into a secured message whose MAC the
    // callback computes (OnCalculateMAC); without a callback the MAC is empty.
    int sendSecureFile(Bytes fileType, Bytes data, IConfigurationCallback* callback) override;
    // Images 1-4 are the files 02000000-02000003 (sendFile); 3 for other images, nothing sent.
    int sendImage(unsigned char imageID, Bytes data, IConfigurationCallback* callback) override;
    // Selects the image shown: the reader's status code, 2 on any error.
    int setDisplayImage(unsigned char imageID) override;

    // The parameter A1 of a secured message: 81 hexData, 84, 85, A8 key, A9.
    virtual std::string buildSecureParameter(unsigned short Key, std::string hexData);
    // Wraps a complete command message (hex) into a secured message (hex) carrying the secure
    // parameter, the reader's serial number and token and a MAC that cmacFunction computes
    // (MAC type 0) over the inner frame. Errors of a malformed command propagate.
    virtual std::string wrapSecureCommand(std::string Command, std::string SecureParameter,
                                          std::string SN, std::string Token,
                                          std::function<Bytes(unsigned char, Bytes)> cmacFunction);
    // The reader's serial number and one-time token for a command to be secured (E001).
    // Errors (closed device, no answer) propagate as std::runtime_error*.
    virtual std::tuple<std::string, std::string> getChallenge(unsigned short commandId);

    // The value of one configuration item (D101 with function and the tag string of the
    // dotted path); empty when the reader answers with an error, or on any error.
    Bytes getOIDValue(std::string Oid, unsigned char Function);
    // Writes one configuration item (D111); the reader's status code, 2 on any error.
    int setOIDValue(std::string Oid, unsigned char Function, Bytes Value);
    // Nested TLV for a dotted tag path, outermost first, around the hex value: ("E2.C1", "01")
    // gives E203C10101. "" for a malformed path or value.
    static std::string buildTagString(std::string TagNode, std::string TagData);

    // Ends at once every wait of an operation in progress for something the device sends (the
    // operation fails as if nothing had come), and makes later waits end at once, until
    // resumeWaits(). The device calls it before it closes or goes away, so no operation holds
    // its thread waiting on a device that is leaving.
    void abortWaits();
    void resumeWaits();
    // Ends at once every wait of an operation in progress (the connection it waits on is
    // closing or lost); later operations wait as usual.
    void endWaits();
    // Returns once no operation of this object is running (after abortWaits and a close, every
    // operation ends promptly).
    void waitIdle();

  private:
    // Counts an operation as running from construction to destruction and remembers which
    // aborts it has seen.
    class Running;
    // Waits until done() holds (checked under waitLock_), the limit passes or the waits are
    // ended (since the operation began). Settling a wait happens under waitLock_ followed by
    // waitChanged_.notify_all().
    enum class WaitEnd { Done, TimedOut, Ended };
    template <typename Predicate>
    WaitEnd waitUntil(const Running& operation, Predicate done, std::chrono::milliseconds limit);
    // The file message of a send (the data after its announcement), with progress 0-100.
    int sendFileMessage(const Bytes& fileType, const Bytes& data, unsigned short commandId,
                        IConfigurationCallback* callback);

    AsterIDeviceControl* DeviceControl = nullptr;

    std::mutex waitLock_;
    std::condition_variable waitChanged_;
    bool waitsAborted_ = false;
    unsigned abortCount_ = 0;
    unsigned running_ = 0;
};

}  // namespace TESSERA
