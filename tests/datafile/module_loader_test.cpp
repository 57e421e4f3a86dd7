// The module loader: patterns, samples and order from the module at the start of the data file.
#include "datafile/module_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "show/lifecycle.h"
#include "show/program.h"
#include "sound/mixer.h"
#include "support/module_builder.h"
#include "support/test_machine.h"

namespace {

using karvonia_test::TestMachine;
using testing_support::ModuleBuilder;
using testing_support::ModuleCell;

// Scan code of the space bar on a PC keyboard, the key LoadRun presses.
constexpr uint8_t kScanSpace = 0x39;

// Loads the module of `file` as the music load does; keys answer any message.
struct LoadRun {
  TestMachine machine;
  // Stays -1 until Run returns, so a test that forgot to call Run cannot mistake it for an exit
  // with 0.
  int exit_code = -1;
  bool loaded = false;  // all three steps returned

  // With write_file false the machine gets no karvonia.dat and file is ignored. The presses at
  // seconds 1 to 4 are scheduled before the program starts, so a message that waits for a key does
  // not hold up the run.
  explicit LoadRun(const std::vector<uint8_t>& file, bool write_file = true) {
    if (write_file) machine.WriteDosFile("karvonia.dat", file);
    for (int k = 1; k <= 4; ++k) machine.ScheduleKeyPress(k * pc::kSecond, kScanSpace);
  }
  // before is called inside the program, after the reset and ahead of OpenModule, so a test can
  // use up heap there.
  void Run(const std::function<void()>& before = nullptr) {
    exit_code = machine.Run([&] {
      // The tables that the tests read after the run are globals shared by all cases, hence a
      // reset ahead of each load.
      ResetProgramState();
      platform::SetVideoMode(0x03);
      if (before) before();
      // Samples are loaded before patterns. An error ends the program inside one of these calls,
      // which leaves loaded false.
      EndOnDataError(OpenModule());
      EndOnDataError(LoadSamples());
      LoadPatterns();
      loaded = true;
    });
  }
  // Compares whole rows; ShownStart serves messages whose tail the test does not fix.
  bool Shown(std::string_view line) const {
    const std::vector<std::string> rows = machine.AllTextRows();
    return std::find(rows.begin(), rows.end(), line) != rows.end();
  }
  bool ShownStart(std::string_view start) const {
    const std::vector<std::string> rows = machine.AllTextRows();
    return std::any_of(rows.begin(), rows.end(),
                       [&](const std::string& row) { return row.starts_with(start); });
  }
};

// Counts up from first and starts over after 100 bytes: by default 1 to 100, then 1 again, so no
// byte is 0. The values stay within int8_t up to first = 28, since 28 + 99 = 127.
std::vector<int8_t> Bytes(size_t n, int8_t first = 1) {
  std::vector<int8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<int8_t>(first + static_cast<int>(i % 100));
  return bytes;
}

std::vector<uint8_t> Registered(uint16_t sample) {
  const uint8_t* data = platform::HostPointer(SampleData[sample]);
  return std::vector<uint8_t>(data, data + SampleLength[sample]);
}

// The pattern blocks fill the room between the header and the sample bytes, whole blocks only.
TEST(ModuleLoader, PatternCountFollowsFromTheSampleBytes) {
  struct CountCase {
    std::vector<uint32_t> sample_bytes;
    int16_t patterns;
  };
  // The count is (108488 - S) / 1024 rounded down, S being the sum of the sample bytes. Without
  // samples that is 105, with 968 bytes over. S = 105416 leaves exactly 3 * 1024, and two bytes
  // more bring the count down to 2. A single sample goes up to 65534 bytes, or 32767 words, so the
  // larger sums need two.
  const std::vector<CountCase> cases = {
      {{}, 105},           {{65534, 39882}, 3},  // 1084 + 3 * 1024 + 105416 = 109572
      {{65534, 39884}, 2}, {{65534, 42954 - 1024}, 1},
      {{65534, 42954}, 0},  // S = 108488: no room at all
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.patterns);
    ModuleBuilder module;
    uint16_t number = 1;
    for (uint32_t bytes : c.sample_bytes) module.Sample(number++, Bytes(bytes));
    // Marks the last cell of each pattern, row 63 of channel 4, with its own number as parameter,
    // so a block loaded from the wrong place fails the comparison below. The modulo keeps sample
    // numbers within 1 to 31.
    for (uint8_t p = 0; p < 105; ++p) {
      module.Cell(p, 63, 4, ModuleCell{static_cast<uint16_t>(p % 31 + 1), 428, 0x0C, p});
    }
    module.Order({0, 1, 2}).SongLength(3);
    const std::vector<uint8_t> file = module.Build();
    LoadRun run(file);
    run.Run();
    ASSERT_TRUE(run.loaded);
    EXPECT_EQ(PatternCount, c.patterns);
    // Goes through all 256 entries, not just the loaded ones: the case with 105 patterns runs
    // first, and a pointer left over from it would show up in the later, shorter ones.
    for (int p = 0; p < 256; ++p) {
      if (p >= c.patterns) {
        EXPECT_EQ(PatternBlocks[p], nullptr) << p;
        continue;
      }
      ASSERT_NE(PatternBlocks[p], nullptr) << p;
      // Blocks must equal the file byte for byte; pattern 2, for example, starts at 1084 + 2048 =
      // 3132.
      EXPECT_EQ(std::memcmp(PatternBlocks[p], file.data() + 1084 + 1024 * p, 1024), 0) << p;
    }
    // The 128 order bytes follow the 20-byte title, 31 sample records of 30 bytes, the song length
    // and one more byte: 20 + 930 + 2 = 952.
    EXPECT_EQ(std::memcmp(OrderTable, file.data() + 952, 128), 0);
    EXPECT_EQ(SampleCount, 31);
  }
}

