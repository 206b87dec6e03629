/*
 * Answers configuration and key requests for a reader through a STRIXIDeviceControl pointer given
 * to initialize. Every operation returns an empty result or unavailable while that pointer is
 * null. Info, key and token requests send short hex command strings with sendCommand and turn the
 * hex reply into ASCII or bytes. Config requests choose between sendCommand and
 * sendExtendedCommand by config type. Setters map the reader's result code to success or error,
 * while file, image and display operations report unavailable and firmware update reports error.
 */
#include "swipe/STRIXDeviceConfiguration.h"

#include <stdexcept>

#include "family/AdapterErrors.h"
#include "stdafx.h"
#include "swipe/STRIXIDeviceControl.h"

namespace TESSERA {

namespace {

// The reader's key commands by key type.
const char* keyCommand(unsigned char keyType) {
    // Only key types 0 to 3 have commands; any other type yields null, which callers turn into an
    // empty result or unavailable. Type 0 sends 19, the same command getChallengeToken uses.
    switch (keyType) {
        case 0:
            return "19";
        case 1:
            return "22";
        case 2:
            return "41";
        case 3:
            return "21";
        default:
            return nullptr;
    }
}

}  // namespace

void STRIXDeviceConfiguration::initialize(STRIXIDeviceControl* pDeviceControl) {
    DeviceControl = pDeviceControl;
}

std::string STRIXDeviceConfiguration::getDeviceInfo(InfoType infoType) {
    if (DeviceControl == nullptr) return "";
    // The switch runs inside resultOr with an empty string given as the alternative result. An
    // unlisted info type also gives an empty string.
    return resultOr(std::string(), [&]() -> std::string {
        switch (infoType) {
            case INFOTYPE_DeviceSerialNumber:
                return H2ASCII(DeviceControl->sendCommand(std::string("0003")));
            case INFOTYPE_FirmwareVersion:
                // Product ids above 26 ask with 003A; others send 0000, the same request as
                // Boot1Version. For example, id 27 sends 003A.
                return H2ASCII(DeviceControl->sendCommand(
                    std::string(DeviceControl->getProdctId() > 26 ? "003A" : "0000")));
            case INFOTYPE_Boot1Version:
                return H2ASCII(DeviceControl->sendCommand(std::string("0000")));
            default:
                return "";
        }
    });
}

// Config type 0 sends a plain command and type 1 an extended one, both with the data as hex. Any
// other type returns false before sending, leaving response and resultCode unwritten.
bool STRIXDeviceConfiguration::runConfigCommand(unsigned char configType,
                                                const std::vector<unsigned char>& data,
                                                std::string& response, int& resultCode) {
    if (DeviceControl == nullptr) return false;
    if (configType == 0) {
        response = DeviceControl->sendCommand(BV2H(data), resultCode);
        return true;
    }
    if (configType == 1) {
        response = DeviceControl->sendExtendedCommand(BV2H(data), resultCode);
        return true;
    }
    return false;
}

std::vector<unsigned char> STRIXDeviceConfiguration::getConfigInfo(
    unsigned char configType, std::vector<unsigned char> data) {
    std::string response;
    int resultCode;
    // The reply is returned as bytes whatever the result code says.
    if (!runConfigCommand(configType, data, response, resultCode)) return {};
    return H2BV(response);
}

int STRIXDeviceConfiguration::setConfigInfo(unsigned char configType,
                                            std::vector<unsigned char> data,
                                            IConfigurationCallback*) {
    std::string response;
    int resultCode;
    // Any nonzero result code from the reader counts as an error.
    if (!runConfigCommand(configType, data, response, resultCode)) return STATUS_CODE_UNAVAILABLE;
    return resultCode != 0 ? STATUS_CODE_ERROR : STATUS_CODE_SUCCESS;
}

std::vector<unsigned char> STRIXDeviceConfiguration::getKeyInfo(unsigned char keyType,
                                                                std::vector<unsigned char>) {
    // The data argument is not used; only the key type selects the command.
    const char* command = keyCommand(keyType);
    if (command == nullptr || DeviceControl == nullptr) return {};
    return H2BV(DeviceControl->sendCommand(std::string(command)));
}

int STRIXDeviceConfiguration::updateKeyInfo(unsigned char keyType, std::vector<unsigned char> data,
                                            IConfigurationCallback*) {
    const char* command = keyCommand(keyType);
    if (command == nullptr || DeviceControl == nullptr) return STATUS_CODE_UNAVAILABLE;
    int resultCode;
    // The command is the key command followed by the data in hex; for example, key type 2 starts
    // with 41. The reply text is discarded and only the result code decides the outcome.
    DeviceControl->sendCommand(command + BV2H(data), resultCode);
    return resultCode != 0 ? STATUS_CODE_ERROR : STATUS_CODE_SUCCESS;
}

// The input is not used.
std::vector<unsigned char> STRIXDeviceConfiguration::getChallengeToken(std::vector<unsigned char>) {
    if (DeviceControl == nullptr) return {};
    return H2BV(DeviceControl->sendCommand(std::string("19")));
}

// Reports error for every input without contacting the reader.
int STRIXDeviceConfiguration::updateFirmware(unsigned short, std::vector<unsigned char>,
                                             IConfigurationCallback*) {
    return STATUS_CODE_ERROR;
}

// These transfer and display operations report unavailable for every input.
int STRIXDeviceConfiguration::getFile(std::vector<unsigned char>, IConfigurationCallback*) {
    return STATUS_CODE_UNAVAILABLE;
}

int STRIXDeviceConfiguration::sendFile(std::vector<unsigned char>, std::vector<unsigned char>,
                                       IConfigurationCallback*) {
    return STATUS_CODE_UNAVAILABLE;
}

int STRIXDeviceConfiguration::sendSecureFile(std::vector<unsigned char>, std::vector<unsigned char>,
                                             IConfigurationCallback*) {
    return STATUS_CODE_UNAVAILABLE;
}

int STRIXDeviceConfiguration::sendImage(unsigned char, std::vector<unsigned char>,
                                        IConfigurationCallback*) {
    return STATUS_CODE_UNAVAILABLE;
}

int STRIXDeviceConfiguration::setDisplayImage(unsigned char) {
    return STATUS_CODE_UNAVAILABLE;
}

}  // namespace TESSERA
