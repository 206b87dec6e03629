/*
 * Builds PIN entry requests: the default delegates to the full constructor with timeout 60, PIN
 * mode 0, lengths 4 to 12, tone 1 and format 1, and the PAN string is moved in.
 */
#include "PINRequest.h"

#include <utility>

namespace TESSERA {

PINRequest::PINRequest() : PINRequest(60, 0, 4, 12, 1, 1, "") {}

PINRequest::PINRequest(unsigned char timeout, unsigned char pinMode, unsigned char minLength,
                       unsigned char maxLength, unsigned char tone, unsigned char format,
                       std::string pan)
    : Timeout(timeout),
      PINMode(pinMode),
      MinLength(minLength),
      MaxLength(maxLength),
      Tone(tone),
      Format(format),
      PAN(std::move(pan)) {}

}  // namespace TESSERA
