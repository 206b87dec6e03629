#pragma once
// A file message (bulk data in either direction). It is itself the outer frame 0xAA00 with
//   P1 (0x81)  file header, exactly 8 bytes: 04, message number (00 when built here), command
//              identifier (2 bytes), file identifier (4 bytes), all big-endian
//   P4 (0x84)  the file contents (required)
// and serialises with the inherited ToBytes.
//
// Errors are thrown as std::runtime_error carrying the message text.
#include <cstddef>
#include <vector>

#include "AsterAPIFrameWork.h"

class AsterFileMessage : public AsterAPIFrameWork {
  public:
    std::vector<unsigned char> FileData;
    // The 32-bit file identifier (wider values are cut to their low 32 bits).
    unsigned long FileID;
    unsigned char MessageID;
    // The command identifier of the header.
    unsigned short ORBCommandID;

    AsterFileMessage(unsigned long FileID, std::vector<unsigned char> Data,
                     unsigned short ORBCmdID);

    // The bytes ToBytes writes before the contents of a file message with these fields and
    // `contentSize` bytes of contents: the frame identifier, P1 and the tag and length field of
    // P4 (the last parameter, so the contents end the message).
    static std::vector<unsigned char> HeadBytes(unsigned long FileID, unsigned short ORBCmdID,
                                                std::size_t contentSize);

    // Reads a file message. Checks in this order and throws: "Invalid frameword id" (outer
    // identifier not 0xAA00/0xAAFF), "File message need 6 bytes in P1" (P1 is not exactly
    // 8 bytes), "Message Type is not file" (type, bit 7 ignored, is not 4), "File message must
    // have a payload - P4!" (P4 empty or absent); "invalid data" for fewer than 2 bytes.
    static AsterFileMessage ParseFileMessage(const std::vector<unsigned char>& data);

    // What ParseFileMessage reads, as a view into the message bytes.
    struct Parts {
        unsigned long FileID = 0;
        unsigned short ORBCommandID = 0;
        const unsigned char* Payload = nullptr;
        std::size_t PayloadSize = 0;
    };
    // Reads a file message without copying or throwing: nullptr and `parts` filled when it is
    // one, otherwise the text ParseFileMessage throws. Asking whether a message is a file is
    // part of classifying every incoming message, so the answer "no" must be cheap.
    static const char* ReadFileMessage(const unsigned char* data, std::size_t size, Parts& parts);
};
