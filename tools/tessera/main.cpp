// tessera: card readers of both families from the shell. Lists readers, shows what they are
// and can do, follows their events, swipes cards, runs transactions, sends commands and moves
// settings, firmware and files, through libtessera's CoreAPI and device interfaces.
#include <signal.h>
#include <stdlib.h>
#include <tessera/Version.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "Commands.h"
#include "Launch.h"

using namespace cli;

namespace {

const char* const kFooter =
    "Readers are chosen with --device: a number or an address from 'tessera list', or the\n"
    "address of a reader that is not listed (tcp://HOST:PORT, tls://HOST:PORT,\n"
    "wss://HOST:PORT/PATH, PORT=/dev/ttyACM0,BAUDRATE=115200, SERIAL://PORT=/dev/ttyUSB0,\n"
    "HID://SERIAL); without it, the first listed reader. Secured links verify the reader's\n"
    "certificate against the system's CAs (or --ca FILE) and offer --cert FILE when asked.\n"
    "Card numbers are masked (no more than their first six and last four digits show; a\n"
    "reader that masks them itself may show fewer), and names, expiry dates, service codes,\n"
    "discretionary data and the tracks of licence cards are hidden, unless --show-pan is given.\n"
    "With --sim the bundled simulator runs around the command; its readers can also be named\n"
    "usb0, tcp0, serial0 and swipe0.\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 bad arguments, 3 no reader, 4 cannot open the reader,\n"
    "5 time-out, 6 refused by the reader, 7 not offered by the reader, 8 transaction declined,\n"
    "130 interrupted.";

// The diagnostics log of all three libraries, on standard error.
void logToStandardError(TESSERA::LogLevel, const std::string& line) {
    // Each log line is stamped with the current wall-clock time through clockText; the level
    // argument is ignored, so every level the libraries pass through at Debug (see the
    // setLogHandler call in main) is printed.
    std::fprintf(stderr, "%s %s\n", clockText(std::chrono::system_clock::now()).c_str(),
                 line.c_str());
}

// The sub-command a command line names: its first word that is neither an option nor an
// option's value ("" when there is none).
std::string subcommandWord(const CLI::App& app, int argc, char** argv) {
    // Scanning starts at 1 to skip the program name. For example, "tessera -d 2 info": "-d" is a
    // known option that needs a value, so "2" is skipped and "info" is returned. For "--device=2
    // info" the value sits inside the word, so nothing extra is skipped.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // After "--" the next word is taken as the sub-command even when it starts with '-'; a
        // trailing "--" gives "".
        if (word == "--") return i + 1 < argc ? argv[i + 1] : "";
        // A lone "-" counts as a word, not an option, so it is returned as the sub-command.
        if (word.size() < 2 || word[0] != '-') return word;
        if (word.find('=') != std::string::npos) continue;
        // Only the top-level options are looked up. An option that is not found counts as taking
        // no value. Flags such as --json expect no items, so the word after them is examined
        // normally.
        const CLI::Option* option = app.get_option_no_throw(word);
        if (option != nullptr && option->get_items_expected_min() > 0) ++i;  // its value follows
    }
    return "";
}

