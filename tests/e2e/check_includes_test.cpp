// scripts/check-includes on small trees of its own: a tree whose folders include one another down
// the layers passes; each kind of include against them is named with its file and line, and the
// check fails.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "e2e/host_runner.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;

// Files every case has: one header a folder, each including the layer below it.
const std::map<std::string, std::string> kLayers = {
    {"src/pc/machine.h", ""},
    {"src/platform/platform.h", "#include \"pc/machine.h\"\n"},
    {"src/base/random.h", "#include \"platform/platform.h\"\n"},
    {"src/fx/flames.h", "#include \"base/random.h\"\n#include \"platform/platform.h\"\n"},
    {"src/sound/mixer.h", "#include \"platform/platform.h\"\n"},
    {"src/show/program.h", "#include \"fx/flames.h\"\n#include \"sound/mixer.h\"\n"},
    {"src/media/png.h", "#include \"pc/machine.h\"\n"},
    {"src/host/app.h", "#include \"media/png.h\"\n#include \"show/program.h\"\n"},
    {"tools/commands.h", "#include \"media/png.h\"\n"},
    {"tools/main.cpp", "#include \"commands.h\"\n"},
    {"web/web_main.cpp", "#include \"media/png.h\"\n#include \"show/program.h\"\n"},
    {"tests/host/app_test.cpp", "#include \"host/app.h\"\n#include \"e2e/runner.h\"\n"},
    {"tests/e2e/runner.h", ""},
};

// Each case writes a small source tree, runs the real script with the tree's root as argument, and
// looks at the exit code and the printed lines. A case changes or adds one file on top of kLayers,
// so what the script reports can be put down to that file.
TEST(CheckIncludes, NamesEachIncludeAgainstTheLayers) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // added to kLayers, or replacing one
    int exit_code;
    // Each entry must occur somewhere in standard output; further lines are allowed, so a case
    // need not list everything the script prints.
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"the layers as they are", {}, 0, {"no include against the layers and no cycle"}},
      {"the program reaches the host",
       {{"src/fx/flames.h", "#include \"platform/platform.h\"\n#include \"host/app.h\"\n"}},
       1,
       {"src/fx/flames.h:2: fx includes host/ (host/app.h)"}},
      {"side by side folders include each other",
       {{"src/sound/mixer.h", "#include \"fx/flames.h\"\n"}},
       1,
       {"src/sound/mixer.h:1: sound includes fx/ (fx/flames.h)"}},
      {"a lower folder includes a higher one, closing a cycle",
       {{"src/base/random.h", "#include \"show/program.h\"\n"}},
       1,
       {"src/base/random.h:1: base includes show/ (show/program.h)",
        "include cycle: base -> show -> fx -> base"}},
      {"the hosts' pure half includes the host",
       {{"src/media/png.h", "#include \"host/app.h\"\n"}},
       1,
       {"src/media/png.h:1: media includes host/ (host/app.h)",
        "include cycle: host -> media -> host"}},
      {"the page includes a tool's header through the tools' include path",
       {{"web/web_main.cpp", "#include \"commands.h\"\n"}},
       1,
       {"web/web_main.cpp:1: web includes tools/ (commands.h)"}},
      {"a relative path up and out of the folder",
       {{"src/show/program.h", "#include \"../host/app.h\"\n"}},
       1,
       {"src/show/program.h:1: includes by a relative path upwards"}},
      {"a folder nobody placed",
       {{"src/extras/thing.h", "#include \"platform/platform.h\"\n"}},
       1,
       {"extras: a folder without a rule; add it to scripts/check-includes"}},
  };
  // The script comes from the source tree, while the files it checks are in the temporary folder.
  const fs::path script = fs::path(KARVONIA_SOURCE_DIR) / "scripts/check-includes";
  for (const Case& c : cases) {
    // A new folder for each case, so that a file replaced or added by one case is not seen by the
    // next.
    TempDir dir;
    std::map<std::string, std::string> files = kLayers;
    // Assignment by key replaces a file of kLayers or adds a new one; insert would keep the old
    // text.
    for (const auto& [path, text] : c.files) files[path] = text;
    for (const auto& [path, text] : files) {
      // An ofstream does not create missing folders, so they are made first.
      fs::create_directories((dir.path() / path).parent_path());
      // The temporary stream is closed at the end of the statement, so the text is written out
      // before the script starts.
      std::ofstream(dir.path() / path) << text;
    }
    const RunResult r = Process(script, {dir.path().string()}).Wait();
    // On a mismatch both outputs are printed, since a script that failed to start may explain
    // itself on standard error alone.
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.out << r.err;
    for (const std::string& line : c.says) {
      EXPECT_NE(r.out.find(line), std::string::npos) << c.name << ": no \"" << line << "\" in\n"
                                                     << r.out;
    }
  }
}

}  // namespace
}  // namespace host_test
