// scripts/install-deps as a user who is not root: with sudo it installs through sudo; without
// it, it says in one message what is missing and what to run as root, and fails. Run with
// stand-ins for id, dpkg-query (every package missing), sudo and apt-get on a PATH of their own.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/host_runner.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;

void WriteScript(const fs::path& path, const std::string& text) {
  std::ofstream(path) << "#!/bin/sh\n" << text << "\n";
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

TEST(InstallDeps, AUserWithoutRootIsToldWhatToRunOrGoesThroughSudo) {
  struct Case {
    const char* name;
    bool has_sudo;
    int exit_code;
    const char* calls;  // what sudo was asked to run, one call a line
  };
  const Case cases[] = {
      {"no sudo", false, 1, ""},
      {"sudo", true, 0, "apt-get update -qq\napt-get install -y -qq --no-install-recommends "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    for (const char* tool : {"bash", "grep"}) {
      const std::string found = "/usr/bin/" + std::string(tool);
      fs::create_symlink(fs::exists(found) ? found : "/bin/" + std::string(tool), bin / tool);
    }
    WriteScript(bin / "id", "echo 1000");
    WriteScript(bin / "dpkg-query", "exit 1");
    WriteScript(bin / "apt-get", "echo \"apt-get $*\" >> '" + (dir / "calls").string() + "'");
    if (c.has_sudo) WriteScript(bin / "sudo", "echo \"$*\" >> '" + (dir / "calls").string() + "'");
    Process script("/usr/bin/env", {"-i", "PATH=" + bin.string(), (bin / "bash").string(),
                                    std::string(KARVONIA_SOURCE_DIR) + "/scripts/install-deps"});
    const RunResult r = script.Wait();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    const std::string calls = ReadText(dir / "calls");
    if (c.has_sudo) {
      EXPECT_TRUE(calls.starts_with(c.calls)) << calls;
      EXPECT_NE(calls.find(" cmake "), std::string::npos) << calls;
    } else {
      EXPECT_EQ(calls, "") << "nothing is tried without root";
      EXPECT_NE(r.err.find("missing: build-essential cmake"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("as root"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("apt-get install --no-install-recommends build-essential cmake"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace
}  // namespace host_test
