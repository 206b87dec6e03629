// The binding to liborbdev as an application meets it: without the library the family is empty
// and the operations that let binding errors through report the missing export by name; with a
// library that lacks one export, only what needs that export fails. The library without
// ORBX_SendMessage exports the ORBX_ names only, so it lacks the certificate loader as well.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs the probe in a fresh directory holding `library` as liborbdev.so (none when empty).
// libtessera looks for liborbdev beside itself first, so the directory also holds a link to
// libtessera, which the probe loads from there (LD_LIBRARY_PATH).
std::string probeWith(const std::string& library) {
    char pattern[] = "/tmp/tessera_aster_XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    if (!library.empty()) fs::create_symlink(library, dir / "liborbdev.so");
    fs::create_symlink(TESSERA_FILE, dir / TESSERA_SONAME);
    const char* inherited = std::getenv("LD_LIBRARY_PATH");
    const std::string path =
        dir.string() + (inherited != nullptr && *inherited ? std::string(":") + inherited : "");
    const std::string command =
        "cd '" + dir.string() + "' && LD_LIBRARY_PATH='" + path + "' '" + ASTER_PROBE "' 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        const int status = pclose(pipe);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output += "(probe failed)";
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return output;
}

}  // namespace

TEST(AsterBinding, WithoutTheLibraryTheFamilyIsEmptyAndOpeningReportsTheMissingExport) {
    EXPECT_EQ(probeWith(""),
              "listed: 0\n"
              "open: thrown: Function (isDeviceOpened) initialize failed.\n"
              "send: false\n"
              "sendSync: 2\n"
              "released\n"
              "certificate: thrown: Function (loadCertificate) initialize failed.\n");
}

TEST(AsterBinding, ALibraryWithoutOneExportFailsOnlyWhereItIsNeeded) {
    EXPECT_EQ(probeWith(ORBDEV_WITHOUT_SEND),
              "listed: 0\n"
              "open: true\n"
              "send: thrown: Function (sendMessage) initialize failed.\n"
              "sendSync: 0\n"
              "released\n"
              "certificate: thrown: Function (loadCertificate) initialize failed.\n");
}
