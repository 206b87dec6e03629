#pragma once
#include "FormatFilter.h"
#include "FrameFIFO.h"

// "LEGACY": commands as hex text lines ending in CR. Each received line of upper-case hex digits
// is a response; any other line (track text) is card data.
class LegacySavant : public FormatFilter {
  public:
    // The longest line taken: a response line is at most 2 x 259 hex digits and a card line
    // three tracks of text, so anything longer is noise (a line end lost on the way) and is
    // dropped up to the next line end.
    static constexpr size_t kMaxLineLength = 4096;

    LegacySavant() : FormatFilter("LEGACY"), fifo("\r", "", kMaxLineLength) {}
    int FilterOutput(std::string HexMessage, std::string& channelName, int& channelId,
                     std::string& channelHexData) override;
    int FilterInput(std::string HexMessage, std::string& channelName, int& channelId,
                    std::string& channelHexData) override;

  private:
    FrameFIFO fifo;
};