// A registered length is the file's length less 2, so a sample of one word ends up with 0, just
// like an empty one. Loop values are in words in the file and in bytes in the tables.
TEST(ModuleLoader, RegistersEachSampleWithoutItsFirstTwoBytes) {
  ModuleBuilder module;
  module.SampleRecord(1, 0, 0, 0);                      // nothing in the file
  module.Sample(2, {-128, 127});                        // one word: not loaded
  module.Sample(3, {5, 6, -128, 0});                    // two words: bytes 2 and 3
  module.Sample(4, {9, 9, 0, 127, -128, -1, 1, -127});  // read from its own offset
  // Start 100 * 2 = 200; end (100 + 50) * 2 - 2 = 298.
  module.Sample(5, Bytes(1000), 100, 50);               // loop 200..300 in bytes
  // The end comes to (0 + 1) * 2 - 2 = 0.
  module.Sample(6, Bytes(10), 0, 1);                    // the usual "no loop"
  module.SampleRecord(7, 1, 0, 0);                      // no loop at all: loop end 0 - 2
  LoadRun run(module.Build());
  run.Run();
  ASSERT_TRUE(run.loaded);
  struct Expected {
    uint16_t length, loop_start, loop_end;
  };
  const Expected expected[] = {{0, 0, 0},       {0, 0, 0}, {2, 0, 0}, {6, 0, 0},
                               {998, 200, 298}, {8, 0, 0}, {0, 0, 0}};
  for (uint16_t s = 1; s <= 7; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(SampleLength[s], expected[s - 1].length);
    EXPECT_EQ(SampleLoopStart[s], expected[s - 1].loop_start);
    EXPECT_EQ(SampleLoopEnd[s], expected[s - 1].loop_end);
  }
}

// Conversion adds 128 to each signed byte: -128 becomes 0, 0 becomes 128 and 127 becomes 255. The
// leading 5, 6 and 9, 9 would come out as 133, 134 and 137, so a loader that kept them would be
// noticed.
TEST(ModuleLoader, ConvertsSignedBytesAndKeepsTheOrderOfTheFile) {
  ModuleBuilder module;
  module.Sample(3, {5, 6, -128, 0});
  module.Sample(4, {9, 9, 0, 127, -128, -1, 1, -127});
  LoadRun run(module.Build());
  std::vector<uint8_t> three, four;
  // Calls the machine directly instead of LoadRun::Run, so that the sample bytes are copied while
  // the program is still running.
  run.machine.Run([&] {
    ResetProgramState();
    EndOnDataError(OpenModule());
    EndOnDataError(LoadSamples());
    LoadPatterns();
    three = Registered(3);
    four = Registered(4);
    EXPECT_EQ(SampleLength[1], 0);
    EXPECT_EQ(SampleLength[2], 0);
  });
  EXPECT_THAT(three, testing::ElementsAre(0, 128));
  EXPECT_THAT(four, testing::ElementsAre(128, 255, 0, 127, 129, 1));
}

