/*
 * Builds and reads command messages: an outer frame with identifier 0xAA00 whose parameter 1 is a
 * short header and whose parameter 4 carries the inner command frame, plus parameter 30 when a CRC
 * type is set. The constructors store up to three command parameters under tags 0x81..0x83 of the
 * inner frame, and each takes a message number from a process-wide atomic counter. Parse goes the
 * other way, through ParseAsterEnvelope and CheckAsterHeader.
 */
#include "AsterCommand.h"

#include <stdexcept>

#include "ASNOne.h"
#include "AsterEnvelope.h"
#include "stdafx.h"

// Shared by all instances and threads; as an unsigned char it wraps from 255 back to 0.
std::atomic<unsigned char> AsterCommand::GlobalMessageID{0};

AsterCommand::AsterCommand(unsigned short CommandID, unsigned char crc)
    : ID(CommandID), CrcType(crc), MessageID(GlobalMessageID++), Command(CommandID) {}

AsterCommand::AsterCommand(unsigned short CommandID, std::vector<unsigned char> p1,
                           unsigned char crc)
    : AsterCommand(CommandID, crc) {
    // Tag 0x81 is parameter 1 of the inner frame; the two- and three-value constructors chain
    // through this one and add 0x82 and 0x83.
    Command.SetParameterByTag(0x81, std::move(p1));
}

AsterCommand::AsterCommand(unsigned short CommandID, std::vector<unsigned char> p1,
                           std::vector<unsigned char> p2, unsigned char crc)
    : AsterCommand(CommandID, std::move(p1), crc) {
    Command.SetParameterByTag(0x82, std::move(p2));
}

AsterCommand::AsterCommand(unsigned short CommandID, std::vector<unsigned char> p1,
                           std::vector<unsigned char> p2, std::vector<unsigned char> p3,
                           unsigned char crc)
    : AsterCommand(CommandID, std::move(p1), std::move(p2), crc) {
    Command.SetParameterByTag(0x83, std::move(p3));
}

// Hex strings are converted with H2BV and then go through the byte-vector constructors.
AsterCommand::AsterCommand(unsigned short CommandID, std::string p1, unsigned char crc)
    : AsterCommand(CommandID, H2BV(std::move(p1)), crc) {}

AsterCommand::AsterCommand(unsigned short CommandID, std::string p1, std::string p2,
                           unsigned char crc)
    : AsterCommand(CommandID, H2BV(std::move(p1)), H2BV(std::move(p2)), crc) {}

AsterCommand::AsterCommand(unsigned short CommandID, std::string p1, std::string p2, std::string p3,
                           unsigned char crc)
    : AsterCommand(CommandID, H2BV(std::move(p1)), H2BV(std::move(p2)), H2BV(std::move(p3)), crc) {}

void AsterCommand::SetCommandParameter(unsigned char tag, std::vector<unsigned char> value) {
    Command.SetParameterByTag(tag, std::move(value));
}

void AsterCommand::SetCommandParameter(unsigned char tag, std::string hex) {
    Command.SetParameterByTag(tag, std::move(hex));
}

std::vector<unsigned char> AsterCommand::ToBytes() const {
    // The outer frame is written directly, with the inner frame placed into its parameter 4, so
    // the command's parameters are copied once. Parameters in ascending number: 1, 4, 30.
    const std::size_t headerSize = CrcType != 0 ? 5 : 4;
    const std::size_t innerSize = Command.WireSize();
    const std::vector<unsigned char> crc = CrcType != 0 ? Crc32() : std::vector<unsigned char>();
    std::vector<unsigned char> out;
    // Counts the identifier, the header element, parameter 4 with its tag and length field, and
    // the tag and length of parameter 30 with the CRC bytes, in the order they are written below.
    out.reserve(2 + 2 + headerSize + 1 + TLVLengthSize(innerSize) + innerSize + 2 + crc.size());
    out.push_back(0xAA);
    out.push_back(0x00);
    out.push_back(AsterAPIFrameWork::PN2Tag(1));
    // One length byte is enough because the header is 4 or 5 bytes long.
    out.push_back(static_cast<unsigned char>(headerSize));
    out.push_back(0x01);
    out.push_back(GlobalMessageID++);
    out.push_back(static_cast<unsigned char>(ID >> 8));
    out.push_back(static_cast<unsigned char>(ID & 0xFF));
    if (CrcType != 0) out.push_back(static_cast<unsigned char>(CrcType));
    out.push_back(AsterAPIFrameWork::PN2Tag(4));
    AppendTLVLength(out, innerSize);
    // Written straight after its length field, the inner frame fills parameter 4 without a
    // separate ToBytes copy.
    Command.AppendTo(out);
    if (CrcType != 0) {
        out.push_back(AsterAPIFrameWork::PN2Tag(30));
        AppendTLVLength(out, crc.size());
        out.insert(out.end(), crc.begin(), crc.end());
    }
    return out;
}

AsterCommand AsterCommand::Parse(const std::vector<unsigned char>& data) {
    const AsterAPIFrameWork outer = ParseAsterEnvelope(data);
    const std::vector<unsigned char> header = outer.GetParameter(1);
    CheckAsterHeader(header, 0x01);
    // The constructor draws a number from the shared counter, and that number is then replaced by
    // the one read from header byte 1.
    AsterCommand command(ReadAsterWord(header, 2));
    command.MessageID = header[1];
    // A 4-byte header has no CRC-type byte, so CrcType keeps the value the constructor set.
    if (header.size() > 4) command.CrcType = header[4];
    // The inner frame is parsed by the same rules, so its parameter 0 is dropped and it throws
    // when shorter than the shortest frame.
    command.Command = AsterAPIFrameWork::Parse(outer.GetParameter(4));
    return command;
}

AsterCommand AsterCommand::Parse(const std::string& hex) {
    return Parse(H2BV(hex));
}

std::vector<unsigned char> AsterCommand::Crc32() const {
    return {0x00, 0x00, 0x00, 0x00};
}
