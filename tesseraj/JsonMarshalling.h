#pragma once
// The JSON texts of the Java binding: requests read into the records of the device model, and
// results written as compact objects with sorted keys (numbers as integers, flags as booleans,
// byte fields as hex text).
#include <optional>
#include <string>

#include "tessera/BarCodeRequest.h"
#include "tessera/ConnectionInfo.h"
#include "tessera/DeviceCapability.h"
#include "tessera/DeviceInfo.h"
#include "tessera/IResult.h"
#include "tessera/ITransaction.h"
#include "tessera/ImageData.h"
#include "tessera/PANRequest.h"
#include "tessera/PINRequest.h"

namespace tesseraj {

// Each reader answers nothing when the text is not a JSON object or lacks a required key (or
// has it with another type); optional keys of another type keep the record's default.
std::optional<TESSERA::ITransaction> readTransaction(const std::string& json);
std::optional<TESSERA::PINRequest> readPINRequest(const std::string& json);
std::optional<TESSERA::PANRequest> readPANRequest(const std::string& json);
std::optional<TESSERA::ImageData> readImageData(const std::string& json);
std::optional<TESSERA::BarCodeRequest> readBarCodeRequest(const std::string& json);

std::string writeConnectionInfo(const TESSERA::ConnectionInfo& info);
std::string writeDeviceInfo(const TESSERA::DeviceInfo& info);
std::string writeDeviceCapability(const TESSERA::DeviceCapability& capability);
std::string writeResult(const TESSERA::IResult& result);

}  // namespace tesseraj
