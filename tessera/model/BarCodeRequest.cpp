/*
 * Describes a barcode for a reader to show: type, format, data, the two colours and the code's
 * tuning values, all stored as given.
 */
#include "BarCodeRequest.h"

#include <utility>

namespace TESSERA {

// The short form delegates to the full one with block colour as three 0x00 bytes, background as
// three 0xFF bytes, error correction 0, mask pattern 255 and versions 1 to 40.
BarCodeRequest::BarCodeRequest(BarCodeType type, BarCodeFormat format,
                               std::vector<unsigned char> data)
    : BarCodeRequest(type, format, std::move(data), {0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, 0, 255,
                     1, 40) {}

// Nothing is checked here: a MinVersion above MaxVersion or a colour of any length passes through
// unchanged.
BarCodeRequest::BarCodeRequest(BarCodeType type, BarCodeFormat format,
                               std::vector<unsigned char> data,
                               std::vector<unsigned char> blockColor,
                               std::vector<unsigned char> backgroundColor,
                               unsigned char errorCorrection, unsigned char maskPattern,
                               unsigned char minVersion, unsigned char maxVersion)
    : Type(type),
      Format(format),
      Data(std::move(data)),
      BlockColor(std::move(blockColor)),
      BackgroundColor(std::move(backgroundColor)),
      ErrorCorrection(errorCorrection),
      MaskPattern(maskPattern),
      MinVersion(minVersion),
      MaxVersion(maxVersion) {}

}  // namespace TESSERA
