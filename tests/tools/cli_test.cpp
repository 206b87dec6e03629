// The tessera command as a user runs it: a table of command lines with the exit status and the
// text or JSON they must print, run from a folder other than the library folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HexText.h"
#include "ProcessRunner.h"
#include "SerialSwipeReader.h"
#include "SwipeCard.h"
#include "SwipeHidDevice.h"
#include "sim/Bench.h"
#include "sim/orb/OrbLinks.h"

namespace {

using testsupport::hexOfText;

// One command line of a table, with all it must and must not print; json, absent and during have
// defaults, so short entries can end after jsonError.
struct CliCase {
    const char* name;
    std::vector<std::string> args;
    int exit;
    // Each part is found with a plain substring search, not a pattern.
    std::vector<std::string> out;  // parts standard output must contain
    std::vector<std::string> err;  // parts standard error must contain
    // When it is empty, the error document is not checked.
    std::string jsonError;         // with --json: the "error" member of the document
    // With --json: members of the document (JSON pointer, expected value as JSON text).
    std::vector<std::pair<std::string, std::string>> json = {};
    // Each part is searched for in standard output and in standard error.
    std::vector<std::string> absent = {};  // parts neither output may contain
    // The shown values are "swipe", "swipe-unreadable", "swipe-licence", "notify", "notify-pan"
    // and the "orb-..." names handled in CliReaders; any other text does nothing.
    std::string during = "";               // what the simulated reader does meanwhile ("swipe")
};

// GoogleTest calls this to print a case in failure messages, so a case shows as its name instead
// of its raw bytes.
void PrintTo(const CliCase& c, std::ostream* os) {
    *os << c.name;
}

// Checks in this order: time limit, exit status, wanted parts, absent parts, the error document,
// the JSON members, and then the verbose log.
void check(const CliCase& c, const ProcessResult& r) {
    // ASSERT returns from check, so a run that hit the time limit reports nothing further.
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, c.exit) << "stdout:\n" << r.out << "stderr:\n" << r.err;
    for (const auto& part : c.out)
        EXPECT_NE(r.out.find(part), std::string::npos) << part << " in:\n" << r.out;
    for (const auto& part : c.err)
        EXPECT_NE(r.err.find(part), std::string::npos) << part << " in:\n" << r.err;
    // A part must be absent from both streams: masked card data must not leak through standard
    // error either.
    for (const auto& part : c.absent) {
        EXPECT_EQ(r.out.find(part), std::string::npos) << part << " in:\n" << r.out;
        EXPECT_EQ(r.err.find(part), std::string::npos) << part << " in:\n" << r.err;
    }
    if (!c.jsonError.empty()) {
        // With allow_exceptions false a parse failure yields a discarded value instead of
        // throwing, and is_object then fails with the output shown.
        const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << r.out;
        // value() falls back to the empty string when "error" is missing, and that never equals a
        // non-empty jsonError.
        EXPECT_EQ(doc.value("error", ""), c.jsonError) << r.out;
        EXPECT_FALSE(doc.value("message", "").empty()) << r.out;
        // This runs after the message was checked to be non-empty, because find of an empty
        // message would always succeed at position 0.
        EXPECT_EQ(r.err.find(doc.value("message", "")), std::string::npos)
            << "with --json the error is in the document only: " << r.err;
    }
    if (!c.json.empty()) {
        // The whole of standard output must parse as one document, so any stray text printed
        // beside it fails here.
        const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << r.out;
        for (const auto& [pointer, value] : c.json) {
            // A pointer such as "/0/family" addresses member family of array element 0;
            // json_pointer throws on text that does not start with '/'.
            const nlohmann::json::json_pointer at(pointer);
            ASSERT_TRUE(doc.contains(at)) << pointer << " in " << r.out;
            // Parsing the expected text compares JSON values, not text: "[1,1,1]" matches the
            // array whatever its spacing.
            EXPECT_EQ(doc.at(at), nlohmann::json::parse(value)) << pointer << " in " << r.out;
        }
    }
    // The log (--verbose) never carries message contents: no hex longer than a status code.
    if (std::find(c.args.begin(), c.args.end(), "-v") != c.args.end()) {
        // 13 or more hex digits in a row: a status such as 80000001 has 8 and passes, while a
        // 16-digit card number such as 4111111111111111 fails the case.
        static const std::regex longHex("[0-9A-Fa-f]{13,}");
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);)
            EXPECT_FALSE(std::regex_search(line, longHex)) << line;
    }
}

// Runs the command from a folder without the libraries (it finds its own) on a machine without
// readers: the hidapi stand-in (on the test's library path) with no simulator behind it.
ProcessResult tessera(const std::vector<std::string>& args) {
    // Both variables are given as nullopt to runProcess, and the command runs from /tmp with the
    // same time limit as the other runs.
    return runProcess(TESSERA_TOOL, args,
                      {{"TESSERA_LOG", std::nullopt}, {"TESSERA_SIM_HID", std::nullopt}}, 30000,
                      "/tmp");
}

// Cases that need no reader; each entry of kCases becomes one test.
class Cli : public ::testing::TestWithParam<CliCase> {};

TEST_P(Cli, ExitStatusAndOutput) {
    check(GetParam(), tessera(GetParam().args));
}

