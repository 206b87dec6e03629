#pragma once
#include <string>
#include <vector>

#include "tessera/IDeviceConfiguration.h"

namespace TESSERA {

class STRIXIDeviceControl;

// The configuration of one swipe reader, over its control: the reader's property and key
// commands. Firmware, files and images do not exist in this family. No operation calls its
// IConfigurationCallback.
class STRIXDeviceConfiguration : public IDeviceConfiguration {
  public:
    STRIXDeviceConfiguration() = default;
    ~STRIXDeviceConfiguration() override = default;

    // Binds the configuration to its device's control (not owned).
    void initialize(STRIXIDeviceControl* pDeviceControl);

    // Serial number, firmware version and boot version; "" for other items and on any error.
    std::string getDeviceInfo(InfoType infoType) override;
    // configType 0: a plain command; 1: an extended command; both given as bytes.
    std::vector<unsigned char> getConfigInfo(unsigned char configType,
                                             std::vector<unsigned char> data) override;
    // keyType 0-3; data is not used.
    std::vector<unsigned char> getKeyInfo(unsigned char keyType,
                                          std::vector<unsigned char> data) override;
    std::vector<unsigned char> getChallengeToken(std::vector<unsigned char> data) override;
    int setConfigInfo(unsigned char configType, std::vector<unsigned char> data,
                      IConfigurationCallback* callback) override;
    int updateKeyInfo(unsigned char keyType, std::vector<unsigned char> data,
                      IConfigurationCallback* callback) override;
    int updateFirmware(unsigned short firmwareType, std::vector<unsigned char> data,
                       IConfigurationCallback* callback) override;
    int getFile(std::vector<unsigned char> fileID, IConfigurationCallback* callback) override;
    int sendFile(std::vector<unsigned char> fileType, std::vector<unsigned char> data,
                 IConfigurationCallback* callback) override;
    int sendSecureFile(std::vector<unsigned char> fileType, std::vector<unsigned char> data,
                       IConfigurationCallback* callback) override;
    int sendImage(unsigned char imageID, std::vector<unsigned char> data,
                  IConfigurationCallback* callback) override;
    int setDisplayImage(unsigned char imageID) override;

  private:
    // The response of a configuration command of the given type (0 plain, 1 extended) as text,
    // with its result code; false for other types.
    bool runConfigCommand(unsigned char configType, const std::vector<unsigned char>& data,
                          std::string& response, int& resultCode);

    STRIXIDeviceControl* DeviceControl = nullptr;
};

}  // namespace TESSERA
