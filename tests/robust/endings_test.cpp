// Every way the program ends, run whole (the prompt, the title, the main loop) on a virtual PC
// with our own data file: the exit code, the text left on the screen, and the machine's state
// at the end against its state at the start.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "datafile/module_loader.h"
#include "robust/data_file_run.h"
#include "robust/heap_plan.h"
#include "show/program.h"
#include "sound/mixer.h"
#include "support/test_machine.h"

namespace {

using robust::HardwareState;
using robust::kMs;
constexpr pc::Nanos kSecond = pc::kSecond;

constexpr const char* kPrompt = "Sonido por SoundBlaster (s/n):";
// Expected only where the show reaches its own end. Leaving at a question, running out of memory
// and a stop from outside must all finish without it, so it tells apart endings that share exit
// code 0.
constexpr const char* kCredit = "Codigo, graficos y musica: ULMAR TEK";
// Rows are searched for this as a substring, so a row that holds 203 anywhere counts as the
// report.
constexpr const char* kReport203 = "203";
constexpr const char* kLowMemory = "Memoria convencional insuficiente.";
constexpr const char* kNoMusicMemory = "Insuficiente memoria para la musica.";

// The allocation a low-memory case is meant to fail at. kPages also stands for the card's buffer,
// which comes before the pages: in both cases the module has not been loaded yet.
enum class Stage { kNone, kPages, kSample, kPattern };

// One row of the table below. The defaults describe an ordinary run, with a card fitted, a 560 KB
// heap, IRQ 7 and the data file as built, so a case sets only what differs.
struct Ending {
  const char* name;
  std::vector<std::pair<pc::Nanos, uint8_t>> keys;  // typed: make, break 100 ms later
  int exit_code = 0;
  std::vector<std::string> shown;      // rows that must be on the screens handed over
  std::vector<std::string> not_shown;  // and rows that must not
  // Changes this case's own copy of the data file before it is written; not called when no_file is
  // set.
  std::function<void(std::vector<uint8_t>&)> edit_file = {};
  bool no_file = false;
  uint32_t heap_bytes = 560 * 1024;
  // Empty means a machine with no card fitted.
  std::optional<pc::SoundBlasterConfig> card = pc::SoundBlasterConfig{};
  // Picks which card vector is compared before and after (the IRQ plus 8). It does not configure
  // the card, and must be kept in step with the IRQ key typed where the case is about that vector.
  int answered_irq = 7;
  // Zero means no such stop.
  pc::Nanos host_stop_at = 0;  // a stop from outside (Ctrl-C, SIGTERM, a closed window)
  bool hooks_left = false;     // vectors 9 and 1Ch still the program's (EndShow did not run)
  Stage failed_at = Stage::kNone;
};

// Spaces the keys 300 ms apart, so each is released before the next goes down: {kS, k2, k7} is
// pressed at 100, 400 and 700 ms.
std::vector<std::pair<pc::Nanos, uint8_t>> Keys(std::initializer_list<uint8_t> codes,
                                                pc::Nanos from = 100 * kMs) {
  std::vector<std::pair<pc::Nanos, uint8_t>> keys;
  for (uint8_t code : codes) {
    keys.emplace_back(from, code);
    from += 300 * kMs;
  }
  return keys;
}

constexpr uint8_t kS = robust::kKeyS, kN = robust::kKeyN, kEsc = robust::kKeyEsc;
constexpr uint8_t kSpace = robust::kKeySpace;
// In scan code set 1 a digit from 1 to 9 has the code one above its value, so 8 is 0x09.
constexpr uint8_t k1 = 0x02, k2 = 0x03, k4 = 0x05, k5 = 0x06, k7 = 0x08, k8 = 0x09;

// With Esc released at `esc`, after "s 2 7", and a key now and then for messages to take.
std::vector<std::pair<pc::Nanos, uint8_t>> SoundThenEsc(pc::Nanos esc, uint8_t port = k2,
                                                        uint8_t irq = k7) {
  auto keys = Keys({kS, port, irq});
  // Space at 2, 3, 4 and 5 seconds.
  for (pc::Nanos t = 2 * kSecond; t < 6 * kSecond; t += kSecond) keys.emplace_back(t, kSpace);
  keys.emplace_back(esc, kEsc);
  return keys;
}

TEST(EveryEnding, ExitCodeScreenAndTheMachineGivenBack) {
  const std::vector<uint8_t> ours = robust::OurDataFile();
  // 109572 bytes of module and 18385 of picture block. The offsets and heap sizes below are worked
  // out from this file, so a missing or partial one stops the test here.
  ASSERT_EQ(ours.size(), 127957u) << "build karvonia.dat first";
  // Planned from the unedited file, so the low-memory cases must not also edit it: other sample
  // lengths would move the point where the heap runs out.
  const robust::HeapPlan heap = robust::PlanHeap(ours);
  const pc::Nanos in_title = 5 * kSecond, in_main_loop = 16 * kSecond;

  // Builds a row from the fields every case gives. `more` runs last, so it can override any of
  // them.
  auto end = [](const char* name, std::vector<std::pair<pc::Nanos, uint8_t>> keys, int code,
                std::vector<std::string> shown, std::vector<std::string> not_shown,
                const std::function<void(Ending&)>& more = {}) {
    Ending e;
    e.name = name;
    e.keys = std::move(keys);
    e.exit_code = code;
    e.shown = std::move(shown);
    e.not_shown = std::move(not_shown);
    if (more) more(e);
    return e;
  };
  // Captures by value, because the returned function outlives this call's arguments. The 511 used
  // below is one byte short of the card's 512-byte buffer, the first allocation, so nothing at all
  // fits before the failure.
  auto low_memory = [](uint32_t heap, Stage stage) {
    return [=](Ending& e) {
      e.heap_bytes = heap;
      e.failed_at = stage;
    };
  };
  auto stop_at = [](pc::Nanos at, bool hooks_left) {
    return [=](Ending& e) {
      e.host_stop_at = at;
      e.hooks_left = hooks_left;
    };
  };
  // Late enough for the error messages and the key presses they take to be over before Esc ends
  // the show.
  const pc::Nanos late = 30 * kSecond;

  const std::vector<Ending> endings = {
      end("Esc at the sound question", Keys({kEsc}), 0, {kPrompt}, {kCredit}),
      end("Esc at the port question", Keys({kS, kEsc}), 0, {"Puerto : 2?0h"}, {kCredit}),
      end("Esc at the IRQ question", Keys({kS, k2, kEsc}), 0, {"IRQ : ?"}, {kCredit}),
      end("no data file", SoundThenEsc(late), 0, {"Error en fichero de datos", kCredit}, {"OK..."},
          [](Ending& e) { e.no_file = true; }),
      end("a bad tag", SoundThenEsc(late), 0, {"Invalid mod file format tag: m.k.", kCredit}, {},
          [](Ending& e) {
            // The tag follows the 20-byte title, 31 records of 30 bytes, two single bytes and the
            // 128-byte order table: 20 + 930 + 2 + 128 = 1080.
            e.edit_file = [](std::vector<uint8_t>& f) { std::copy_n("m.k.", 4, f.begin() + 1080); };
          }),
      end("sample data that cannot fit", SoundThenEsc(late), 0,
          {"Error al leer los datos.", kCredit}, {},
          [](Ending& e) {
            e.edit_file = [](std::vector<uint8_t>& f) {
              // The high bytes of the length words of samples 1 and 2, whose records start at 20
              // and 50. With the low bytes below each word is 0x7FFF, counted in 16-bit units:
              // 65534 bytes a sample, 131068 for both, more than the whole 127957-byte file.
              f[20 + 22] = f[50 + 22] = 0x7F;
              f[20 + 23] = f[50 + 23] = 0xFF;
            };
          }),
      end("low memory for the pages", SoundThenEsc(late), 203, {kLowMemory, kReport203},
          {kCredit, "OK..."}, low_memory(heap.pages_short, Stage::kPages)),
      end("low memory for the DMA buffer", SoundThenEsc(late), 203,
          {kNoMusicMemory, kLowMemory, kReport203}, {kCredit, "OK..."},
          low_memory(511, Stage::kPages)),
      end("low memory for a sample", SoundThenEsc(late), 203, {"OK...", kLowMemory, kReport203},
          {kCredit}, low_memory(heap.sample_short, Stage::kSample)),
      end("low memory for a pattern block", SoundThenEsc(late), 203,
          {"OK...", kLowMemory, kReport203}, {kCredit},
          low_memory(heap.pattern_short, Stage::kPattern)),
      end("no card at all", SoundThenEsc(in_main_loop), 0, {kCredit}, {"OK..."},
          [](Ending& e) { e.card.reset(); }),
      end("no card at the chosen port", SoundThenEsc(in_main_loop, k4), 0, {kCredit}, {"OK..."}),
      end("a wrong IRQ", SoundThenEsc(in_main_loop, k2, k5), 0, {"OK...", kCredit}, {},
          [](Ending& e) { e.answered_irq = 5; }),
      end("IRQ 8, which the driver does not serve", SoundThenEsc(in_main_loop, k2, k8), 0,
          {kCredit}, {"OK..."}),
      end("IRQ 1 is the keyboard's: refused, the keyboard stays unmasked",
          SoundThenEsc(in_main_loop, k2, k1), 0, {kCredit}, {"OK..."},
          [](Ending& e) { e.answered_irq = 1; }),
      end("Esc during the title, with sound", SoundThenEsc(in_title), 0, {"OK...", kCredit}, {}),
      end("Esc in the main loop, with sound", SoundThenEsc(in_main_loop), 0, {"OK...", kCredit},
          {}),
      end("Esc in the main loop, silent", {{100 * kMs, kN}, {in_main_loop, kEsc}}, 0, {kCredit},
          {"OK..."}),
      end("a stop from outside at the prompt", {}, 0, {kPrompt}, {kCredit},
          stop_at(2 * kSecond, false)),
      end("a stop from outside during the title", SoundThenEsc(60 * kSecond), 0, {"OK..."},
          {kCredit}, stop_at(in_title, true)),
      end("a stop from outside in the main loop", SoundThenEsc(60 * kSecond), 0, {"OK..."},
          {kCredit}, stop_at(in_main_loop, true)),
  };

  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    karvonia_test::TestMachine m;
    m.config.heap_bytes = e.heap_bytes;
    m.config.sound_blaster = e.card;
    // Twice the latest Esc in the table, at 60 seconds, so a run that hangs is still cut off.
    m.max_time = 2 * 60 * kSecond;
    if (!e.no_file) {
      // A fresh copy each time, so one case's edit cannot reach the next.
      std::vector<uint8_t> file = ours;
      if (e.edit_file) e.edit_file(file);
      m.WriteDosFile("karvonia.dat", file);
    }
    for (const auto& [at, code] : e.keys) m.ScheduleKeyPress(at, code);
    pc::Machine& machine = m.machine();
    if (e.host_stop_at > 0) {
      // Polled every 10 ms of the machine's time. The check for an earlier request keeps it from
      // asking again while the program is still winding down. The references stay valid because
      // the machine and the row both outlive the run.
      machine.AddPeriodicHostTask(10 * kMs, [&machine, &e] {
        if (machine.Now() >= e.host_stop_at && machine.StopRequested() == pc::StopReason::kNone)
          machine.RequestStop(pc::StopReason::kHostQuit, 0);
      });
    }
    const HardwareState before = robust::ReadHardwareState(machine, e.answered_irq);
    const int code = m.Run(ProgramMain);
    const HardwareState after = robust::ReadHardwareState(machine, e.answered_irq);

    EXPECT_EQ(code, e.exit_code);
    const std::vector<std::string> rows = m.AllTextRows();
    auto shown = [&rows](const std::string& wanted) {
      for (const auto& row : rows) {
        if (row.find(wanted) != std::string::npos) return true;
      }
      return false;
    };
    for (const auto& wanted : e.shown) EXPECT_TRUE(shown(wanted)) << "missing: " << wanted;
    for (const auto& unwanted : e.not_shown) EXPECT_FALSE(shown(unwanted)) << "shown: " << unwanted;

    // Everything must match the start, except that a stop from outside leaves vectors 9 and 1Ch
    // hooked. Those two are first proved changed, then excused; the timer and card vectors, the
    // mask and the divisor must be restored even then.
    HardwareState expected = before;
    if (e.hooks_left) {
      EXPECT_NE(after.keyboard_vector, before.keyboard_vector);
      EXPECT_NE(after.tick_vector, before.tick_vector);
      expected.keyboard_vector = after.keyboard_vector;
      expected.tick_vector = after.tick_vector;
    }
    EXPECT_EQ(after, expected) << "before: " << robust::Describe(before)
                               << "\nafter:  " << robust::Describe(after);
    // Absolute values, since the comparison above would also pass if the state were equally wrong
    // before and after. 65536 is the timer's full count, the PC's usual 18.2 Hz tick.
    EXPECT_EQ(after.pit_divisor, 65536u);
    EXPECT_FALSE(after.dsp_playing);
    EXPECT_FALSE(after.speaker_on);

    // A failed allocation came where the case meant it to (the program's state stays readable
    // after the run).
    switch (e.failed_at) {
      case Stage::kPages:
        // No sample count yet: the failure came before the module was read.
        EXPECT_EQ(SampleCount, 0);
        break;
      case Stage::kSample:
        // The module's header was read, but no sample has a length, so the very first sample
        // allocation was the one that failed.
        EXPECT_EQ(SampleCount, 31);
        for (int s = 1; s <= 32; ++s) EXPECT_EQ(SampleLength[s], 0) << "sample " << s;
        break;
      case Stage::kPattern:
        // At least one of the first two samples was loaded and the patterns were counted, yet the
        // first block is still null: the failure fell between the samples and the first pattern
        // block.
        EXPECT_NE(SampleLength[1] + SampleLength[2], 0);
        EXPECT_EQ(PatternBlocks[0], nullptr);
        EXPECT_GT(PatternCount, 0);
        break;
      case Stage::kNone:
        break;
    }
  }
}

}  // namespace
