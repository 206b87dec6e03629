#pragma once
#include "FormatFilter.h"
#include "FrameFIFO.h"

// "BREVO": binary lines ending in 0x0D. Commands are the command bytes and 0x0D; a received
// line starting with 0x04 is a response (status, length, data), one starting with 0x02 a
// notification chunk. The reader's headers give each line's length, so a 0x0D byte inside the
// data does not cut it short. A line end still ends a line whose header announces more than
// follows: once the stream after that line end shows a whole line, the damaged line is dropped
// and the stream goes on from there, instead of waiting for the bytes the header announced.
class BrevoFilter : public FormatFilter {
  public:
    BrevoFilter() : FormatFilter("Brevo") {}
    int FilterOutput(std::string HexMessage, std::string& channelName, int& channelId,
                     std::string& channelHexData) override;
    int FilterInput(std::string HexMessage, std::string& channelName, int& channelId,
                    std::string& channelHexData) override;

  private:
    bool nextLine(std::string& line);
    // Whether a line whose header announces more than arrived before the line end at `end` is
    // followed by a whole line (after any lines of kinds without a length), so that this line
    // end is the damaged line's real end.
    bool wholeLineFollows(size_t end) const;
    std::string queue;  // received bytes not yet delivered
};
