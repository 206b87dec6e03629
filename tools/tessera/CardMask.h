#pragma once
// Card data as the tessera command shows it: card numbers masked (first six and last four
// digits kept), names, expiry dates, PIN blocks and track data hidden, unless the user asked to
// see them (--show-pan).
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

using Bytes = std::vector<std::uint8_t>;

// A card number with all but its first six and last four digits starred (numbers of 12 digits
// or fewer keep only their last four).
std::string maskPan(const std::string& digits);

// Text with every run of 12 or more digits masked as a card number, and the holder's name of a
// track-1 text (between its first two '^') starred.
std::string maskText(const std::string& text);

// Hex text of a payload with the bytes that may carry card data replaced by "**": runs of 12
// or more ASCII digits (track data, card numbers) as card numbers, and the values of the EMV
// tags for card numbers, tracks, names, expiry dates and PIN blocks wherever they sit in
// BER-TLV (also inside message frames and nested values). Text that is not hex is masked as
// text.
std::string maskHex(const std::string& hex);

// The value of the first element with this tag (for example {0x8A}) anywhere in the BER-TLV
// bytes, nested values included; false when there is none.
bool findTag(const Bytes& data, const Bytes& tag, Bytes& value);

// A parameter at the top level of a message-schema message (a two-byte frame identifier, then
// tagged parameters: 81 the message kind, 82 a response's status code, 84 the command with its
// parameters); false when the bytes are no such message or the parameter is missing.
bool messageParameter(const Bytes& message, std::uint8_t tag, Bytes& value);

// The 32-bit status code of a message-schema response (its parameter 82); false when the bytes
// are not a response.
bool responseStatus(const Bytes& message, std::uint32_t& status);

// Hex text to bytes; false for odd length or a character that is not a hex digit.
bool fromHex(const std::string& hex, Bytes& out);
std::string toHex(const Bytes& bytes);

// The card-data text of a swipe (fields separated by '|') read into its parts.
struct SwipedCard {
    bool valid = false;  // the text had the fields of a card-data text
    std::string readerId, deviceSerial, encodeType;
    int trackStatus[3] = {0, 0, 0};
    std::string ksn, firstName, lastName, pan, month, year;
    std::string tracks[3], maskedTracks[3];
};
SwipedCard parseSwipedCard(const std::string& text);

// The card of a message-schema reader's card-data response (command 1010 with P81 = 01): the
// tracks of parameter A4 (A4 { A0 { 81 descriptor, 84 track text } ... }) and the number, name
// and expiry read from them. valid is false when the response carries no track.
SwipedCard parseMessageCard(const Bytes& response);

}  // namespace cli
