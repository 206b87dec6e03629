#pragma once
// What the diagnostics log (common/Log.h) says about links and messages of this library.
#include <string>
#include <vector>

namespace orblog {

// The name of a link kind ("USB", "TCP", "SERIAL", ...).
const char* linkName(int type);

// A message's kind and identifiers: "command 1001", "response 1001 status 00000000",
// "notification 0101 code 10010200", "file for D821"; never its parameters.
std::string describe(const std::vector<unsigned char>& message);

}  // namespace orblog
