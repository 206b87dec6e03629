/*
 * Decodes NFC bytes by device family: only ORB bytes go to ORBAPI::getNFCData, and other families
 * get an empty, unencrypted NFCData.
 */
#include "NFCDataBuilder.h"

#include <utility>

#include "ORBAPI.h"

namespace TESSERA {

NFCData NFCDataBuilder::GetNFCData(TSR_DEVICE_TYPE deviceType,
                                   std::vector<unsigned char> dataBytes) {
    if (deviceType == ORB) return ORBAPI::getNFCData(std::move(dataBytes));
    return NFCData(std::vector<unsigned char>());
}

}  // namespace TESSERA