// Fields in order: name, args, exit, out, err, jsonError, then optionally json, absent and during.
// These cases expect exit 0 for help and version, 2 for bad arguments before any reader is opened,
// and 3 when no reader is found.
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
    // Files that are no files, or far too large, are refused at once with the reason.
    {"FirmwareFileIsDirectory",
     {"firmware", "update", "/tmp"},
     2,
     {},
     {"cannot read \"/tmp\": Is a directory"},
     "",
     {},
     {"basic_filebuf"}},
    {"FirmwareFileEndless",
     {"firmware", "update", "/dev/zero"},
     2,
     {},
     {"\"/dev/zero\" is larger than a firmware image can be"},
     ""},
    {"MacKeyFileEndless",
     {"--json", "file", "send", "--secure", "--mac-key-file", "/dev/zero", "01000000",
      "/etc/hostname"},
     2,
     {},
     {},
     "usage"},
    {"FileTypeTooLong",
     {"file", "send", "0102030405060708090A0B0C0D0E0F1011121314", "/etc/hostname"},
     2,
     {},
     {"the file type is 4 bytes"},
     ""},
    // The version, and a sub-command that does not exist.
    {"Version", {"--version"}, 0, {"tessera 1."}, {}, "", {}, {"subcommand is required"}},
    {"UnknownSubcommand",
     {"-d", "1", "foo"},
     2,
     {},
     {"unknown sub-command 'foo'"},
     "",
     {},
     {"subcommand is required"}},
    // Argument errors with --json: the error document on standard output.
    {"UnknownSubcommandJson", {"--json", "foo"}, 2, {"unknown sub-command 'foo'"}, {}, "usage"},
    {"MissingAmountJson", {"--json", "transaction"}, 2, {"--amount"}, {}, "usage"},
    {"UnknownOptionJson", {"--bogus", "--json", "list"}, 2, {"--bogus"}, {}, "usage"},
    {"BadAddress", {"-d", "nowhere", "info"}, 2, {}, {"bad address \"nowhere\""}, ""},
    {"BadAddressJson", {"--json", "info", "-d", "nowhere"}, 2, {}, {}, "usage"},
    // No reader: exit status 3.
    {"ListEmpty", {"list"}, 3, {}, {"no readers found"}, ""},
    {"ListEmptyJson", {"--json", "list"}, 3, {"[]"}, {}, ""},
    {"NoReader", {"caps"}, 3, {}, {"tessera: no reader found"}, ""},
    {"NoReaderJson", {"--json", "monitor"}, 3, {}, {}, "no_reader"},
    // No reader: what to check.
    {"ListEmptyHint",
     {"list"},
     3,
     {},
     {"no readers found (USB readers need the udev rule 70-tessera-readers.rules",
      "the group 'tessera'", "-d ADDRESS"},
     ""},
    {"NoReaderHint", {"info"}, 3, {}, {"no reader found (", "udev rule"}, ""},
    {"NoReaderNumber", {"-d", "4", "info"}, 3, {}, {"no reader number 4: 0 listed"}, ""},
    // --verbose: the libraries' log on standard error, from the loading of the device libraries.
    {"Verbose",
     {"-v", "list"},
     3,
     {},
     {"tessera: loaded /", "libstrix.so.1 (beside libtessera)", "tessera: listed 0 readers"},
     ""},
};

// The generator names each test after its case, so every name must be unique and hold only
// letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Table, Cli, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CliCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- with readers ----

// Simulated readers for the whole suite: a swipe reader on USB (listed), one on a serial line
// (reached by its address) and a mute one on a serial line.
class ReaderBench : public ::testing::Test {
  protected:
    // GoogleTest runs this once before the cases of each suite derived from ReaderBench, and
    // TearDownTestSuite once after them, so a reader's state carries from case to case within a
    // suite.
    static void SetUpTestSuite() {
        bench = std::make_unique<sim::Bench>();
        bench->exportHidSocket();  // the command inherits it
        swipe = std::make_shared<sim::swipe::SwipeHidDevice>(0x0019, "CLISWIPE0001");
        bench->attachHid(swipe);
        // Not attached to the bench: the command reaches it only through its connection string,
        // the "{serial}" placeholder.
        serial = std::make_unique<sim::swipe::SerialSwipeReader>(
            sim::swipe::swipeModel(0x0019), "CLISERIAL01", sim::swipe::LineFormat::Slip);
        mute = std::make_unique<sim::swipe::SerialSwipeReader>(
            sim::swipe::swipeModel(0x0019), "CLIMUTE01", sim::swipe::LineFormat::Slip);
        // A reader that never answers; the SendTimeout case expects exit 5 from it.
        mute->setAnswering(false);
        orbUsb = std::make_shared<sim::orb::HidOrbReader>(
            sim::orb::readerIdentity(0x2020, "CLIORB0001"));
        bench->attachHid(orbUsb);
        orbTcp = std::make_shared<sim::orb::TcpOrbReader>();
        // The address is kept because the command is a separate process and can only be handed
        // text.
        orbTcpAddress = bench->serveTcp(orbTcp).address();
        silent = std::make_shared<sim::orb::TcpOrbReader>();
        // Connected but silent, for the send timeouts of the "{silent}" cases.
        silent->faults().setSilent(true);
        silentAddress = bench->serveTcp(silent).address();
        orbSerial = std::make_shared<sim::orb::SerialOrbReader>();
        // The command opens the pseudo-terminal's slave path as the serial port, at the baud rate
        // named here.
        orbSerialAddress = "PORT=" + bench->servePty(orbSerial).slavePath() + ",BAUDRATE=115200";
        // The reader on USB tells its firmware version and keeps a file; the one on TCP reads
        // a card with its number and holder in clear.
        orbUsb->reader().setConfigItem({0x02, {0xE1, 0xE2, 0xE2, 0xE2, 0xC2}},
                                       {'1', '.', '2', '3', '-', 't', 'e', 's', 't'});
        // OrbFileGet expects these five bytes back as 48454C4C4F, with bytes 5 in JSON.
        orbUsb->reader().setFile(0x02000001, {'H', 'E', 'L', 'L', 'O'});
        // A file (a reader's log) that holds a card number.
        const std::string log = "PAN=4111111111111111;";
        // The OrbFileGetMasked cases expect the digits of this number masked in the hex dump, and
        // OrbFileGetShowPan expects them whole.
        orbUsb->reader().setFile(0x02000003, sim::Bytes(log.begin(), log.end()));
        sim::orb::Card card;
        card.track1 = "%B4111111111111111^CARDHOLDER/TEST^2612101000000000?";
        card.track2 = ";4111111111111111=26121010000000000?";
        // Only the TCP reader holds this card; the OrbTransactionSwiped cases check that its
        // number and the holder's name never appear unmasked.
        orbTcp->reader().setCard(card);
        // The same delay on all three message-schema readers.
        for (sim::orb::OrbReader* r : {&orbUsb->reader(), &orbTcp->reader(), &orbSerial->reader()})
            r->setStepDelay(sim::Millis(10));
        // A firmware image, and the MAC keys of secured sends: the readers' key and another.
        image = folder() + "/image.bin";
        // 3000 bytes, which the firmware and file-send cases expect as "3000 bytes" and bytes
        // 3000.
        writeFile(image, std::string(3000, '\x5A'));
        macKey = folder() + "/mac.key";
        // 32 characters and a newline; the wrong key differs in every character, and
        // OrbFileSendSecureWrongKey checks that its text never reaches the output.
        writeFile(macKey, std::string(32, '1') + "\n");
        wrongKey = folder() + "/wrong.key";
        writeFile(wrongKey, std::string(32, '2') + "\n");
    }
    // The files go first because rmdir removes only an empty folder; the bench is reset last,
    // after every reader attached to or served by it.
    static void TearDownTestSuite() {
        for (const std::string& f : {image, macKey, wrongKey}) ::unlink(f.c_str());
        ::rmdir(folder().c_str());
        orbSerial.reset();
        silent.reset();
        orbTcp.reset();
        orbUsb.reset();
        mute.reset();
        serial.reset();
        swipe.reset();
        bench.reset();
    }

