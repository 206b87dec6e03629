/*
 * Encodes and decodes a frame made of a big-endian 16-bit identifier and numbered parameters, held
 * in an ordered map and each written as a one-byte tag, a length field and the value. The setters
 * check the number range before storing, so every stored number maps to a real tag. ToBytes sizes
 * its buffer with WireSize and then fills it through AppendTo, which an enclosing frame can also
 * call directly. Parse and FindParameter both walk the bytes after the identifier with
 * ASNOne::Scan and keep the same values: tag 0x80 is dropped, and a repeated tag keeps its last
 * value.
 */
#include "AsterAPIFrameWork.h"

#include <stdexcept>

#include "ASNOne.h"
#include "stdafx.h"

namespace {
const unsigned short AsterCompatibleIds[] = {0xAAFF, 0xAA00};

#ifdef SDK_TESSERA_VARIANT
constexpr std::size_t kShortestFrame = 3;
#else
// Parse throws below this size, and FindParameter returns false below it.
constexpr std::size_t kShortestFrame = 2;
#endif
}  // namespace

AsterAPIFrameWork::AsterAPIFrameWork(unsigned short id) : identifer(id) {}

unsigned char AsterAPIFrameWork::PN2Tag(int index) {
    // Parameter 5 gives 0x85 and 30 gives 0x9E; numbers 31..61 skip 0x9F, so 31 gives 0xA0 and 61
    // gives 0xBE.
    if (index >= 0 && index <= 30) return static_cast<unsigned char>(0x80 + index);
    if (index >= 31 && index <= 61) return static_cast<unsigned char>(0x81 + index);
    return 0xFF;
}

int AsterAPIFrameWork::Tag2PN(unsigned char tag) {
    // Inverse of PN2Tag: 0x9E gives 30 and 0xA0 gives 31, while 0x9F and 0xBF fall in neither
    // range and give -1.
    if (tag >= 0x80 && tag <= 0x9E) return tag - 0x80;
    if (tag >= 0xA0 && tag <= 0xBE) return tag - 0x81;
    return -1;
}

bool AsterAPIFrameWork::isCompatible(unsigned short fid) {
    for (unsigned short id : AsterCompatibleIds)
        if (id == fid) return true;
    return false;
}

void AsterAPIFrameWork::SetParameter(int index, std::vector<unsigned char> value) {
    // Rejecting numbers outside 0..61 here also catches the -1 that the by-tag setters pass for a
    // tag with no number.
    if (index < 0 || index > 61) throw std::invalid_argument("Invalid parameter number");
    parameters[index] = std::move(value);
}

void AsterAPIFrameWork::SetParameter(int index, std::string hex) {
    SetParameter(index, H2BV(std::move(hex)));
}

void AsterAPIFrameWork::SetParameterByTag(unsigned char tag, std::vector<unsigned char> value) {
    SetParameter(Tag2PN(tag), std::move(value));
}

void AsterAPIFrameWork::SetParameterByTag(unsigned char tag, std::string hex) {
    SetParameter(Tag2PN(tag), H2BV(std::move(hex)));
}

std::vector<unsigned char> AsterAPIFrameWork::GetParameter(int index) const {
    auto it = parameters.find(index);
    // Returns a copy, so a caller's edits do not reach the stored value; an absent parameter and a
    // stored empty value look the same.
    return it == parameters.end() ? std::vector<unsigned char>() : it->second;
}

std::vector<unsigned char> AsterAPIFrameWork::GetParameterByTag(unsigned char tag) const {
    return GetParameter(Tag2PN(tag));
}

std::vector<unsigned char> AsterAPIFrameWork::GetAllParameterTags() const {
    std::vector<unsigned char> tags;
    tags.reserve(parameters.size());
    // The map is ordered by number and PN2Tag rises with the number, so the tags come out
    // ascending.
    for (const auto& p : parameters) tags.push_back(PN2Tag(p.first));
    return tags;
}

std::vector<unsigned char> AsterAPIFrameWork::ToBytes() const {
    std::vector<unsigned char> out;
    out.reserve(WireSize());
    AppendTo(out);
    return out;
}

std::size_t AsterAPIFrameWork::WireSize() const {
    // 2 bytes for the identifier, then for each parameter one tag byte, its length field and the
    // value: the same bytes AppendTo writes.
    std::size_t size = 2;
    for (const auto& p : parameters) size += 1 + TLVLengthSize(p.second.size()) + p.second.size();
    return size;
}

void AsterAPIFrameWork::AppendTo(std::vector<unsigned char>& out) const {
    out.push_back(static_cast<unsigned char>(identifer >> 8));
    out.push_back(static_cast<unsigned char>(identifer & 0xFF));
    for (const auto& p : parameters) {
        // Tag, length field and value, as ASNOne::toBytes writes them.
        out.push_back(PN2Tag(p.first));
        AppendTLVLength(out, p.second.size());
        out.insert(out.end(), p.second.begin(), p.second.end());
    }
}

AsterAPIFrameWork AsterAPIFrameWork::Parse(const std::vector<unsigned char>& data) {
    if (data.size() < kShortestFrame) throw std::runtime_error("invalid data");
    AsterAPIFrameWork frame(static_cast<unsigned short>(data[0] << 8 | data[1]));
    if (data.size() > 2) {
        ASNOne::Scan(data.data() + 2, data.size() - 2,
                     [&](unsigned char tag, const unsigned char* value, size_t size) {
                         // Parameter 0 (tag 0x80) is written but never read: peers rely on it
                         // being dropped.
                         const int n = Tag2PN(tag);
                         // n > 0 skips both unknown tags (-1) and parameter 0; assign makes a
                         // repeated tag keep its last value.
                         if (n > 0) frame.parameters[n].assign(value, value + size);
                     });
    }
    return frame;
}

bool AsterAPIFrameWork::FindParameter(const unsigned char* data, size_t size, int index,
                                      const unsigned char*& value, size_t& length) {
    bool found = false;
    // Parse drops parameter 0.
    if (data == nullptr || size < kShortestFrame || size <= 2 || index <= 0) return false;
    ASNOne::Scan(data + 2, size - 2, [&](unsigned char tag, const unsigned char* v, size_t n) {
        if (Tag2PN(tag) != index) return;
        value = v;  // a later element with the same tag replaces an earlier one
        length = n;
        found = true;
    });
    return found;
}

AsterAPIFrameWork AsterAPIFrameWork::Parse(const std::string& hex) {
    return Parse(H2BV(hex));
}
