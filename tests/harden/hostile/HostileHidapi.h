#pragma once
// A faulty hidapi build, put between the libraries and the hidapi they load: while over-long
// reads are on, every input report read is claimed to be kClaimedLength bytes long, far more
// than the caller asked for (only the report itself is written to the caller's buffer).
#include <cstddef>

namespace hostile {

constexpr int kClaimedLength = 1 << 20;

void setOverlongReads(bool on);
// Reads that claimed more than was asked since the start.
int overlongReads();

}  // namespace hostile
