// The tessera command as a user runs it: a table of command lines with the exit status and the
// text or JSON they must print, run from a folder other than the library folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ProcessRunner.h"

namespace {

struct CliCase {
    const char* name;
    std::vector<std::string> args;
    int exit;
    std::vector<std::string> out;  // parts standard output must contain
    std::vector<std::string> err;  // parts standard error must contain
    std::string jsonError;         // with --json: the "error" member of the document
};

void PrintTo(const CliCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs the command from a folder without the libraries (it finds its own) on a machine without
// readers: the hidapi stand-in (on the test's library path) with no simulator behind it.
ProcessResult tessera(const std::vector<std::string>& args) {
    return runProcess(TESSERA_TOOL, args,
                      {{"TESSERA_LOG", std::nullopt}, {"TESSERA_SIM_HID", std::nullopt}}, 30000,
                      "/tmp");
}

class Cli : public ::testing::TestWithParam<CliCase> {};

TEST_P(Cli, ExitStatusAndOutput) {
    const CliCase& c = GetParam();
    const ProcessResult r = tessera(c.args);
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, c.exit) << "stdout:\n" << r.out << "stderr:\n" << r.err;
    for (const auto& part : c.out)
        EXPECT_NE(r.out.find(part), std::string::npos) << part << " in:\n" << r.out;
    for (const auto& part : c.err)
        EXPECT_NE(r.err.find(part), std::string::npos) << part << " in:\n" << r.err;
    if (!c.jsonError.empty()) {
        const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << r.out;
        EXPECT_EQ(doc.value("error", ""), c.jsonError) << r.out;
        EXPECT_FALSE(doc.value("message", "").empty()) << r.out;
        EXPECT_EQ(r.err, "") << "with --json the error is in the document only";
    }
}

const CliCase kCases[] = {
    // Help for the command and every sub-command.
    {"Help", {"--help"}, 0, {"Usage: tessera", "transaction", "Exit status: 0 done"}, {}, ""},
    {"ListHelp", {"list", "--help"}, 0, {"Usage: tessera list"}, {}, ""},
    {"TransactionHelp",
     {"transaction", "--help"},
     0,
     {"--amount", "--cashback", "--methods"},
     {},
     ""},
    {"ConfigSetHelp", {"config", "set", "--help"}, 0, {"value"}, {}, ""},
    {"FileSendHelp", {"file", "send", "--help"}, 0, {"--secure"}, {}, ""},
    {"FirmwareHelp", {"firmware", "update", "--help"}, 0, {"firmware image"}, {}, ""},
    // Bad arguments: exit status 2 before any reader is touched.
    {"NoSubcommand", {}, 2, {}, {"subcommand"}, ""},
    {"UnknownOption", {"--bogus", "list"}, 2, {}, {"--bogus"}, ""},
    {"MissingAmount", {"transaction"}, 2, {}, {"--amount"}, ""},
    {"BadAmount", {"transaction", "--amount", "1.234"}, 2, {}, {"bad amount \"1.234\""}, ""},
    {"NegativeAmount", {"transaction", "--amount", "-1"}, 2, {}, {}, ""},
    {"BadMethod",
     {"transaction", "--amount", "1.00", "--methods", "chip"},
     2,
     {},
     {"\"chip\""},
     ""},
    {"BadHex", {"send", "XYZ"}, 2, {}, {"hex digits"}, ""},
    {"BadHexJson", {"--json", "send", "0"}, 2, {}, {}, "usage"},
    {"ShortFileId", {"file", "get", "0102"}, 2, {}, {"4 bytes"}, ""},
    {"BadConfigId", {"config", "get", "1.0.3"}, 2, {}, {"bad configuration identifier"}, ""},
    {"MissingFirmwareFile",
     {"firmware", "update", "/nonexistent/image.bin"},
     2,
     {},
     {"cannot read"},
     ""},
    {"BadAddress", {"-d", "nowhere", "info"}, 2, {}, {"bad address \"nowhere\""}, ""},
    {"BadAddressJson", {"--json", "info", "-d", "nowhere"}, 2, {}, {}, "usage"},
    // No reader: exit status 3.
    {"ListEmpty", {"list"}, 3, {}, {"no readers found"}, ""},
    {"ListEmptyJson", {"--json", "list"}, 3, {"[]"}, {}, ""},
    {"NoReader", {"caps"}, 3, {}, {"tessera: no reader found"}, ""},
    {"NoReaderJson", {"--json", "monitor"}, 3, {}, {}, "no_reader"},
    {"NoReaderNumber", {"-d", "4", "info"}, 3, {}, {"no reader number 4: 0 listed"}, ""},
    // --verbose: the libraries' log on standard error, from the loading of the device libraries.
    {"Verbose",
     {"-v", "list"},
     3,
     {},
     {"tessera: loaded ./libstrix.so", "tessera: listed 0 readers"},
     ""},
};

INSTANTIATE_TEST_SUITE_P(Table, Cli, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CliCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
