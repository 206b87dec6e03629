/*
 * Implements the reading steps shared by the message readers as free functions with no shared
 * state: the outer-frame check, the header check, a non-throwing type peek, a big-endian word read
 * and the inner-frame extraction.
 */
#include "AsterEnvelope.h"

#include <stdexcept>

AsterAPIFrameWork ParseAsterEnvelope(const std::vector<unsigned char>& data) {
    AsterAPIFrameWork outer = AsterAPIFrameWork::Parse(data);
    if (!AsterAPIFrameWork::isCompatible(outer.ID()))
        throw std::runtime_error("Invalid frameword id");
    return outer;
}

void CheckAsterHeader(const std::vector<unsigned char>& header, unsigned char type) {
    // The type is checked before the size, so a short header of the wrong type reports "Invalid
    // message type"; the empty test keeps header[0] from being read.
    if (header.empty() || (header[0] & 0x7F) != type)
        throw std::runtime_error("Invalid message type");
    if (header.size() < 4) throw std::runtime_error("Invalid message header");
}

int PeekAsterMessageType(const std::vector<unsigned char>& data) {
    // Bytes 0 and 1 form the big-endian framework identifier.
    if (data.size() < 2 ||
        !AsterAPIFrameWork::isCompatible(static_cast<unsigned short>(data[0] << 8 | data[1])))
        return -1;
    const unsigned char* header = nullptr;
    std::size_t size = 0;
    if (!AsterAPIFrameWork::FindParameter(data.data(), data.size(), 1, header, size) || size == 0)
        return -1;
    return header[0] & 0x7F;
}

unsigned short ReadAsterWord(const std::vector<unsigned char>& bytes, std::size_t offset) {
    // at() throws std::out_of_range when offset + 1 lies past the end.
    return static_cast<unsigned short>(bytes.at(offset) << 8 | bytes.at(offset + 1));
}

AsterAPIFrameWork ParseAsterInnerFrame(const AsterAPIFrameWork& outer, unsigned short id) {
    const std::vector<unsigned char> payload = outer.GetParameter(4);
    // A message with no P4, or an empty one, still yields a frame.
    if (payload.empty()) return AsterAPIFrameWork(id);
    return AsterAPIFrameWork::Parse(payload);
}