    // The arguments with the addresses of the simulated readers put in.
    static std::vector<std::string> arguments(std::vector<std::string> args) {
        // Only a whole argument equal to a placeholder is replaced; text around a placeholder is
        // left as it is.
        for (auto& a : args) {
            if (a == "{serial}") a = serial->connectionString();
            if (a == "{mute}") a = mute->connectionString();
            // The command binary itself serves as a readable file that is not a firmware image.
            if (a == "{file}") a = TESSERA_TOOL;  // any readable file
            if (a == "{tcp}") a = orbTcpAddress;
            if (a == "{silent}") a = silentAddress;
            if (a == "{orbserial}") a = orbSerialAddress;
            if (a == "{image}") a = image;
            if (a == "{mackey}") a = macKey;
            if (a == "{wrongkey}") a = wrongKey;
        }
        return args;
    }

    // A folder of this test process for the files the commands read.
    static std::string folder() {
        // The path is made once per process; each call retries mkdir, which fails without harm
        // once the folder exists, as its result is not checked.
        static const std::string path = "/tmp/tessera-cli-" + std::to_string(::getpid());
        ::mkdir(path.c_str(), 0700);
        return path;
    }
    static void writeFile(const std::string& path, const std::string& contents) {
        // trunc overwrites what an earlier run left under the same name.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    }

    static std::unique_ptr<sim::Bench> bench;
    static std::shared_ptr<sim::swipe::SwipeHidDevice> swipe;
    static std::unique_ptr<sim::swipe::SerialSwipeReader> serial;
    static std::unique_ptr<sim::swipe::SerialSwipeReader> mute;
    static std::shared_ptr<sim::orb::HidOrbReader> orbUsb;
    static std::shared_ptr<sim::orb::TcpOrbReader> orbTcp, silent;
    static std::shared_ptr<sim::orb::SerialOrbReader> orbSerial;
    static std::string orbTcpAddress, silentAddress, orbSerialAddress;
    static std::string image, macKey, wrongKey;
};

// The static members are declared in the class but not defined inline, so each needs this one
// definition.
std::unique_ptr<sim::Bench> ReaderBench::bench;
std::shared_ptr<sim::swipe::SwipeHidDevice> ReaderBench::swipe;
std::unique_ptr<sim::swipe::SerialSwipeReader> ReaderBench::serial;
std::unique_ptr<sim::swipe::SerialSwipeReader> ReaderBench::mute;
std::shared_ptr<sim::orb::HidOrbReader> ReaderBench::orbUsb;
std::shared_ptr<sim::orb::TcpOrbReader> ReaderBench::orbTcp;
std::shared_ptr<sim::orb::TcpOrbReader> ReaderBench::silent;
std::shared_ptr<sim::orb::SerialOrbReader> ReaderBench::orbSerial;
std::string ReaderBench::orbTcpAddress;
std::string ReaderBench::silentAddress;
std::string ReaderBench::orbSerialAddress;
std::string ReaderBench::image;
std::string ReaderBench::macKey;
std::string ReaderBench::wrongKey;

// Cases that need the simulated readers of ReaderBench; each entry of kReaderCases becomes one
// test.
class CliReaders : public ReaderBench, public ::testing::WithParamInterface<CliCase> {};

// Helper threads start before the command and wait up to 20 seconds for it to open a reader; the
// command gets its own process and a 30000 time limit.
TEST_P(CliReaders, ExitStatusAndOutput) {
    const CliCase& c = GetParam();
    std::thread cardHolder;
    // All three swipe variants go to the USB swipe reader, the one the command uses when no -d is
    // given.
    if (c.during == "swipe" || c.during == "swipe-unreadable" || c.during == "swipe-licence") {
        // Swipes once the command has opened the reader and waits for the card.
        sim::swipe::SwipeCard card = sim::swipe::isoVisaCard();
        if (c.during == "swipe-unreadable") {
            // An empty card whose three track statuses are 1; SwipeUnreadableJson expects
            // trackStatus [1,1,1] and exit 1.
            card = sim::swipe::SwipeCard{};
            card.status1 = card.status2 = card.status3 = 0x01;
        }
        if (c.during == "swipe-licence") card = sim::swipe::aamvaLicenceCard();
        // card is captured by value, so the thread keeps its own copy after the local goes out of
        // scope.
        cardHolder = std::thread([card] {
            // If the command never opens the reader, the thread returns without swiping and the
            // command's own timeout decides the exit.
            if (!swipe->waitOpened(std::chrono::seconds(20))) return;
            // The command waits for the card in another process, which shows nothing once it
            // listens: the swipe comes a moment after the open.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            swipe->swipe(card);
        });
    }
    std::thread reader;
    if (c.during == "notify") {
        // The message-schema reader reports a reset once the command has opened it.
        reader = std::thread([] {
            // The same open-then-act pattern as the swipe thread, on the message-schema reader on
            // USB, reader number 1.
            if (!orbUsb->waitOpened(std::chrono::seconds(20))) return;
            orbUsb->reader().notify(0x1001, 0x00000000, {}, sim::Millis(300));
        });
    }
    if (c.during == "notify-pan") {
        // A notification that carries a card number, with a byte after the element.
        reader = std::thread([] {
            if (!orbUsb->waitOpened(std::chrono::seconds(20))) return;
            // OrbMonitorNotificationPan expects these bytes printed in hex with the middle of the
            // number replaced by asterisks.
            orbUsb->reader().notify(
                0x1001, 0x00000000,
                {{0x84, {0x5A, 0x08, 0x41, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0xFF}}},
                sim::Millis(300));
        });
    }
    // What the message-schema readers do with the next transaction or firmware image.
    for (sim::orb::OrbReader* orb : {&orbUsb->reader(), &orbTcp->reader(), &orbSerial->reader()}) {
        if (c.during == "orb-decline") orb->setOutcome(sim::orb::Outcome::Declined);
        if (c.during == "orb-no-card") orb->setPresentation(sim::orb::Presentation::None);
        if (c.during == "orb-swipe") orb->setPresentation(sim::orb::Presentation::Swipe);
        // This record differs from the default restored below only in its second argument.
        if (c.during == "orb-no-msr")
            orb->setHardwareConfig(
                sim::orb::OrbReader::hardwareRecord(2, false, true, true, true, true));
        if (c.during == "orb-reject-image")
            orb->setFirmwareBehaviour(sim::orb::FirmwareBehaviour::RejectImage);
    }
    const ProcessResult r =
        runProcess(TESSERA_TOOL, arguments(c.args), {{"TESSERA_LOG", std::nullopt}}, 30000, "/tmp");
    // Both threads are joined before the checks; each thread ends after its open wait at the
    // latest.
    if (cardHolder.joinable()) cardHolder.join();
    if (reader.joinable()) reader.join();
    // Defaults are restored after every case, because the readers are shared by the suite: without
    // this a declined outcome or a missing stripe reader would carry into later cases.
    for (sim::orb::OrbReader* orb : {&orbUsb->reader(), &orbTcp->reader(), &orbSerial->reader()}) {
        orb->setOutcome(sim::orb::Outcome::Approved);
        orb->setPresentation(sim::orb::Presentation::Auto);
        orb->setFirmwareBehaviour(sim::orb::FirmwareBehaviour::Install);
        orb->setHardwareConfig(
            sim::orb::OrbReader::hardwareRecord(2, true, true, true, true, true));
    }
    // check runs after the reset, so an ASSERT that returns early from it cannot skip restoring
    // the readers.
    check(c, r);
}

// The hex of the USB swipe reader's serial, which the Send and ConfigGet cases expect in the
// response.
const std::string kSerialHex = hexOfText("CLISWIPE0001");

// Reader 0 is the USB swipe reader and reader 1 the message-schema reader on USB, as ListJson and
// ListBothFamiliesJson show; "{...}" arguments are replaced by arguments(). Beyond 0, 2, 3 and 4
// these cases expect 1 for an unreadable card, 5 for a timeout, 6 for a refusal, 7 for what the
// reader does not offer, and 8 for a decline.
const CliCase kReaderCases[] = {
    {"List", {"list"}, 0, {"FAMILY", "SWR", "USB", "HID://CLISWIPE0001", "eTorvo"}, {}, ""},
    {"ListJson",
     {"--json", "list"},
     0,
     {},
     {},
     "",
     {{"/0/family", R"("SWR")"},
      {"/0/connection", R"("USB")"},
      {"/0/address", R"("HID://CLISWIPE0001")"},
      {"/0/model", R"("eTorvo")"},
      {"/0/serial", R"("CLISWIPE0001")"},
      {"/0/index", "0"}}},
    {"Info", {"info"}, 0, {"eTorvo", "connected", "firmware version"}, {}, ""},
    {"InfoJson",
     {"--json", "-d", "0", "info"},
     0,
     {},
     {},
     "",
     {{"/state", R"("connected")"}, {"/family", R"("SWR")"}, {"/serial", R"("CLISWIPE0001")"}}},
    {"InfoByAddress", {"-d", "hid://cliswipe0001", "info"}, 0, {"CLISWIPE0001"}, {}, ""},
    // A transaction on the swipe reader: its status notifications are named.
    {"SwipeReaderTransaction",
     {"-d", "hid://cliswipe0001", "transaction", "--amount", "1.00"},
     0,
     {"TransactionStatus  transaction_in_progress,0300010000", "TransactionStatus  card_inserted",
      "TransactionStatus  transaction_approved", "transaction approved"},
     {},
     ""},
    {"Caps", {"caps"}, 0, {"payment methods", "contact", "SRED"}, {}, ""},
    {"CapsJson",
     {"--json", "caps"},
     0,
     {},
     {},
     "",
     {{"/paymentMethods", R"(["contact"])"}, {"/sred", "true"}, {"/display", "false"}}},
    {"Swipe",
     {"swipe", "--timeout", "20"},
     0,
     {"ISO", "4111********1111", "**/**", "track 2"},
     {},
     "",
     {},
     {"TESTER", "4111111111111111"},
     "swipe"},
    {"SwipeJson",
     {"--json", "swipe", "--timeout", "20"},
     0,
     {},
     {},
     "",
     {{"/encoding", R"("ISO")"}, {"/number", R"("4111********1111")"}, {"/expiry", R"("**/**")"}},
     {"TESTER"},
     "swipe"},
    {"SwipeShowPan",
     {"--show-pan", "swipe", "--timeout", "20"},
     0,
     {"TESTER", "12/25"},
     {},
     "",
     {},
     {},
     "swipe"},
    {"SwipeVerboseLogsNoCardData",
     {"-v", "swipe", "--timeout", "20"},
     0,
     {"4111********1111"},
     {"strix: link open", "strix: card report", "tessera: listed 2 readers",
      "tessera: swipe reader \"HID://CLISWIPE0001\": connected", "tessera: event 5, "},
     "",
     {},
     {"4111111111111111", "TESTER"},
     "swipe"},
    // Expiry, service code and discretionary data of the tracks are hidden, and so is what a
    // licence card carries (address, birth date, height, weight, eyes).
    {"SwipeHidesTrackFields",
     {"swipe", "--timeout", "20"},
     0,
     {"4111********1111^", "track 2  ;4111********1111=*"},
     {},
     "",
     {},
     {"^2512101", "=2512101", "2512101"},
     "swipe"},
    {"SwipeJsonHidesTrackFields",
     {"--json", "swipe", "--timeout", "20"},
     0,
     {"4111********1111"},
     {},
     "",
     {{"/tracks/1", R"(";4111********1111=********************?")"}},
     {"2512101"},
     "swipe"},
    {"SwipeLicenceHidden",
     {"swipe", "--timeout", "20"},
     0,
     {"AAMVA", "636035********9012"},
     {},
     "",
     {},
     {"SPRINGFIELD", "OAK MEADOW", "BROBLU", "28091990", "62701", "TESTER"},
     "swipe-licence"},
    {"SwipeLicenceJsonHidden",
     {"--json", "swipe", "--timeout", "20"},
     0,
     {},
     {},
     "",
     {{"/encoding", R"("AAMVA")"}, {"/number", R"("636035********9012")"}},
     {"SPRINGFIELD", "OAK MEADOW", "BROBLU", "28091990", "62701", "TESTER"},
     "swipe-licence"},
    {"SwipeLicenceShowPan",
     {"--show-pan", "swipe", "--timeout", "20"},
     0,
     {"636035123456789012", "ALEX TESTER", "09/28"},
     {},
     "",
     {},
     {},
     "swipe-licence"},
    {"SwipeTimeout", {"swipe", "--timeout", "0.5"}, 5, {}, {"no card was swiped within 0.5 s"}, ""},
    // A document and then a failure: standard output stays one document, the failure goes to
    // standard error.
    {"SwipeUnreadableJson",
     {"--json", "swipe", "--timeout", "20"},
     1,
     {},
     {"tessera: the card could not be read"},
     "",
     {{"/event", R"("card")"}, {"/trackStatus", "[1,1,1]"}},
     {},
     "swipe-unreadable"},
    {"SwipeTimeoutJson", {"--json", "swipe", "--timeout", "0.5"}, 5, {}, {}, "timeout"},
    {"Transaction",
     {"transaction", "--amount", "1.00"},
     0,
     {"DisplayMessage  INSERT, SWIPE OR TAP CARD", "AuthorizationRequest", "TransactionResult",
      "transaction approved"},
     {},
     ""},
    {"TransactionDeclined",
     {"transaction", "--amount", "2.00", "--decline"},
     8,
     {"transaction declined"},
     {},
     ""},
    {"TransactionJson",
     {"--json", "transaction", "--amount", "12.34", "--cashback", "1.00"},
     0,
     {},
     {},
     "",
     {{"/outcome", R"("approved")"}, {"/events/0/event", R"("ConnectionState")"}}},
    {"TransactionVerboseLogsNoCardData",
     {"-v", "transaction", "--amount", "1.00"},
     0,
     {"transaction approved"},
     {"strix: notification 0303", "strix: command 03"},
     "",
     {},
     {"4111111111111111"}},
    {"Send", {"send", "000103"}, 0, {kSerialHex}, {}, ""},
    {"SendSync", {"send", "--sync", "000103"}, 0, {kSerialHex}, {}, ""},
    {"SendSyncJson",
     {"--json", "send", "--sync", "000103"},
     0,
     {},
     {},
     "",
     {{"/response", "\"000C" + kSerialHex + "\""}}},
    {"SendRefused",
     {"send", "--sync", "0A00"},
     6,
     {"0100"},
     {"the reader refused the command"},
     ""},
    {"SendRefusedJson",
     {"--json", "send", "--sync", "0A00"},
     6,
     {},
     {"the reader refused the command"},
     "",
     {{"/response", R"("0100")"}}},
    {"Monitor",
     {"monitor", "--for", "1"},
     0,
     {"ConnectionState  connecting", "ConnectionState  connected"},
     {"monitoring \"HID://CLISWIPE0001\"; for 1 s"},
     ""},
    {"MonitorJson",
     {"--json", "monitor", "--for", "1"},
     0,
     {R"("event":"ConnectionState")", R"("data":"connected")"},
     {},
     ""},
    {"ConfigGet", {"config", "get", "--type", "0", "--data", "0003"}, 0, {kSerialHex}, {}, ""},
    {"ConfigSetOtherType",
     {"config", "set", "--type", "7", "--data", "00"},
     7,
     {},
     {"not offered"},
     ""},
    {"FileGetUnsupported", {"file", "get", "01000000"}, 7, {}, {"not offered"}, ""},
    {"FirmwareUnsupported",
     {"firmware", "update", "{file}"},
     7,
     {},
     {"swipe readers", "only message-schema readers"},
     ""},
    {"SerialByAddress", {"-d", "{serial}", "info"}, 0, {"SERIAL", "CLISERIAL01"}, {}, ""},
    {"CannotOpen",
     {"-d", "SERIAL://PORT=/nonexistent/tty0", "info"},
     4,
     {},
     {"cannot open the reader"},
     ""},
    // Why a reader cannot be opened: the errno text of its link.
    {"CannotOpenSerialReason",
     {"-d", "SERIAL://PORT=/nonexistent/tty0", "info"},
     4,
     {},
     {"cannot open the reader \"SERIAL://PORT=/nonexistent/tty0\" (SWR, SERIAL): No such file "
      "or directory"},
     ""},
    {"OrbCannotOpenTcpReason",
     {"--json", "-d", "tcp://127.0.0.1:1", "info"},
     4,
     {"(ORB, TCP): Connection refused"},
     {},
     "cannot_open"},
    {"CannotOpenJson",
     {"--json", "-d", "SERIAL://PORT=/nonexistent/tty0", "caps"},
     4,
     {},
     {},
     "cannot_open"},
    {"SendTimeout",
     {"-d", "{mute}", "send", "0003", "--timeout", "1"},
     5,
     {},
     {"no response from the reader within 1 s"},
     ""},
    {"NoSuchNumber", {"-d", "7", "info"}, 3, {}, {"no reader number 7: 2 listed"}, ""},
    {"SimNameWithoutSim", {"-d", "swipe0", "info"}, 2, {}, {"bad address"}, ""},
    // Message-schema readers: listed on USB, reached by address on TCP.
    {"ListBothFamilies",
     {"list"},
     0,
     {"SWR", "ORB", "CLIORB0001", "Simulated Card Reader 2020"},
     {},
     ""},
    {"ListBothFamiliesJson",
     {"--json", "list"},
     0,
     {},
     {},
     "",
     {{"/1/family", R"("ORB")"}, {"/1/serial", R"("CLIORB0001")"}, {"/1/index", "1"}}},
    {"OrbInfo", {"-d", "1", "info"}, 0, {"CLIORB0001", "ORB", "connected"}, {}, ""},
    {"OrbCapsJson",
     {"--json", "-d", "1", "caps"},
     0,
     {},
     {},
     "",
     {{"/paymentMethods", R"(["msr","contact","contactless","manual","barcode","nfc"])"},
      {"/display", "true"},
      {"/sred", "true"}}},
    {"OrbTcpByAddress", {"-d", "{tcp}", "info"}, 0, {"TCP", "ORB", "connected"}, {}, ""},
    {"OrbSendSync",
     {"-d", "1", "send", "--sync", "AA00810401011F0184021F01"},
     0,
     {"AA00810402011F01820400000000"},
     {},
     ""},
    {"OrbSend",
     {"-d", "{tcp}", "send", "AA00810401011F0184021F01"},
     0,
     {"AA00810402011F01820400000000"},
     {},
     ""},
    {"OrbSendSyncTimeout",
     {"-d", "{silent}", "send", "--sync", "AA00810401011F0184021F01"},
     5,
     {},
     {"no response from the reader in time"},
     ""},
    {"OrbSendTimeoutJson",
     {"--json", "-d", "{silent}", "send", "AA00810401011F0184021F01", "--timeout", "1"},
     5,
     {},
     {},
     "timeout"},
    {"OrbCannotOpenTcp",
     {"-d", "tcp://127.0.0.1:1", "info"},
     4,
     {},
     {"cannot open the reader \"tcp://127.0.0.1:1\" (ORB, TCP)"},
     ""},
    {"OrbMonitorEvents",
     {"-d", "1", "monitor", "--for", "2"},
     0,
     {"ConnectionState  connected", "DeviceNotification", "DeviceEvent  device_reset_occurred"},
     {},
     "",
     {},
     {},
     "notify"},
    // A card number in a notification, framed as no well-formed element: masked to its first
    // six and last four digits in text and in JSON.
    {"OrbMonitorNotificationPan",
     {"-d", "1", "monitor", "--for", "2"},
     0,
     {"DeviceNotification", "5A08411111******1111FF"},
     {},
     "",
     {},
     {"4111111111111111"},
     "notify-pan"},
    {"OrbMonitorNotificationPanJson",
     {"--json", "-d", "1", "monitor", "--for", "2"},
     0,
     {"DeviceNotification", "5A08411111******1111FF"},
     {},
     "",
     {},
     {"4111111111111111"},
     "notify-pan"},
    {"OrbSwipeUsb", {"-d", "1", "swipe"}, 0, {"4111********1111", "track 2"}, {}, ""},
    {"OrbSwipeWithoutStripeReader",
     {"-d", "1", "swipe"},
     7,
     {},
     {"this reader has no magnetic stripe reader"},
     "",
     {},
     {},
     "orb-no-msr"},
    {"OrbVerbose",
     {"-v", "-d", "{tcp}", "send", "--sync", "AA00810401011F0184021F01"},
     0,
     {},
     {"orbdev: link open TCP", "orbdev: send command 1F01",
      "orbdev: received response 1F01 status 00000000", "tessera: message-schema reader",
      "orbdev: link close TCP"},
     ""},
    // Message-schema readers: transactions on each link, with their JSON, outcomes and
    // failures; swiped cards; settings, firmware and files.
    {"OrbTransactionUsb",
     {"-d", "1", "transaction", "--amount", "1.00"},
     0,
     {"TransactionStatus  card_inserted", "AuthorizationRequest", "TransactionResult",
      "TransactionStatus  transaction_approved", "transaction approved"},
     {},
     ""},
    {"OrbTransactionTcpJson",
     {"--json", "-d", "{tcp}", "transaction", "--amount", "12.34", "--cashback", "1.00"},
     0,
     // The amounts reach the reader: its authorisation request carries them.
     {"9F0206000000001234", "9F0306000000000100"},
     {},
     "",
     {{"/outcome", R"("approved")"},
      {"/events/0/event", R"("ConnectionState")"},
      {"/events/1/data", R"("connected")"}}},
    {"OrbTransactionSerial",
     {"-d", "{orbserial}", "transaction", "--amount", "1.00", "--methods", "contactless"},
     0,
     {"TransactionStatus  card_detected", "transaction approved"},
     {},
     ""},
    {"OrbTransactionDeclined",
     {"-d", "1", "transaction", "--amount", "2.00", "--decline"},
     8,
     {"transaction_declined", "transaction declined"},
     {},
     "",
     {},
     {},
     "orb-decline"},
    {"OrbTransactionDeclinedJson",
     {"--json", "-d", "{tcp}", "transaction", "--amount", "2.00", "--decline"},
     8,
     {},
     {},
     "",
     {{"/outcome", R"("declined")"}},
     {},
     "orb-decline"},
    {"OrbTransactionNoCard",
     {"-d", "{tcp}", "transaction", "--amount", "1.00", "--timeout", "1"},
     5,
     {"TransactionStatus  transaction_cancelled", "transaction cancelled"},
     {"the transaction did not end in time and was cancelled"},
     "",
     {},
     {},
     "orb-no-card"},
    {"OrbTransactionSwiped",
     {"-d", "{tcp}", "transaction", "--amount", "5.00", "--methods", "msr"},
     0,
     {"card_swiped", "411111******1111", "**/**", "card read, for the host to authorise"},
     {},
     "",
     {},
     {"4111111111111111", "CARDHOLDER"},
     "orb-swipe"},
    {"OrbTransactionSwipedJson",
     {"--json", "-d", "{tcp}", "transaction", "--amount", "5.00", "--methods", "msr"},
     0,
     {},
     {},
     "",
     {{"/outcome", R"("card_read")"},
      {"/card/number", R"("411111******1111")"},
      {"/card/name", R"("**** **********")"}},
     {"4111111111111111", "CARDHOLDER"},
     "orb-swipe"},
    {"OrbTransactionSwipedShowPan",
     {"--show-pan", "-d", "{tcp}", "transaction", "--amount", "5.00", "--methods", "msr"},
     0,
     {"4111111111111111", "TEST CARDHOLDER", "12/26"},
     {},
     "",
     {},
     {},
     "orb-swipe"},
    {"OrbTransactionVerboseLogsNoCardData",
     {"-v", "-d", "{tcp}", "transaction", "--amount", "5.00", "--methods", "msr"},
     0,
     {"411111******1111"},
     {"orbdev: send command 1001", "orbdev: received notification 0101 code 08010100",
      "orbdev: received response 1010 status 00000000", "tessera: event 6, "},
     "",
     {},
     {"4111111111111111", "CARDHOLDER", hexOfText("4111111111111111"), hexOfText("CARDHOLDER")},
     "orb-swipe"},
    {"OrbEmvTransactionVerbose",
     {"-v", "-d", "1", "transaction", "--amount", "1.00"},
     0,
     {"transaction approved"},
     {"orbdev: received notification 0101 code 10080202", "orbdev: send command 1004"},
     ""},
    {"OrbSwipe",
     {"-d", "{tcp}", "swipe", "--timeout", "10"},
     0,
     {"ISO", "411111******1111", "**/**", "track 2"},
     {},
     "",
     {},
     {"4111111111111111", "CARDHOLDER"}},
    {"OrbSwipeJson",
     {"--json", "-d", "{orbserial}", "swipe", "--timeout", "10"},
     0,
     {},
     {},
     "",
     {{"/event", R"("card")"}, {"/number", R"("4111********1111")"}, {"/expiry", R"("**/**")"}}},
    {"OrbSwipeTimeout",
     {"-d", "{tcp}", "swipe", "--timeout", "1"},
     5,
     {},
     {"no card was swiped within 1 s"},
     "",
     {},
     {},
     "orb-no-card"},
    {"OrbSwipeTimeoutJson",
     {"--json", "-d", "1", "swipe", "--timeout", "1"},
     5,
     {},
     {},
     "timeout",
     {},
     {},
     "orb-no-card"},
    {"OrbInfoDetails",
     {"-d", "1", "info"},
     0,
     {"firmware version", "1.23-test", "Simulated Card Reader 2020"},
     {},
     ""},
    {"OrbInfoJson",
     {"--json", "-d", "1", "info"},
     0,
     {},
     {},
     "",
     {{"/family", R"("ORB")"}, {"/info/firmware version", R"("1.23-test")"}}},
    {"OrbConfigGet",
     {"-d", "1", "config", "get", "2.2.1.1.1.4"},
     0,
     {"C41B02"},  // the hardware-configuration record, version 2
     {},
     ""},
    {"OrbConfigGetJson",
     {"--json", "-d", "{tcp}", "config", "get", "--type", "2", "--data", "E208E106E104E102C400"},
     0,
     {},
     {},
     "",
     {{"/type", "2"}}},
    {"OrbConfigGetMissing",
     {"-d", "1", "config", "get", "1.2.2.2.2.2"},
     6,
     {},
     {"the reader gave no value"},
     ""},
    {"OrbConfigSet", {"-d", "1", "config", "set", "1.2.2.2.2.1", "0102"}, 0, {"written"}, {}, ""},
    {"OrbConfigSetJson",
     {"--json", "-d", "{orbserial}", "config", "set", "1.2.2.2.2.1", "0102"},
     0,
     {},
     {},
     "",
     {{"/result", R"("written")"}}},
    {"OrbFirmwareUpdate",
     {"-d", "1", "firmware", "update", "{image}"},
     0,
     {"firmware updated (3000 bytes)"},
     // Not on a terminal: a line per whole percent.
     {"1%\n10%\n11%\n", "\n60%\n66%\n68%\n99%\n100%\n"},
     ""},
    {"OrbFirmwareUpdateJson",
     {"--json", "-d", "{tcp}", "firmware", "update", "{image}", "--type", "1"},
     0,
     {},
     {"100%"},
     "",
     {{"/result", R"("updated")"}, {"/bytes", "3000"}}},
    {"OrbFirmwareRejected",
     {"-d", "1", "firmware", "update", "{image}"},
     6,
     {},
     {"the firmware update: the reader refused or failed it"},
     "",
     {},
     {"100%"},
     "orb-reject-image"},
    {"OrbFirmwareRejectedJson",
     {"--json", "-d", "1", "firmware", "update", "{image}"},
     6,
     {},
     {},
     "refused",
     {},
     {},
     "orb-reject-image"},
    {"OrbFileGet", {"-d", "1", "file", "get", "02000001"}, 0, {"48454C4C4F"}, {}, ""},
    {"OrbFileGetJson",
     {"--json", "-d", "1", "file", "get", "02000001"},
     0,
     {},
     {},
     "",
     {{"/file", R"("02000001")"}, {"/bytes", "5"}, {"/data", R"("48454C4C4F")"}}},
    {"OrbFileGetMasked",
     {"-d", "1", "file", "get", "02000003"},
     0,
     {hexOfText("PAN=411111") + "************" + hexOfText("1111;")},
     {},
     "",
     {},
     {hexOfText("4111111111111111")}},
    {"OrbFileGetMaskedJson",
     {"--json", "-d", "1", "file", "get", "02000003"},
     0,
     {},
     {},
     "",
     {{"/data", "\"" + hexOfText("PAN=411111") + "************" + hexOfText("1111;") + "\""}},
     {hexOfText("4111111111111111")}},
    {"OrbFileGetShowPan",
     {"--show-pan", "-d", "1", "file", "get", "02000003"},
     0,
     {hexOfText("PAN=4111111111111111;")},
     {},
     ""},
    {"OrbFileGetMissing",
     {"-d", "1", "file", "get", "02000009"},
     6,
     {},
     {"getting the file: the reader refused or failed it"},
     ""},
    {"OrbFileSend",
     {"-d", "{tcp}", "file", "send", "01000000", "{image}"},
     0,
     {"3000 bytes sent"},
     {"\n100%\n"},
     ""},
    {"OrbFileSendSecureJson",
     {"--json", "-d", "1", "file", "send", "--secure", "--mac-key-file", "{mackey}", "02000002",
      "{image}"},
     0,
     {},
     {},
     "",
     {{"/result", R"("sent")"}, {"/bytes", "3000"}}},
    {"OrbFileSendSecureWrongKey",
     {"-d", "1", "file", "send", "--secure", "--mac-key-file", "{wrongkey}", "02000002", "{image}"},
     6,
     {},
     {"sending the file: the reader refused or failed it"},
     "",
     {},
     {"2222"}},
    // A file type the reader cannot name: nothing is sent, so nothing is refused.
    {"OrbFileSendLongType",
     {"-d", "1", "file", "send", "0102030405060708090A0B0C0D0E0F1011121314", "{image}"},
     2,
     {},
     {"the file type is 4 bytes (8 hex digits)"},
     "",
     {},
     {"refused"}},
    {"OrbFileSendSecureWithoutKey",
     {"-d", "1", "file", "send", "--secure", "02000002", "{image}"},
     2,
     {},
     {"--mac-key-file"},
     ""},
    {"OrbSendRefused",
     {"-d", "1", "send", "--sync", "AA0081040101ABCD8402ABCD"},
     6,
     {"AA0081040201ABCD820480000001"},
     {"the reader refused the command (status 80000001)"},
     ""},
    {"OrbSendRefusedJson",
     {"--json", "-d", "{tcp}", "send", "AA0081040101ABCD8402ABCD"},
     6,
     {},
     {"status 80000001"},
     "",
     {{"/response", R"("AA0081040201ABCD820480000001")"}}},
    {"OrbBadAddress", {"-d", "tcp:127.0.0.1", "info"}, 2, {}, {"bad address"}, ""},
    {"OrbCannotOpenSerial",
     {"--json", "-d", "PORT=/nonexistent/tty0,BAUDRATE=115200", "transaction", "--amount", "1"},
     4,
     {},
     {},
     "cannot_open"},
    {"OrbSimOnlyOption",
     {"-d", "1", "transaction", "--amount", "1", "--present", "swipe"},
     2,
     {},
     {"--present is for the simulator"},
     ""},
    // The command's own simulator, in place of the test's.
    {"SimOrbInfo",
     {"--sim", "-d", "usb0", "info"},
     0,
     {"SIM2020000001", "Simulated Card Reader 2020"},
     {},
     ""},
    {"SimOrbTcp", {"--sim", "-d", "tcp0", "caps"}, 0, {"payment methods"}, {}, ""},
    {"SimOrbSerial", {"--sim", "-d", "serial0", "info"}, 0, {"SERIAL", "ORB", "connected"}, {}, ""},
    {"SimList",
     {"--sim", "list"},
     0,
     {"HID://SIMSW00190000001", "eTorvo"},
     {},
     "",
     {},
     {"CLISWIPE0001"}},
    {"SimSwipe", {"--sim", "swipe"}, 0, {"4111********1111"}, {}, ""},
    {"SimSwipeByName",
     {"--sim", "-d", "swipe0", "swipe", "--card", "mc"},
     0,
     {"5454********5454"},
     {},
     ""},
    {"SimTransaction",
     {"--sim", "transaction", "--amount", "1.00"},
     0,
     {"transaction approved"},
     {},
     ""},
    {"SimOrbTransactionUsb",
     {"--sim", "-d", "usb0", "transaction", "--amount", "1.00"},
     0,
     {"card_inserted", "transaction approved"},
     {},
     ""},
    {"SimOrbTransactionTcpSwiped",
     {"--sim", "-d", "tcp0", "transaction", "--amount", "1.00", "--present", "swipe"},
     0,
     {"card_swiped", "4111********1111", "card read"},
     {},
     ""},
    {"SimOrbTransactionSerialDeclined",
     {"--sim", "-d", "serial0", "--json", "transaction", "--amount", "1.00", "--decline"},
     8,
     {},
     {},
     "",
     {{"/outcome", R"("declined")"}}},
    {"SimOrbSwipe", {"--sim", "-d", "usb0", "swipe"}, 0, {"4111********1111"}, {}, ""},
    {"SimOrbInfoDetails",
     {"--sim", "-d", "tcp0", "info"},
     0,
     {"firmware version", "1.00.0-sim"},
     {},
     ""},
};

// Case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, CliReaders, ::testing::ValuesIn(kReaderCases),
                         [](const ::testing::TestParamInfo<CliCase>& info) {
                             return std::string(info.param.name);
                         });

// Ctrl-C (and SIGTERM) while the command waits: monitoring ends normally, a wait for a card
// ends as interrupted; the reader is closed either way.
struct InterruptCase {
    // Printed in place of the case's bytes by PrintTo.
    const char* name;
    std::vector<std::string> args;
    // runProcess is given this text together with the signal to send.
    std::string waiting;  // on standard error once the command waits
    int signal;
    // 130 for an interrupted wait, 128 plus 2, the number of SIGINT; 0 when monitoring is stopped.
    int exit;
    std::vector<std::string> out;
    std::vector<std::string> err;
};

// GoogleTest prints an interrupt case as its name.
void PrintTo(const InterruptCase& c, std::ostream* os) {
    *os << c.name;
}

// Shares the ReaderBench readers, so the command without -d opens the USB swipe reader.
class CliInterrupt : public ReaderBench, public ::testing::WithParamInterface<InterruptCase> {};

// The arguments are passed without arguments(), so these cases must not use placeholders.
TEST_P(CliInterrupt, EndsCleanly) {
    const InterruptCase& c = GetParam();
    const ProcessResult r = runProcess(TESSERA_TOOL, c.args, {{"TESSERA_LOG", std::nullopt}}, 30000,
                                       "/tmp", SignalWhen{c.waiting, c.signal});
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, c.exit) << "stdout:\n" << r.out << "stderr:\n" << r.err;
    for (const auto& part : c.out)
        EXPECT_NE(r.out.find(part), std::string::npos) << part << " in:\n" << r.out;
    for (const auto& part : c.err)
        EXPECT_NE(r.err.find(part), std::string::npos) << part << " in:\n" << r.err;
    // Every case opens the USB swipe reader, so it must report closed within 5 seconds whatever
    // the signal or exit status.
    EXPECT_TRUE(swipe->waitClosed(std::chrono::seconds(5))) << "the reader was released";
}

// Two monitoring cases stopped with SIGINT and SIGTERM, and two swipe waits interrupted with
// SIGINT, each in text and in JSON.
const InterruptCase kInterruptCases[] = {
    {"MonitorUntilCtrlC",
     {"monitor"},
     "Ctrl-C stops",
     SIGINT,
     0,
     {"ConnectionState  connected"},
     {}},
    {"MonitorUntilTerm",
     {"--json", "monitor"},
     "Ctrl-C stops",
     SIGTERM,
     0,
     {R"("data":"connected")"},
     {}},
    {"SwipeInterrupted",
     {"swipe"},
     "swipe a card through",
     SIGINT,
     130,
     {},
     {"tessera: interrupted"}},
    {"SwipeInterruptedJson",
     {"--json", "swipe"},
     "swipe a card through",
     SIGINT,
     130,
     {R"("error": "interrupted")"},
     {}},
};

// Case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, CliInterrupt, ::testing::ValuesIn(kInterruptCases),
                         [](const ::testing::TestParamInfo<InterruptCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
