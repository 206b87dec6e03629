/*
 * Holds one value as hex text and as bytes. Each constructor derives one form from the other with
 * H2BV or BV2H, and Clone copies both.
 */
#include "IData.h"

#include <utility>

#include "stdafx.h"

namespace TESSERA {

IData::IData() = default;

IData::IData(std::string Value) : StringValue(std::move(Value)), ByteArray(H2BV(StringValue)) {}

IData::IData(std::vector<unsigned char> Value)
    : StringValue(BV2H(Value)), ByteArray(std::move(Value)) {}

IData IData::Clone() const {
    return *this;
}

}  // namespace TESSERA