TEST(ModuleLoader, AcceptsFourTagsExactly) {
  struct TagCase {
    std::string tag;
    bool accepted;
  };
  const std::vector<TagCase> cases = {
      {"M.K.", true},  {"M!K!", true},  {"FLT4", true},  {"4CHN", true},  {"m.k.", false},
      {"M.K ", false}, {"flt4", false}, {"6CHN", false}, {"FLT8", false}, {"M&K!", false},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.tag);
    ModuleBuilder module;
    module.Tag(c.tag).Sample(1, Bytes(100));
    LoadRun run(module.Build());
    run.Run();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.loaded, c.accepted);
    std::string line = "Invalid mod file format tag: " + c.tag;
    // Matters for "M.K ", whose row ends in "M.K"; for the other tags nothing is erased.
    line.erase(line.find_last_not_of(' ') + 1);  // the screen keeps no trailing blanks
    EXPECT_EQ(run.Shown(line), !c.accepted);
    if (c.accepted) {
      EXPECT_EQ(SampleLength[1], 98);
      EXPECT_EQ(PatternCount, (108488 - 100) / 1024);
    }
  }
}

TEST(ModuleLoader, DataErrorsEndTheProgramWithTheirMessage) {
  struct ErrorCase {
    const char* name;
    // A function, so each file is built when its case comes up.
    std::function<std::vector<uint8_t>()> file;
    bool write_file;
    const char* message;
  };
  const std::vector<ErrorCase> cases = {
      {"no data file", [] { return std::vector<uint8_t>{}; }, false, "Error en fichero de datos"},
      {"header cut short",
       [] {
         auto f = ModuleBuilder().Build();
         f.resize(1000);
         return f;
       },
       true, "Invalid mod file format tag:"},
      {"sample bytes cut short",
       [] {
         // 40000 sample bytes leave room for 66 patterns, which end at byte 68668, so a cut at
         // 100000 falls among the sample bytes.
         auto f = ModuleBuilder().Sample(1, Bytes(40000)).Build();
         f.resize(100000);
         return f;
       },
       true, "Error al leer los datos."},
      {"a length word above 32767",
       [] { return ModuleBuilder().SampleRecord(1, 32768, 0, 1).Build(); }, true,
       "Error al leer los datos."},
      {"samples longer than the room",
       [] { return ModuleBuilder().Sample(1, Bytes(60000)).Sample(2, Bytes(48490)).Build(); }, true,
       "Error al leer los datos."},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoadRun run(c.file(), c.write_file);
    run.Run();
    // Data errors end the program with code 0, unlike a failed allocation with its 203; the
    // message and loaded tell them from a good load.
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_FALSE(run.loaded);
    EXPECT_TRUE(run.ShownStart(c.message)) << testing::PrintToString(run.machine.AllTextRows());
    // Patterns come last, so no block may be registered after an earlier step failed.
    EXPECT_EQ(PatternBlocks[0], nullptr);
  }
}

// Room for the header's S bytes exactly, one byte too many is an error.
TEST(ModuleLoader, SamplesFillingTheRoomExactlyLoad) {
  // 60000 + 48488 = 108488 uses up the whole room and leaves 0 patterns. The error case above has
  // 2 bytes more, the smallest step for lengths counted in words.
  LoadRun run(ModuleBuilder().Sample(1, Bytes(60000)).Sample(2, Bytes(48488)).Build());
  run.Run();
  EXPECT_TRUE(run.loaded);
  EXPECT_EQ(PatternCount, 0);
  EXPECT_EQ(SampleLength[2], 48486);
}

// Before a sample or a pattern block that may not fit, the low-memory message and a key; then
// the allocation all the same, which ends the program with 203 when it cannot be met.
TEST(ModuleLoader, LowMemoryWarnsThenTheAllocationDecides) {
  struct MemoryCase {
    const char* name;
    uint32_t free_bytes;  // left in the heap before loading
    uint32_t sample_bytes;
    int exit_code;
    bool loaded;
  };
  // A sample of 30000 bytes leaves 76 patterns to load. The second case has 53248 bytes beyond the
  // sample, about 52 blocks, so it fails partway through the patterns; the third has room for all
  // 76.
  const std::vector<MemoryCase> cases = {
      {"sample does not fit", 20000, 30000, 203, false},
      {"patterns do not fit", 30000 + 104 * 1024 / 2, 30000, 203, false},
      {"everything fits", 30000 + 76 * 1024, 30000, 0, true},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoadRun run(ModuleBuilder().Sample(1, Bytes(c.sample_bytes)).Build());
    // Takes the largest free block except for free_bytes, which must therefore be smaller than
    // that block.
    run.Run([&] { platform::Allocate(platform::LargestFreeBlock() - c.free_bytes); });
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.loaded, c.loaded);
    // The warning must appear in the failing cases and stay away when everything fits.
    EXPECT_EQ(run.Shown("Memoria convencional insuficiente."), !c.loaded);
  }
}

}  // namespace
