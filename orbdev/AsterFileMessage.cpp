/*
 * Builds and reads file messages. The constructor fills the 0xAA00 frame with an 8-byte header in
 * P1 and the contents in P4. HeadBytes reuses the constructor with empty contents, so a caller can
 * write a large file's contents after the head. ReadFileMessage checks a received frame in place
 * and points into it. ParseFileMessage copies those parts into a new message, or throws the
 * check's text.
 */
#include "AsterFileMessage.h"

#include <stdexcept>

#include "ASNOne.h"

AsterFileMessage::AsterFileMessage(unsigned long FileID, std::vector<unsigned char> Data,
                                   unsigned short ORBCmdID)
    : AsterAPIFrameWork(0xAA00),
      FileData(std::move(Data)),
      FileID(FileID & 0xFFFFFFFFul),
      MessageID(0),
      ORBCommandID(ORBCmdID) {
    // P1 is written big-endian from the masked member this->FileID, not the raw parameter:
    // ORBCmdID 0xD821 with FileID 0x102 gives 04 00 D8 21 00 00 01 02, the second byte being
    // message number 0.
    SetParameter(1,
                 std::vector<unsigned char>{0x04, 0x00, static_cast<unsigned char>(ORBCmdID >> 8),
                                            static_cast<unsigned char>(ORBCmdID & 0xFF),
                                            static_cast<unsigned char>(this->FileID >> 24),
                                            static_cast<unsigned char>(this->FileID >> 16),
                                            static_cast<unsigned char>(this->FileID >> 8),
                                            static_cast<unsigned char>(this->FileID)});
    // P4 receives FileData as it stands after the move, so the member and the parameter hold the
    // same contents.
    SetParameter(4, FileData);
}

std::vector<unsigned char> AsterFileMessage::HeadBytes(unsigned long FileID,
                                                       unsigned short ORBCmdID,
                                                       std::size_t contentSize) {
    // The message without contents ends with P4's tag and a length field of one byte (00);
    // that length field is replaced by the one for the contents.
    std::vector<unsigned char> head = AsterFileMessage(FileID, {}, ORBCmdID).ToBytes();
    // Dropping the last byte removes P4's one-byte zero length; this relies on P4 being the last
    // parameter ToBytes writes.
    head.pop_back();
    AppendTLVLength(head, contentSize);
    return head;
}

const char* AsterFileMessage::ReadFileMessage(const unsigned char* data, std::size_t size,
                                              Parts& parts) {
    if (data == nullptr || size < 2) return "invalid data";
    if (!isCompatible(static_cast<unsigned short>(data[0] << 8 | data[1])))
        return "Invalid frameword id";
    const unsigned char* header = nullptr;
    std::size_t headerSize = 0;
    // header points into data without a copy.
    if (!FindParameter(data, size, 1, header, headerSize) || headerSize != 8)
        return "File message need 6 bytes in P1";
    // Masking with 0x7F lets 0x84 pass as type 4 as well.
    if ((header[0] & 0x7F) != 0x04) return "Message Type is not file";
    // Payload points into data too, so the parts stay valid only as long as the caller's buffer.
    if (!FindParameter(data, size, 4, parts.Payload, parts.PayloadSize) || parts.PayloadSize == 0)
        return "File message must have a payload - P4!";
    parts.FileID = static_cast<unsigned long>(header[4]) << 24 |
                   static_cast<unsigned long>(header[5]) << 16 |
                   static_cast<unsigned long>(header[6]) << 8 | header[7];
    parts.ORBCommandID = static_cast<unsigned short>(header[2] << 8 | header[3]);
    return nullptr;
}

AsterFileMessage AsterFileMessage::ParseFileMessage(const std::vector<unsigned char>& data) {
    Parts parts;
    // The returned text is a literal; runtime_error takes its own copy.
    if (const char* fault = ReadFileMessage(data.data(), data.size(), parts))
        throw std::runtime_error(fault);
    return AsterFileMessage(
        parts.FileID, std::vector<unsigned char>(parts.Payload, parts.Payload + parts.PayloadSize),
        parts.ORBCommandID);
}
