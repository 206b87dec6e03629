// TESSERA_LOG turns the log on for a whole process, with the lines on standard error: each case
// runs a small program that uses both device libraries under one value of the variable.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "ProcessRunner.h"
#include "sim/Bench.h"
#include "sim/orb/OrbLinks.h"

namespace {

// One value of TESSERA_LOG, paired with which kinds of log line standard error must then contain.
struct EnvironmentCase {
    const char* name;
    std::optional<std::string> value;  // nullopt: the variable is not set
    bool links;                        // link events are logged
    bool messages;                     // messages are logged
};

void PrintTo(const EnvironmentCase& c, std::ostream* os) {
    *os << c.name;
}

class LogEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

// Each case serves a simulated TCP reader from a bench and runs the probe program against its
// address, so both libraries log under the same variable.
TEST_P(LogEnvironment, DecidesWhatGoesToStandardError) {
    sim::Bench bench;
    auto reader = std::make_shared<sim::orb::TcpOrbReader>();
    const std::string address = bench.serveTcp(reader).address();
    // A nullopt value leaves TESSERA_LOG unset in the child rather than setting it empty; "Unset"
    // and "Empty" test these separately.
    const ProcessResult r =
        runProcess(LOG_PROBE, {address}, {{"TESSERA_LOG", GetParam().value}}, 20000);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto has = [&](const std::string& part) { return r.err.find(part) != std::string::npos; };
    EXPECT_EQ(has("orbdev: link open TCP \"" + address + "\": open after"), GetParam().links)
        << r.err;
    EXPECT_EQ(has("orbdev: link close TCP"), GetParam().links) << r.err;
    // The second library's open line is checked too, showing that one variable governs both
    // libraries.
    EXPECT_EQ(has("strix: link open \"SERIAL://PORT=/nonexistent/tty0\""), GetParam().links)
        << r.err;
    // Message lines need the debug level: "info" and "1" give link lines only, while "debug",
    // "DEBUG" and "2" give both.
    EXPECT_EQ(has("orbdev: send command 1010"), GetParam().messages) << r.err;
    EXPECT_EQ(has("orbdev: received response 1010 status 80000002"), GetParam().messages) << r.err;
    // With links off, standard error must be wholly empty, so the probe itself writes nothing
    // there.
    if (!GetParam().links) {
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(r.out, "") << "the log never writes to standard output";
}

// Unrecognised values such as "verbose" are expected to act like "off".
INSTANTIATE_TEST_SUITE_P(
    Values, LogEnvironment,
    ::testing::Values(EnvironmentCase{"Unset", std::nullopt, false, false},
                      EnvironmentCase{"Empty", std::string(""), false, false},
                      EnvironmentCase{"Off", std::string("off"), false, false},
                      EnvironmentCase{"Unknown", std::string("verbose"), false, false},
                      EnvironmentCase{"Info", std::string("info"), true, false},
                      EnvironmentCase{"One", std::string("1"), true, false},
                      EnvironmentCase{"Debug", std::string("debug"), true, true},
                      EnvironmentCase{"DebugUpperCase", std::string("DEBUG"), true, true},
                      EnvironmentCase{"Two", std::string("2"), true, true}),
    [](const ::testing::TestParamInfo<EnvironmentCase>& info) {
        // Each case's name becomes its test name suffix.
        return std::string(info.param.name);
    });

}  // namespace
