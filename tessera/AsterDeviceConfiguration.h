#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tessera/IDeviceConfiguration.h"

namespace TESSERA {

class AsterIDeviceControl;

// The configuration operations of one message-schema reader, sending through its device's
// control. Embedded in each AsterIDevice and bound to its control by initialize().
//
// Available: getConfigInfo and getFile. The other operations (device information, settings,
// keys, firmware, file and image sends) report "unavailable" without sending anything until
// they are built.
class AsterDeviceConfiguration : public IDeviceConfiguration {
  public:
    AsterDeviceConfiguration() = default;
    ~AsterDeviceConfiguration() override = default;
    AsterDeviceConfiguration(const AsterDeviceConfiguration&) = delete;
    AsterDeviceConfiguration& operator=(const AsterDeviceConfiguration&) = delete;

    // Binds to the device's control (not owned); whether it is not null.
    bool initialize(AsterIDeviceControl* pDeviceControl);

    std::string getDeviceInfo(InfoType infoType) override;
    // Reads one configuration item (command D101: 85 = configType, 89 = the tag string in
    // data) and returns the response's parameter 89, whatever the status; empty on any error.
    std::vector<unsigned char> getConfigInfo(unsigned char configType,
                                             std::vector<unsigned char> data) override;
    std::vector<unsigned char> getKeyInfo(unsigned char keyType,
                                          std::vector<unsigned char> data) override;
    std::vector<unsigned char> getChallengeToken(std::vector<unsigned char> data) override;
    int setConfigInfo(unsigned char configType, std::vector<unsigned char> data,
                      IConfigurationCallback* callback) override;
    int updateKeyInfo(unsigned char keyType, std::vector<unsigned char> data,
                      IConfigurationCallback* callback) override;
    int updateFirmware(unsigned short firmwareType, std::vector<unsigned char> data,
                       IConfigurationCallback* callback) override;
    // Asks the device for a file (command D821: 81 = the 4-byte identifier, 87 = 01) and waits
    // up to 5 s for the file message. 3 for an identifier of another length (nothing sent); 0
    // with OnResult(0, contents) when the file came; 2 otherwise, after OnResult(1, empty) when
    // the device accepted the request but sent no file. Incoming data keeps reaching the
    // device's decoder meanwhile.
    int getFile(std::vector<unsigned char> fileID, IConfigurationCallback* callback) override;
    int sendFile(std::vector<unsigned char> fileType, std::vector<unsigned char> data,
                 IConfigurationCallback* callback) override;
    int sendSecureFile(std::vector<unsigned char> fileType, std::vector<unsigned char> data,
                       IConfigurationCallback* callback) override;
    int sendImage(unsigned char imageID, std::vector<unsigned char> data,
                  IConfigurationCallback* callback) override;
    int setDisplayImage(unsigned char imageID) override;

    // Ends at once every wait of an operation in progress for something the device sends (the
    // operation fails as if nothing had come), and makes later waits end at once, until
    // resumeWaits(). The device calls it before it closes or goes away, so no operation holds
    // its thread waiting on a device that is leaving.
    void abortWaits();
    void resumeWaits();

  private:
    // Waits until done() holds (checked under waitLock_), the limit passes or the waits are
    // aborted; whether done() held. Settling a wait happens under waitLock_ followed by
    // waitChanged_.notify_all().
    template <typename Predicate>
    bool waitUntil(Predicate done, std::chrono::milliseconds limit);

    AsterIDeviceControl* DeviceControl = nullptr;

    std::mutex waitLock_;
    std::condition_variable waitChanged_;
    bool waitsAborted_ = false;
};

}  // namespace TESSERA
