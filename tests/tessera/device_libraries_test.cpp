// Loading of the device libraries at start-up and the loader underneath. libtessera opens them
// while it is being loaded, so each case lays out folders (libtessera's own, another one on the
// loader's search path, the working directory), starts a small probe program there and reads
// what libtessera reports it tried and loaded.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bind/SdkAccess.h"

using namespace TESSERA;
namespace fs = std::filesystem;

namespace {

struct Attempt {
    std::string where, path, error;
};
struct Library {
    bool loaded = false;
    std::string from;
    std::vector<Attempt> attempts;
};
struct Report {
    std::map<std::string, Library> libraries;  // by name: "libstrix", "liborbdev"
    std::string text;                          // the whole output
};

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) out.push_back(field);
    if (!line.empty() && line.back() == '\t') out.push_back("");
    return out;
}

// Three folders: lib/ (where libtessera is), other/ (a further folder on the loader's search
// path) and work/ (the working directory). Removed with everything in it.
class Layout {
  public:
    Layout() {
        char pattern[] = "/tmp/tessera_load_XXXXXX";
        root_ = mkdtemp(pattern);
        for (const char* folder : {"lib", "other", "work"}) fs::create_directory(root_ / folder);
        put("lib", SDK_TESSERA_SONAME, SDK_TESSERA_FILE);
    }
    ~Layout() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path folder(const char* name) const { return root_ / name; }
    // A link to a library of the build, under the given name.
    void put(const char* folder, const char* name, const char* file) {
        fs::create_symlink(file, root_ / folder / name);
    }
    // A file that is no library, under a library's name.
    void plant(const char* folder, const char* name) {
        std::ofstream(root_ / folder / name) << "not a shared object\n";
    }

    // Runs the probe in work/ with lib/ (and other/, when asked) on the loader's search path.
    Report probe(bool otherOnSearchPath) const {
        std::string path = folder("lib").string();
        if (otherOnSearchPath) path += ":" + folder("other").string();
        const std::string command = "cd '" + folder("work").string() + "' && LD_LIBRARY_PATH='" +
                                    path + "' '" SDK_LOAD_PROBE "' 2>&1";
        Report report;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return report;
        char buffer[1024];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) report.text += buffer;
        const int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report.text;
        std::stringstream lines(report.text);
        for (std::string line; std::getline(lines, line);) {
            const auto f = fields(line);
            if (f.size() == 4 && f[0] == "library") {
                report.libraries[f[1]].loaded = f[2] == "1";
                report.libraries[f[1]].from = f[3];
            } else if (f.size() == 5 && f[0] == "attempt") {
                report.libraries[f[1]].attempts.push_back({f[2], f[3], f[4]});
            }
        }
        return report;
    }

  private:
    fs::path root_;
};

const char* const kBeside = "beside libtessera";
const char* const kSearchPath = "loader search path";
const char* const kWorkingDirectory = "working directory";

}  // namespace

