// The endings of the real binary, headless on our own data file: the exit code
// and the text on standard output (the machine's state at each ending is
// checked in endings_test.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "e2e/host_runner.h"
#include "robust/heap_plan.h"

namespace {

using host_test::RunKarvonia;
using host_test::TempDir;

constexpr const char* kCredit = "Codigo, graficos y musica: ULMAR TEK";

// Runs the program once per row of a table: each row sets the arguments and what stands at
// karvonia.dat, then names the exit code and the texts that must and must not appear on standard
// output.
TEST(BinaryEndings, ExitCodeAndStandardOutput) {
  const std::vector<uint8_t> ours = robust::OurDataFile();
  // A fatal check, since the heap plan and the patch at byte 1080 below both build on a complete
  // file.
  ASSERT_EQ(ours.size(), 127957u) << "build karvonia.dat first";
  const robust::HeapPlan heap = robust::PlanHeap(ours);
  std::vector<uint8_t> bad_tag = ours;
  // Only the four tag bytes at 1080 to 1083 change, so the size stays right and the tag alone can
  // cause the error.
  std::copy_n("m.k.", 4, bad_tag.begin() + 1080);

  struct Case {
    std::string name;
    std::vector<std::string> args;
    // Points at `ours` or `bad_tag`, which outlive the table; the case owns nothing.
    const std::vector<uint8_t>* file;  // null: no data file
    int exit_code;
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
    // Makes karvonia.dat something other than a file (with `file` null).
    std::function<void(const std::filesystem::path&)> make_other = {};
  };
  auto fifo = [](const std::filesystem::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); };
  auto folder = [](const std::filesystem::path& p) { std::filesystem::create_directory(p); };
  // Yes to sound, then the port digit and the IRQ digit; the cases that end in an error message
  // share it.
  const std::string answered = "s 2 7 +1s space +1s space";
  // The texts tell how far a run got: "OK..." is absent when the pages do not fit but present when
  // a sample or pattern block does not, and the credit line is missing after runtime error 203.
  const std::vector<Case> cases = {
      {"Esc at the sound question", {"--keys", "esc"}, &ours, 0, {"(s/n):"}, {kCredit}},
      {"Esc at the IRQ question", {"--keys", "s 2 esc"}, &ours, 0, {"IRQ : ?"}, {kCredit}},
      {"no data file",
       {"--keys", answered},
       nullptr,
       0,
       {"Error en fichero de datos", kCredit},
       {}},
      {"a pipe for a data file",
       {"--keys", answered},
       nullptr,
       0,
       {"Error en fichero de datos", kCredit},
       {},
       fifo},
      {"a folder for a data file",
       {"--keys", answered},
       nullptr,
       0,
       {"Error en fichero de datos", kCredit},
       {},
       folder},
      {"a bad tag", {"--keys", answered}, &bad_tag, 0, {"Invalid mod file format tag: m.k."}, {}},
      {"low memory for the DMA buffer",
       {"--memory", "511", "--keys", answered},
       &ours,
       203,
       {"Insuficiente memoria para la musica.", "Runtime error 203"},
       {kCredit}},
      {"low memory for the pages",
       {"--memory", std::to_string(heap.pages_short), "--keys", answered},
       &ours,
       203,
       {"Memoria convencional insuficiente.", "Runtime error 203"},
       {"OK...", kCredit}},
      {"low memory for a sample",
       {"--memory", std::to_string(heap.sample_short), "--keys", answered},
       &ours,
       203,
       {"OK...", "Runtime error 203"},
       {kCredit}},
      {"low memory for a pattern block",
       {"--memory", std::to_string(heap.pattern_short), "--keys", answered},
       &ours,
       203,
       {"OK...", "Runtime error 203"},
       {kCredit}},
      {"no card", {"--sb", "none", "--keys", "s 2 7 @16s esc"}, &ours, 0, {kCredit}, {"OK..."}},
      {"no card at the chosen port", {"--keys", "s 4 7 @16s esc"}, &ours, 0, {kCredit}, {"OK..."}},
      {"a wrong IRQ", {"--keys", "s 2 5 @16s esc"}, &ours, 0, {"OK...", kCredit}, {}},
      {"Esc during the title", {"--keys", "s 2 7 @5s esc"}, &ours, 0, {"OK...", kCredit}, {}},
      {"Esc in the main loop", {"--keys", "s 2 7 @16s esc"}, &ours, 0, {"OK...", kCredit}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case; otherwise "no data file" would find the file written for the
    // case before it.
    TempDir dir;
    if (c.make_other) c.make_other(dir / "karvonia.dat");
    if (c.file) {
      // The stream lives only in this block, so its destructor has flushed and closed the file
      // before the program starts.
      std::ofstream out(dir / "karvonia.dat", std::ios::binary);
      out.write(reinterpret_cast<const char*>(c.file->data()),
                static_cast<std::streamsize>(c.file->size()));
    }
    // Common to all cases; the time limit ends a run whose keys fail to stop it.
    std::vector<std::string> args = {"--headless", "--max-time", "2m", "--dir",
                                     dir.path().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const host_test::RunResult r = RunKarvonia(args, {}, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // Plain substring searches over the whole output: the order of the texts is not checked, and
    // every missing one is reported.
    for (const auto& s : c.shown)
      EXPECT_NE(r.out.find(s), std::string::npos) << s << " in\n" << r.out;
    for (const auto& s : c.not_shown)
      EXPECT_EQ(r.out.find(s), std::string::npos) << s << " in\n" << r.out;
  }
}

}  // namespace
