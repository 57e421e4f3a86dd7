// karvonia-dat against what a user's disk may hold instead of a data file, and outputs that
// must appear whole or not at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "e2e/host_runner.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kTool = std::string(KARVONIA_BINARY_DIR) + "/karvonia-dat";
const std::string kDataFile = std::string(KARVONIA_BINARY_DIR) + "/karvonia.dat";

using Folder = host_test::TempDir;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ToolRun {
  int code = -1;
  std::string out, err;
};

// The tool with args, under a time limit so that a run that blocks fails instead of hanging.
ToolRun RunTool(const Folder& dir, const std::string& args) {
  const std::string command = "timeout 20 " + kTool + " " + args + " >" + (dir / "out").string() +
                              " 2>" + (dir / "err").string();
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(dir / "out"), Read(dir / "err")};
}

bool HasControlBytes(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\n') || u == 0x7F;
  });
}

std::vector<uint8_t> DataFile() {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(dat::ReadWholeFile(kDataFile, bytes));
  return bytes;
}

void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(DataFileTool, InspectAndExtractRefuseOrExplainWhatIsNotAWholeDataFile) {
  if (!fs::exists(kDataFile)) GTEST_SKIP() << "no karvonia.dat built";
  const std::vector<uint8_t> good = DataFile();
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;  // makes the input at the path
    int inspect_code;
    std::vector<const char*> says;  // in standard output and standard error together
    int extract_code;
  };
  const Case cases[] = {
      {"a whole data file", [&](const fs::path& p) { Write(p, good); }, 0, {"no message"}, 0},
      {"cut at 50000 bytes",
       [&](const fs::path& p) {
         Write(p, {good.begin(), good.begin() + 50000});
       },
       1,
       {"missing:       bytes 50000 to 127957",
        "the last 59572 bytes of the module, the font, the coded picture, the palette",
        "picture:       missing", "stops with: \"Error en fichero de datos\""},
       0},
      {"one byte short",
       [&](const fs::path& p) {
         Write(p, {good.begin(), good.end() - 1});
       },
       1,
       {"the last 1 bytes of the palette", "767 in the file"},
       0},
      {"longer than a data file",
       [&](const fs::path& p) {
         std::vector<uint8_t> longer = good;
         longer.resize(good.size() + 100000, 1);
         Write(p, longer);
       },
       0,
       {"size: 227957 bytes", "longer than expected: the last 100000 bytes are never read"},
       0},
      {"a tag that clears the screen",
       [&](const fs::path& p) {
         std::vector<uint8_t> bad = good;
         std::copy_n("\x1b[2J", 4, bad.begin() + 1080);
         Write(p, bad);
       },
       1,
       {"\"\\x1B[2J\"  (not accepted)", "Invalid mod file format tag: \\x1B[2J\""},
       0},
      {"a FIFO",
       [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       1,
       {"is a pipe (FIFO), not a data file"},
       1},
      {"a folder",
       [](const fs::path& p) { fs::create_directory(p); },
       1,
       {"is a folder, not a data file"},
       1},
      {"a link to /dev/zero",
       [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       1,
       {"is a character device, not a data file"},
       1},
      {"nothing there", [](const fs::path&) {}, 1, {"the file cannot be opened"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder dir;
    const fs::path input = dir / "in.dat";
    c.make(input);
    const ToolRun inspect = RunTool(dir, "inspect " + input.string());
    EXPECT_EQ(inspect.code, c.inspect_code) << inspect.out << inspect.err;
    for (const char* text : c.says) EXPECT_THAT(inspect.out + inspect.err, HasSubstr(text));
    EXPECT_FALSE(HasControlBytes(inspect.out + inspect.err)) << inspect.out << inspect.err;
    if (inspect.out.empty()) {  // refused: one line says why
      EXPECT_EQ(std::count(inspect.err.begin(), inspect.err.end(), '\n'), 1) << inspect.err;
    }

    const ToolRun extract = RunTool(dir, "extract " + input.string() + " " + (dir / "x").string());
    EXPECT_EQ(extract.code, c.extract_code) << extract.out << extract.err;
    EXPECT_FALSE(HasControlBytes(extract.out + extract.err)) << extract.out << extract.err;
    if (c.extract_code == 0) {
      EXPECT_TRUE(fs::exists(dir / "x" / "picture.png"));
    } else {
      EXPECT_EQ(std::count(extract.err.begin(), extract.err.end(), '\n'), 1) << extract.err;
    }
  }
}

// Whatever a message quotes from the tool's inputs, no control byte reaches the terminal.
TEST(DataFileTool, MessagesQuoteInputsWithoutTheirControlBytes) {
  const std::string assets = std::string(KARVONIA_SOURCE_DIR) + "/assets/";
  const std::string sources = " --font " + assets + "font.txt --art " + assets +
                              "scroller.png --palette " + assets + "palette.txt";
  Folder dir;
  Write(dir / "bad.song", {0x1B, '[', '2', 'J', ' ', 't', '\n'});
  ToolRun r = RunTool(dir, "build --song " + (dir / "bad.song").string() + sources + " -o " +
                               (dir / "k.dat").string());
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("unknown statement \"\\x1B[2J\""));
  EXPECT_FALSE(HasControlBytes(r.out + r.err)) << r.err;

  r = RunTool(dir, "inspect '" + (dir / "a\x1b]0;title\x07.dat").string() + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("a\\x1B]0;title\\x07.dat"));
  EXPECT_FALSE(HasControlBytes(r.out + r.err)) << r.out;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DataFileTool, OutputsAppearWholeOrNotAtAll) {
  if (!fs::exists(kDataFile)) GTEST_SKIP() << "no karvonia.dat built";
  const std::string assets = std::string(KARVONIA_SOURCE_DIR) + "/assets/";
  const std::string sources = " --fallback-module --font " + assets + "font.txt --art " + assets +
                              "scroller.png --palette " + assets + "palette.txt";
  Folder dir;

  // build -o into a folder that does not exist yet makes it.
  ToolRun r =
      RunTool(dir, "build" + sources + " -o " + (dir / "new" / "deeper" / "k.dat").string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fs::file_size(dir / "new" / "deeper" / "k.dat"), 127957u);
  EXPECT_EQ(Names(dir / "new" / "deeper"), std::vector<std::string>{"k.dat"});

  // To standard output, the data file is all that goes there.
  r = RunTool(dir, "build" + sources + " -o -");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, Read(dir / "new" / "deeper" / "k.dat"));
  EXPECT_THAT(r.err, HasSubstr("wrote -"));

  // A full disk: one line, and the device is still the device.
  if (fs::is_character_file("/dev/full")) {
    r = RunTool(dir, "build" + sources + " -o /dev/full");
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("/dev/full"));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
  }

  // An extract that cannot write one of its files leaves the user's earlier files as they were
  // and no temporary file behind.
  fs::create_directory(dir / "x");
  Write(dir / "x" / "module.mod", {'m', 'i', 'n', 'e'});
  fs::create_directory(dir / "x" / "palette.png");
  r = RunTool(dir, "extract " + kDataFile + " " + (dir / "x").string());
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("palette.png"));
  EXPECT_EQ(Read(dir / "x" / "module.mod"), "mine");
  EXPECT_EQ(Names(dir / "x"), (std::vector<std::string>{"module.mod", "palette.png"}));

  // Once it can, every file is replaced whole.
  fs::remove(dir / "x" / "palette.png");
  r = RunTool(dir, "extract " + kDataFile + " " + (dir / "x").string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Names(dir / "x"),
            (std::vector<std::string>{"font.png", "module.mod", "palette.png", "picture.png"}));
  EXPECT_GT(fs::file_size(dir / "x" / "module.mod"), 4u);
}