// Where each library is found decides which file is loaded: beside libtessera first, then the
// installed (versioned) name on the loader's search path, the working directory last.
TEST(DeviceLibraries, LookupOrder) {
    const std::string strixName = SDK_STRIX_SONAME, orbdevName = SDK_ORBDEV_SONAME;
    const struct {
        const char* name;
        void (*arrange)(Layout&);
        bool otherOnSearchPath;
        // For both libraries: the folder ("lib", "other", "work"; "" = not loaded), the file
        // name there, where it was found and how many files were tried.
        const char* folder;
        bool versioned;
        const char* where;
        std::size_t attempts;
    } cases[] = {
        {"installed side by side; copies in the working directory are not used",
         [](Layout& l) {
             l.put("lib", SDK_STRIX_SONAME, SDK_STRIX_FILE);
             l.put("lib", SDK_ORBDEV_SONAME, SDK_ORBDEV_FILE);
             l.put("work", "libstrix.so", SDK_STRIX_FILE);
             l.put("work", "liborbdev.so", SDK_ORBDEV_FILE);
         },
         false, "lib", true, kBeside, 1},
        {"plain names beside libtessera",
         [](Layout& l) {
             l.put("lib", "libstrix.so", SDK_STRIX_FILE);
             l.put("lib", "liborbdev.so", SDK_ORBDEV_FILE);
         },
         false, "lib", false, kBeside, 2},
        {"installed elsewhere on the search path, ahead of the working directory",
         [](Layout& l) {
             l.put("other", SDK_STRIX_SONAME, SDK_STRIX_FILE);
             l.put("other", SDK_ORBDEV_SONAME, SDK_ORBDEV_FILE);
             l.put("work", "libstrix.so", SDK_STRIX_FILE);
             l.put("work", "liborbdev.so", SDK_ORBDEV_FILE);
         },
         true, "other", true, kSearchPath, 3},
        {"only in the working directory (applications that keep them there)",
         [](Layout& l) {
             l.put("work", "libstrix.so", SDK_STRIX_FILE);
             l.put("work", "liborbdev.so", SDK_ORBDEV_FILE);
         },
         false, "work", false, kWorkingDirectory, 4},
        {"damaged files beside libtessera are passed over",
         [](Layout& l) {
             l.plant("lib", SDK_STRIX_SONAME);
             l.plant("lib", SDK_ORBDEV_SONAME);
             l.put("work", "libstrix.so", SDK_STRIX_FILE);
             l.put("work", "liborbdev.so", SDK_ORBDEV_FILE);
         },
         false, "work", false, kWorkingDirectory, 4},
        {"nowhere", [](Layout&) {}, true, "", false, "", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Layout layout;
        c.arrange(layout);
        const Report report = layout.probe(c.otherOnSearchPath);
        for (const auto& [name, versionedName] :
             {std::pair<std::string, std::string>{"libstrix", strixName},
              std::pair<std::string, std::string>{"liborbdev", orbdevName}}) {
            SCOPED_TRACE(name);
            ASSERT_EQ(report.libraries.count(name), 1u) << report.text;
            const Library& library = report.libraries.at(name);
            ASSERT_EQ(library.attempts.size(), c.attempts) << report.text;
            const Attempt& last = library.attempts.back();
            // Every file tried before the last failed and says why.
            for (std::size_t i = 0; i + 1 < library.attempts.size(); ++i) {
                EXPECT_FALSE(library.attempts[i].error.empty()) << report.text;
            }
            if (*c.folder == 0) {
                EXPECT_FALSE(library.loaded);
                EXPECT_EQ(library.from, "");
                EXPECT_FALSE(last.error.empty()) << report.text;
                EXPECT_NE(report.text.find(name + ": not found"), std::string::npos) << report.text;
                continue;
            }
            EXPECT_TRUE(library.loaded) << report.text;
            EXPECT_EQ(last.where, c.where);
            EXPECT_EQ(last.error, "");
            const std::string file = c.versioned ? versionedName : name + ".so";
            EXPECT_EQ(library.from, (layout.folder(c.folder) / file).string()) << report.text;
        }
    }
}

// The files tried are named in full, in order, so a missing family can be explained.
TEST(DeviceLibraries, TheAttemptsNameEachFileInOrder) {
    Layout layout;
    const Report report = layout.probe(false);
    const std::string lib = layout.folder("lib").string();
    ASSERT_EQ(report.libraries.count("libstrix"), 1u) << report.text;
    const Library& strix = report.libraries.at("libstrix");
    ASSERT_EQ(strix.attempts.size(), 4u) << report.text;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {kBeside, lib + "/" SDK_STRIX_SONAME},
        {kBeside, lib + "/libstrix.so"},
        {kSearchPath, SDK_STRIX_SONAME},
        {kWorkingDirectory, "./libstrix.so"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(strix.attempts[i].where, expected[i].first);
        EXPECT_EQ(strix.attempts[i].path, expected[i].second);
        // The loader's own reason, without the file name repeated in front of it.
        EXPECT_NE(strix.attempts[i].error.find("No such file"), std::string::npos)
            << strix.attempts[i].error;
        EXPECT_NE(strix.attempts[i].error.find(expected[i].second + ":"), 0u);
    }
    // The readable account carries every file and the loader's answer.
    EXPECT_NE(report.text.find("  beside libtessera: " + lib + "/libstrix.so: "), std::string::npos)
        << report.text;
}

TEST(SdkAccess, LooksUpExportsOfALoadedLibraryOnly) {
    SdkAccess unloaded;
    EXPECT_FALSE(unloaded.IsInitialized());
    EXPECT_EQ(unloaded.GetFunction("strlen"), nullptr);

    SdkAccess missing;
    EXPECT_FALSE(missing.Initialize("./no_such_library.so"));
    EXPECT_FALSE(missing.IsInitialized());
    EXPECT_EQ(missing.GetFunction("strlen"), nullptr);
    ASSERT_EQ(missing.Attempts().size(), 1u);
    EXPECT_EQ(missing.Attempts()[0].path, "./no_such_library.so");
    EXPECT_FALSE(missing.Attempts()[0].error.empty());
    EXPECT_EQ(missing.LoadedPath(), "");

    SdkAccess libc;
    ASSERT_TRUE(libc.Initialize("libc.so.6"));
    EXPECT_TRUE(libc.IsInitialized());
    // The file the loader found for the bare name.
    EXPECT_EQ(libc.LoadedPath().front(), '/');
    EXPECT_NE(libc.LoadedPath().find("libc.so.6"), std::string::npos);
    using Strlen = size_t (*)(const char*);
    auto strlenFn = reinterpret_cast<Strlen>(libc.GetFunction("strlen"));
    ASSERT_NE(strlenFn, nullptr);
    EXPECT_EQ(strlenFn("four"), 4u);
    EXPECT_EQ(libc.GetFunction(""), nullptr);
    EXPECT_EQ(libc.GetFunction("no_such_function_anywhere"), nullptr);
}