// get_subcommands with an empty filter returns every top-level sub-command; check_name matches a
// sub-command's name or its aliases, and nested words such as "get" are not seen here.
bool isSubcommand(const CLI::App& app, const std::string& word) {
    for (const CLI::App* sub : app.get_subcommands({}))
        if (sub->check_name(word)) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // A simulator or reader link that went away is reported by the call that used it.
    ::signal(SIGPIPE, SIG_IGN);

    // These structs receive the parsed values through the references CLI11 binds and the lambdas
    // below capture. They must live until run returns, which is why they are declared in main.
    Options options;
    MonitorArgs monitorArgs;
    SwipeArgs swipeArgs;
    TransactionArgs transactionArgs;
    SendArgs sendArgs;
    ConfigArgs configArgs;
    FirmwareArgs firmwareArgs;
    FileArgs fileArgs;

    CLI::App app{"tessera: card readers from the shell (both families, through libtessera)",
                 "tessera"};
    app.footer(kFooter);
    // With 1, CLI11 requires exactly one sub-command, so a command line with none fails in parse
    // with a usage error.
    app.require_subcommand(1);
    app.set_version_flag("--version", "tessera " TESSERA_VERSION_STRING);
    // Options a sub-command does not know are passed up to this app, so "tessera info --json" sets
    // options.json.
    app.fallthrough();  // the options below may also follow the sub-command
    app.add_option("-d,--device,--connect", options.device, "the reader: list number or address");
    app.add_option("--ca", options.caFile,
                   "secured links: trust the CA certificates of this PEM file (instead of the "
                   "system's)");
    app.add_option("--cert", options.certFile,
                   "secured links: the client certificate with its key (PEM, DER, or PKCS#12 "
                   "named .p12/.pfx)");
    app.add_option("--cert-password-file", options.certPasswordFile,
                   "the file holding the client certificate's password");
    app.add_option("--family", options.family, "family of an unlisted address: swr or orb")
        ->check(CLI::IsMember({"swr", "orb"}, CLI::ignore_case));
    app.add_option("--link", options.link,
                   "link of an unlisted address: usb, tcp, serial, tls12, websocket or "
                   "websocket_trust")
        ->check(CLI::IsMember({"usb", "tcp", "serial", "tls12", "websocket", "websocket_trust"},
                              CLI::ignore_case));
    app.add_flag("--json", options.json, "machine-readable output (JSON) for scripts");
    app.add_flag("-v,--verbose", options.verbose,
                 "the libraries' diagnostics log on standard error (link events, message kinds, "
                 "lengths and timings)");
    app.add_flag("--show-pan", options.showPan, "show card numbers and card data unmasked");
    app.add_flag("--sim", options.sim, "run the bundled simulator around the command");

    // run stays empty until parsing reaches a sub-command's callback. CLI11 calls that callback
    // during parse, so a successful parse leaves run set to the handler of the one leaf
    // sub-command given.
    std::function<Exit(Context&)> run;
    auto on = [&](CLI::App* command, std::function<Exit(Context&)> what) {
        // run is captured by reference, which is valid because it lives in main for the whole
        // parse; what is copied into the callback.
        command->callback([&run, what] { run = what; });
    };

    on(app.add_subcommand("list",
                          "every reader of both families: family, link, address, "
                          "model, serial"),
       runList);
    on(app.add_subcommand("info", "what one reader is: identity, state, firmware"), runInfo);
    on(app.add_subcommand("caps", "what one reader can do"), runCaps);

    CLI::App* monitor =
        app.add_subcommand("monitor", "print every event of a reader as it comes, until Ctrl-C");
    monitor->add_option("--for", monitorArgs.seconds, "stop after this many seconds")
        ->check(CLI::PositiveNumber);
    // The lambda captures monitorArgs by reference, so the handler sees the values parse filled
    // in, not the defaults at registration.
    on(monitor, [&](Context& c) { return runMonitor(c, monitorArgs); });

    CLI::App* swipe = app.add_subcommand("swipe", "wait for a card swipe and print it masked");
    swipe->add_option("--timeout", swipeArgs.timeout, "seconds to wait (default 30)")
        ->check(CLI::PositiveNumber);
    swipe->add_option("--card", swipeArgs.card, "with --sim: the card swiped (default iso)")
        ->check(CLI::IsMember({"iso", "mc", "aamva", "bad"}));
    on(swipe, [&](Context& c) { return runSwipe(c, swipeArgs); });

    CLI::App* transaction =
        app.add_subcommand("transaction", "run a payment and follow its events to the result");
    transaction->add_option("--amount", transactionArgs.amount, "the amount, for example 12.34")
        ->required();
    transaction->add_option("--cashback", transactionArgs.cashback, "cash back (default 0)");
    transaction->add_option("--methods", transactionArgs.methods,
                            "comma-separated: msr, contact, contactless, nfc, manual, barcode "
                            "(default msr,contact,contactless)");
    transaction->add_option("--timeout", transactionArgs.timeout,
                            "seconds the reader waits for the card, 1-255 (default 60)");
    transaction->add_flag("--quick-chip", transactionArgs.quickChip, "quick chip processing");
    transaction->add_flag("--decline", transactionArgs.decline,
                          "answer the authorisation request with a decline");
    transaction
        ->add_option("--present", transactionArgs.present,
                     "with --sim: how the simulated card is presented (default insert)")
        ->check(CLI::IsMember({"insert", "tap", "swipe", "none"}));
    on(transaction, [&](Context& c) { return runTransaction(c, transactionArgs); });

    CLI::App* send = app.add_subcommand("send", "send a raw command (hex) and print the response");
    send->add_option("command", sendArgs.hex, "the command as hex")->required();
    send->add_flag("--sync", sendArgs.sync, "send and wait for the response in one call");
    send->add_option("--timeout", sendArgs.timeout, "seconds to wait for the response (default 5)")
        ->check(CLI::PositiveNumber);
    on(send, [&](Context& c) { return runSend(c, sendArgs); });

    CLI::App* config = app.add_subcommand("config", "read or write a configuration item");
    // config, firmware and file register no handler of their own; requiring one nested sub-command
    // ensures a leaf callback sets run.
    config->require_subcommand(1);
    CLI::App* configGet = config->add_subcommand("get", "read a configuration item");
    CLI::App* configSet = config->add_subcommand("set", "write a configuration item");
    // get and set bind the same ConfigArgs fields. Only one of them runs, so sharing the struct
    // causes no clash.
    for (CLI::App* sub : {configGet, configSet}) {
        sub->add_option("id", configArgs.id,
                        "configuration identifier: six numbers 1-9 (2.2.1.1.1.4) or 12 hex digits");
        sub->add_option("--type", configArgs.type, "raw configuration type (with --data)");
        sub->add_option("--data", configArgs.data, "raw configuration data, hex (with --type)");
    }
    configSet->add_option("value", configArgs.value, "the value to write, hex");
    on(configGet, [&](Context& c) { return runConfigGet(c, configArgs); });
    on(configSet, [&](Context& c) { return runConfigSet(c, configArgs); });

    CLI::App* firmware = app.add_subcommand("firmware", "firmware of a reader");
    firmware->require_subcommand(1);
    CLI::App* update = firmware->add_subcommand("update", "load a firmware image into the reader");
    update->add_option("file", firmwareArgs.file, "the firmware image (64 MiB at most)")
        ->required();
    update->add_option("--type", firmwareArgs.type, "firmware type (default 0)");
    on(update, [&](Context& c) { return runFirmwareUpdate(c, firmwareArgs); });

    CLI::App* file = app.add_subcommand("file", "files on a reader");
    file->require_subcommand(1);
    CLI::App* fileGet = file->add_subcommand("get", "fetch a file from the reader");
    fileGet->add_option("id", fileArgs.id, "file identifier, 8 hex digits")->required();
    fileGet->add_option("-o,--output", fileArgs.output,
                        "write the file here (default: hex on standard output)");
    on(fileGet, [&](Context& c) { return runFileGet(c, fileArgs); });
    CLI::App* fileSend = file->add_subcommand("send", "send a file to the reader");
    // The file type is stored in fileArgs.id, the same field get uses for its identifier;
    // runFileSend reads it from there.
    fileSend->add_option("type", fileArgs.id, "file type, hex (for example 01000000)")->required();
    fileSend->add_option("file", fileArgs.file, "the file to send (64 MiB at most)")->required();
    fileSend->add_flag("--secure", fileArgs.secure, "send it as a secured file");
    fileSend->add_option("--mac-key-file", fileArgs.macKeyFile,
                         "with --secure: the file holding the AES-128 MAC key (32 hex digits)");
    on(fileSend, [&](Context& c) { return runFileSend(c, fileArgs); });

    // Argument errors: with --json the JSON document of every failure, on standard output.
    bool json = false;
    // The raw arguments are scanned because options.json is only filled once parse succeeds, yet
    // errors met before or during parsing must already honour --json. Only the exact word "--json"
    // is recognised here.
    for (int i = 1; i < argc; ++i) json = json || std::string(argv[i]) == "--json";
    const std::string word = subcommandWord(app, argc, argv);
    // Checking before parse lets the message name the mistyped word: "tessera lst" reports
    // "unknown sub-command 'lst'" and exits with the usage code.
    if (!word.empty() && !isSubcommand(app, word)) {
        Output(json).error(Exit::Usage, "unknown sub-command '" + word + "' (see tessera --help)");
        return static_cast<int>(Exit::Usage);
    }
    try {
        // Help and version requests surface as exceptions that app.exit prints and turns into
        // CLI11's own return code. Every other parse error returns the usage code, printed as JSON
        // or by CLI11.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        if (json)
            Output(json).error(Exit::Usage, e.what());
        else
            app.exit(e);
        return static_cast<int>(Exit::Usage);
    }

    // Built from options.json, now that parse has set it, so errors raised by the handler follow
    // the parsed --json.
    const Output out(options.json);
    // Starts as Failed, so any exception other than Failure reports the generic failure status.
    Exit code = Exit::Failed;
    try {
        // The libraries read TESSERA_LOG when they are loaded: after a restart their first lines
        // (loading the device libraries) are logged as well.
        if (options.verbose) ::setenv("TESSERA_LOG", "debug", 1);
        prepareProcess(argv, options.sim);
        // The handler is installed after prepareProcess, so the lines the libraries log while
        // loading come through TESSERA_LOG, not through this handler.
        if (options.verbose) TESSERA::setLogHandler(TESSERA::LOG_LEVEL_Debug, logToStandardError);
        // Locals are destroyed in reverse order: readers first, then events, then interrupts. This
        // order follows from the declaration order, so reordering these lines changes what is
        // still alive at teardown.
        Interrupts interrupts;
        EventQueue events(interrupts);
        Readers readers(options);  // released before the events' queue goes and the simulator stops
        // context holds references to these locals, so it must not outlive this block.
        Context context{options, readers, interrupts, events, out};
        code = run(context);
    } catch (const Failure& failure) {
        // A Failure carries its own exit code, which replaces the Failed default.
        code = failure.code;
        out.error(code, failure.what());
    } catch (std::runtime_error* error) {
        // The message-schema adapter throws its errors as pointers.
        out.error(code, error->what());
        // The pointer is deleted here after its message is printed, since the caught object is
        // owned by this handler.
        delete error;
    } catch (const std::exception& error) {
        out.error(code, error.what());
    }
    // The simulator is stopped on every path out of the try, after readers and events have been
    // destroyed at the end of that block.
    SimLink::instance().stop();
    return static_cast<int>(code);
}
