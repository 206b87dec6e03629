// The tessera command on secured links: a reader behind TLS or a WebSocket that demands a client
// certificate, reached with --connect, --ca, --cert and --cert-password-file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HexText.h"
#include "ProcessRunner.h"
#include "secure_support_raw.h"
#include "sim/Bench.h"
#include "sim/orb/OrbLinks.h"
#include "sim/orb/Wire.h"
#include "sim/tls/TlsFront.h"

namespace {

namespace fs = std::filesystem;

// A folder for the run's certificate files, removed afterwards (nothing is kept).
struct Folder {
    // mkdtemp fills in the XXXXXX of the local array and creates the folder under that unique
    // name, so path copies the name before the array goes out of scope.
    Folder() {
        char pattern[] = "/tmp/tessera_cli_tls_XXXXXX";
        path = mkdtemp(pattern);
    }
    // The error_code overload of remove_all reports a failure instead of throwing, so a folder
    // that cannot be removed does not throw from a destructor.
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // The file is written in binary mode so the PKCS#12 bytes pass through unchanged; the
    // temporary stream is closed at the end of the statement, so the file is complete before the
    // returned path is given to the command.
    std::string write(const std::string& name, const std::string& text) const {
        const fs::path file = path / name;
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }
    fs::path path;
};

// One client identity from the shared test PKI is written as a password-protected PEM and as
// PKCS#12, and the same five cases run against a TLS front and a WebSocket front.
TEST(CliSecured, ClientCertificateAndCaFromFiles) {
    sim::tls::TestPki& pki = securetest::pki();
    sim::tls::CertificateRequest clientRequest;
    // With server false the identity is issued as a client certificate, the kind the front
    // demands.
    clientRequest.server = false;
    const sim::tls::Identity client = pki.issue(clientRequest);
    Folder folder;
    const std::string ca = folder.write("ca.pem", pki.caCertificate());
    const std::string pem = folder.write("client.pem", sim::tls::TestPki::toPem(client, "pw"));
    const std::vector<std::uint8_t> p12 = sim::tls::TestPki::toPkcs12(client, "pw");
    const std::string pfx = folder.write("client.p12", std::string(p12.begin(), p12.end()));
    // The PEM case expects exit 0 with this file, so the command must accept the password with its
    // trailing newline.
    const std::string password = folder.write("password", "pw\n");
    const std::string wrong = folder.write("wrong", "nope\n");

    for (const char* scheme : {"tls", "wss"}) {
        SCOPED_TRACE(scheme);
        // A fresh bench and reader for each scheme, so the received count of one scheme does not
        // carry into the other.
        sim::Bench bench;
        auto reader = std::make_shared<sim::orb::TcpOrbReader>();
        // The reader serves plain TCP; the front below takes the secured connections and forwards
        // them to this port.
        const auto& tcp = bench.serveTcp(reader);
        sim::tls::FrontOptions options;
        options.identity = pki.localServer();
        options.demandClientCertificate = true;
        options.clientCa = pki.caCertificate();
        options.webSocket = std::string(scheme) == "wss";
        sim::tls::TlsFront front(tcp.port(), options);
        // Only the WebSocket address gets the "/r" path.
        const std::string address = front.address(scheme) + (options.webSocket ? "/r" : "");
        const std::string command = testsupport::hexOf(sim::orb::buildCommand(0x1F01, 3, {}));

        const struct {
            const char* name;
            std::vector<std::string> args;
            int exit;
            const char* err;
        } cases[] = {
            {"PEM with password",
             {"--connect", address, "--ca", ca, "--cert", pem, "--cert-password-file", password,
              "send", "--sync", command},
             0,
             ""},
            {"PKCS#12",
             {"--connect", address, "--ca", ca, "--cert", pfx, "--cert-password-file", password,
              "send", "--sync", command},
             0,
             ""},
            {"no client certificate",
             {"--connect", address, "--ca", ca, "send", "--sync", command},
             4,
             "cannot open the reader"},
            {"wrong password",
             {"--connect", address, "--ca", ca, "--cert", pem, "--cert-password-file", wrong,
              "send", "--sync", command},
             2,
             "was refused"},
            {"the system's CAs only",
             {"--connect", address, "--cert", pem, "--cert-password-file", password, "send",
              "--sync", command},
             4,
             "cannot open the reader"},
        };
        // Each case runs the command once against the same front and reader.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // The count before the run lets the last check see whether this run's command reached
            // the reader.
            const size_t before = reader->reader().received().size();
            const ProcessResult r =
                runProcess(TESSERA_TOOL, c.args, {{"TESSERA_LOG", std::nullopt}}, 30000, "/tmp");
            ASSERT_FALSE(r.timedOut);
            EXPECT_EQ(r.status, c.exit) << r.out << r.err;
            // The successful cases expect the empty text, which find locates at position 0, so
            // this check always holds for them.
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            // Only a run that exits 0 may add a command: for example, before 1 gives 2 after
            // "PKCS#12", and 1 after "no client certificate".
            EXPECT_EQ(reader->reader().received().size(), before + (c.exit == 0 ? 1 : 0));
        }
    }
}

}  // namespace