// play mounts the data file from a folder of its own in the temporary folder: the folder is gone
// once the module is loaded, so a kill during the run leaves nothing, and a later play removes
// what a run killed sooner left (folders of processes that are gone, and nothing else). A
// planted link under an output name is not written through.
TEST(DataFileTool, PlayLeavesNoTemporaryFolderAndWritesThroughNoLink) {
  if (!fs::exists(kDataFile)) GTEST_SKIP() << "no karvonia.dat built";
  Folder dir;
  const fs::path temp = dir / "tmp";
  fs::create_directory(temp);
  const fs::path stale = temp / "karvonia-dat-play-999999999-1";  // no such process
  const fs::path alive = temp / ("karvonia-dat-play-" + std::to_string(getpid()) + "-2");
  const fs::path planted = temp / "karvonia-dat-play-999999998-3";
  fs::create_directories(stale / "inside");
  fs::create_directory(alive);
  fs::create_directory(dir / "victim");
  std::ofstream(dir / "victim" / "keep") << "keep";
  fs::create_directory_symlink(dir / "victim", planted);
  {
    host_test::Process play(
        kTool, {"play", kDataFile, "--seconds", "600", "--wav", (dir / "p.wav").string()},
        {"TMPDIR=" + temp.string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    play.Signal(SIGKILL);
    play.Wait();
  }
  EXPECT_EQ(Names(temp), (std::vector<std::string>{alive.filename(), planted.filename()}));
  EXPECT_EQ(Read(dir / "victim" / "keep"), "keep");

  // An output name that is a link to a file: refused, and both stay as they were.
  std::ofstream(dir / "real.wav") << "mine";
  fs::create_symlink(dir / "real.wav", dir / "link.wav");
  ToolRun r =
      RunTool(dir, "play " + kDataFile + " --seconds 1 --wav " + (dir / "link.wav").string());
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("is a symbolic link to " + (dir / "real.wav").string()));
  EXPECT_EQ(Read(dir / "real.wav"), "mine");
  EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
}

}  // namespace
