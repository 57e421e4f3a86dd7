// scripts/install-deps for each set of packages and each kind of user: root installs; a user
// goes through sudo when sudo lets them (without a password, or asking on a terminal); sudo
// missing, refusing the user or wanting a password with no terminal to ask on gets one message
// saying what is missing and what to run as root, and nothing is tried. Before installing it
// says how many packages, about how much disk, and which. Run with stand-ins for id,
// dpkg-query, sudo, apt-get and apt-cache on a PATH of their own.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/host_runner.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed at the end of that statement,
// before the mode is set and before anything runs it; Linux refuses to execute a file still open
// for writing. The folder must exist already.
void WriteScript(const fs::path& path, const std::string& text) {
  std::ofstream(path) << "#!/bin/sh\n" << text << "\n";
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Links to the host's own tool in /usr/bin, or else to the path in /bin, which is not checked. A
// name may be linked once per folder, since create_symlink throws when the link exists.
void LinkTools(const fs::path& bin, std::initializer_list<const char*> tools) {
  for (const char* tool : tools) {
    const std::string found = "/usr/bin/" + std::string(tool);
    fs::create_symlink(fs::exists(found) ? found : "/bin/" + std::string(tool), bin / tool);
  }
}

// The order matters: this text is searched for as one piece in the script's message and in the
// recorded apt-get call. Its 8 names are the 8 in run_line below.
constexpr const char* kRunSet =
    "build-essential cmake pkg-config file libsdl2-dev libcli11-dev zlib1g-dev ffmpeg";

TEST(InstallDeps, EachUserIsToldWhatHappensAndWhatToRunNext) {
  enum class Sudo { kNone, kNoPassword, kAsksAndAccepts, kRefuses };
  struct Case {
    const char* name;
    const char* set;
    bool root;
    Sudo sudo;
    bool terminal;
    int exit_code;
    const char* says;  // in what the script printed
    bool installs;
  };
  const std::string run_line = std::string("installing 8 Debian packages and 2 they depend on ") +
                               "(about 2.0 GB) to build and run the program: " + kRunSet + "\n";
  const Case cases[] = {
      {"root", "--run", true, Sudo::kNone, false, 0, run_line.c_str(), true},
      {"sudo without a password", "--run", false, Sudo::kNoPassword, false, 0, run_line.c_str(),
       true},
      {"the test set", "--test", false, Sudo::kNoPassword, false, 0,
       "installing 15 Debian packages and 2 they depend on (about 3.3 GB) to build and run the "
       "tests: build-essential",
       true},
      {"no sudo", "--run", false, Sudo::kNone, false, 1,
       "You are not root and sudo is not installed; as root (su -), run:\n"
       "  apt-get update && apt-get install --no-install-recommends build-essential cmake",
       false},
      {"sudo not allowed, no terminal", "--run", false, Sudo::kRefuses, false, 1,
       "sudo did not let you in without a password, and there is no terminal to ask for it; as "
       "root (su -), run:\n"
       "  apt-get update && apt-get install --no-install-recommends build-essential cmake",
       false},
      {"sudo not allowed, asked on a terminal", "--run", false, Sudo::kRefuses, true, 1,
       "sudo did not let you in; as root (su -), run:", false},
      {"sudo with a password on a terminal", "--run", false, Sudo::kAsksAndAccepts, true, 0,
       "sudo may ask for your password", true},
  };
  const bool have_script = HasProgram("script");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.terminal && !have_script) continue;  // util-linux's script gives it a terminal
    // A new folder for each case, so the record of calls starts empty.
    TempDir dir;
    const fs::path bin = dir / "bin";
    const std::string calls = (dir / "calls").string();
    fs::create_directories(bin);
    LinkTools(bin, {"bash", "grep", "awk", "env", "true", "dirname"});
    WriteScript(bin / "id", c.root ? "echo 0" : "echo 1000");
    // Failing every query makes each package count as missing.
    WriteScript(bin / "dpkg-query", "exit 1");
    // apt-get's simulation names the packages asked for and two it brings along.
    WriteScript(bin / "apt-get", "echo \"apt-get $*\" >> '" + calls +
                                     "'\n"
                                     "[ \"$1\" = -s ] || exit 0\n"
                                     "shift 3\n"
                                     "for p in \"$@\" libdep-a libdep-b; do echo \"Inst $p (1.0 "
                                     "Debian:12 [amd64])\"; done");
    // Drops the two arguments before the package names, then prints one size for each name: 204800
    // KiB, which is 200 MiB.
    WriteScript(bin / "apt-cache", "shift 2\nfor p; do echo 'Installed-Size: 204800'; done");
    const char* sudo_answers = nullptr;  // to "sudo -n true", then to "sudo -v"
    switch (c.sudo) {
      case Sudo::kNone:
        break;
      case Sudo::kNoPassword:
        sudo_answers = "[ \"$1\" = -n ] && exit 0\n[ \"$1\" = -v ] && exit 0";
        break;
      case Sudo::kAsksAndAccepts:
        sudo_answers = "[ \"$1\" = -n ] && exit 1\n[ \"$1\" = -v ] && exit 0";
        break;
      case Sudo::kRefuses:
        sudo_answers =
            "[ \"$1\" = -n ] && { echo 'sudo: a password is required' >&2; exit 1; }\n"
            "[ \"$1\" = -v ] && { echo 'nosudo is not in the sudoers file.' >&2; exit 1; }";
        break;
    }
    // The call is recorded before it is answered, so refused ones show too. The exec runs the rest
    // of the line, so an apt-get behind sudo adds its own line to the same record.
    if (sudo_answers != nullptr)
      WriteScript(bin / "sudo",
                  "echo \"sudo $*\" >> '" + calls + "'\n" + sudo_answers + "\nexec \"$@\"");
    const std::string script = std::string(KARVONIA_SOURCE_DIR) + "/scripts/install-deps";
    const std::string command = (bin / "bash").string() + " " + script + " " + c.set;
    std::vector<std::string> args = {"-i", "PATH=" + bin.string()};
    if (c.terminal) {
      // With -e, script returns the command's exit code, which the check below needs. Its terminal
      // turns each newline into a carriage return and newline, so the text expected in terminal
      // cases has to fit on one line.
      args.insert(args.end(), {"script", "-qec", command, "/dev/null"});
      LinkTools(bin, {"script"});
    } else {
      // Input from /dev/null keeps this case without a terminal even when the tests are started
      // from one.
      args.insert(args.end(), {(bin / "bash").string(), "-c", command + " </dev/null"});
    }
    Process p("/usr/bin/env", args);
    const RunResult r = p.Wait();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    // Both streams are searched because a terminal merges them into one.
    const std::string said = r.out + r.err;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    const std::string done = ReadText(dir / "calls");
    const std::string install =
        "apt-get install -y -qq --no-install-recommends " + std::string(kRunSet);
    if (c.installs) {
      const std::string through = c.root ? "" : "sudo env DEBIAN_FRONTEND=noninteractive ";
      // The leading newline demands that the install starts a line and is not the first call
      // recorded. For --test this still matches, as long as that set begins with the packages of
      // kRunSet in the same order.
      EXPECT_NE(done.find("\n" + through + install), std::string::npos) << done;
      EXPECT_EQ(done.find("libgtest-dev") != std::string::npos, std::string(c.set) == "--test")
          << done;
      if (c.root) {
        EXPECT_EQ(done.find("sudo"), std::string::npos) << done;
      }
    } else {
      EXPECT_EQ(done.find("apt-get"), std::string::npos) << "nothing is tried without root\n"
                                                         << done;
      EXPECT_NE(said.find("these Debian packages are missing to build and run the program: " +
                          std::string(kRunSet)),
                std::string::npos)
          << said;
    }
  }
}

TEST(InstallDeps, NothingMissingIsQuietAndAnUnknownSetIsRefused) {
  TempDir dir;
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  // There is no id, awk or sudo here: with nothing missing the script has to finish without them,
  // as a complaint from the shell would break the check for empty output.
  LinkTools(bin, {"bash", "grep"});
  WriteScript(bin / "dpkg-query", "echo 'install ok installed'");
  WriteScript(bin / "apt-get", "echo apt-get >> '" + (dir / "calls").string() + "'");
  const std::string script = std::string(KARVONIA_SOURCE_DIR) + "/scripts/install-deps";
  for (const char* set : {"--run", "--test", "--all"}) {
    SCOPED_TRACE(set);
    Process p("/usr/bin/env", {"-i", "PATH=" + bin.string(), (bin / "bash").string(), script, set});
    const RunResult r = p.Wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
  }
  Process p("/usr/bin/env",
            {"-i", "PATH=" + bin.string(), (bin / "bash").string(), script, "--everything"});
  const RunResult r = p.Wait();
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("unknown set --everything: use --run, --test"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(dir / "calls"), "");
}

}  // namespace
}  // namespace host_test
