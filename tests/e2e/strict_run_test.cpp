// The real binary under --strict: the show, with and without sound and on every kind of IRQ
// line, keeps every rule of the machine; and the one refusal the prompt cannot explain is told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_runner.h"

namespace {

using host_test::TempDir;

host_test::RunResult RunIn(const std::vector<std::string>& args, const TempDir& dir) {
  return host_test::RunKarvonia(args, {}, dir.path());
}

TEST(StrictRun, TheWholeShowBreaksNoRuleWithOrWithoutSound) {
  const std::vector<std::vector<std::string>> runs = {
      {"--keys", "s 2 7 @20s esc"},
      {"--keys", "n @15s esc"},
      {"--sb", "220,2", "--keys", "s 2 2 @20s esc"},
      {"--sb", "240,5", "--keys", "s 4 5 @15s esc"},
  };
  for (std::vector<std::string> args : runs) {
    SCOPED_TRACE(args[1]);
    TempDir dir;
    const std::string trace = (dir / "t.txt").string();
    args.insert(args.end(),
                {"--headless", "--strict", "--dir", KARVONIA_BINARY_DIR, "--trace", trace});
    const auto r = RunIn(args, dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(host_test::ReadText(trace).find(" strict "), std::string::npos);
  }
}

TEST(StrictRun, IrqOneIsRefusedWithOneLineSayingWhy) {
  for (const char* irq : {"1", "7"}) {
    SCOPED_TRACE(irq);
    TempDir dir;
    const auto r = RunIn({"--headless", "--dir", KARVONIA_BINARY_DIR, "--keys",
                          std::string("s 2 ") + irq + " @3s esc"},
                         dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (irq[0] == '1') {
      EXPECT_EQ(r.err,
                "karvonia: IRQ 1 is the keyboard's line: a card there would take the keyboard "
                "away, so the show runs without sound\n");
      EXPECT_NE(r.out.find("IRQ : 1"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
