// The machine as strict as the real PC: small drivers that do one thing wrong, each caught,
// and the same drivers done right, which pass without a word.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/pic.h"
#include "platform/platform.h"
#include "support/test_machine.h"

namespace {

using karvonia_test::TestMachine;
using namespace platform;

constexpr uint16_t kBase = 0x220;
constexpr FarPtr kBuffer{0x3000, 0x0000};  // physical 30000h: 512 bytes inside one page

// A run with every violation collected, as --strict shows them.
struct StrictRun {
  explicit StrictRun(uint64_t seed = 0, int irq = 7) {
    m.config.strict = true;
    m.config.seed = seed;
    m.config.sound_blaster = pc::SoundBlasterConfig{kBase, irq};
    m.RecordAudio();
    m.RecordTrace();
  }
  int Run(const std::function<void()>& driver) {
    m.machine().SetViolationCallback(
        [this](pc::Nanos, std::string_view what) { violations.emplace_back(what); });
    return m.Run(driver);
  }
  std::vector<std::string> StrictTraceLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : m.Trace()) {
      if (line.find(" strict ") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  TestMachine m;
  std::vector<std::string> violations;
};

// --- The driver's pieces, done right -------------------------------------------------------

bool ResetDsp(pc::Nanos pulse = pc::kMillisecond) {
  OutPort(kBase + 6, 1);
  if (pulse >= pc::kMillisecond) Delay(static_cast<uint16_t>(pulse / pc::kMillisecond));
  OutPort(kBase + 6, 0);
  Delay(1);
  if ((InPort(kBase + 0x0E) & 0x80) == 0) return false;
  return InPort(kBase + 0x0A) == 0xAA;
}

void WriteDsp(uint8_t value) {
  while (InPort(kBase + 0x0C) & 0x80) {
  }
  OutPort(kBase + 0x0C, value);
}

uint8_t Pattern(int k) { return static_cast<uint8_t>(k * 7 + 3); }

void FillBuffer() {
  uint8_t* bytes = HostPointer(kBuffer);
  for (int k = 0; k < 512; ++k) bytes[k] = Pattern(k);
}

// Channel 1: 512 bytes from kBuffer in `mode`.
void ProgramDma(uint8_t mode, bool clear_flip_flop = true) {
  const uint32_t physical = PhysicalAddress(kBuffer);
  OutPort(0x0A, 0x05);
  if (clear_flip_flop) OutPort(0x0C, 0x00);
  OutPort(0x0B, mode);
  OutPort(0x02, static_cast<uint8_t>(physical & 0xFF));
  OutPort(0x02, static_cast<uint8_t>((physical >> 8) & 0xFF));
  OutPort(0x83, static_cast<uint8_t>(physical >> 16));
  OutPort(0x03, 0xFF);
  OutPort(0x03, 0x01);
  OutPort(0x0A, 0x01);
}

// 22222 Hz auto-initialised output in blocks of 256 bytes, speaker on.
void StartOutput() {
  WriteDsp(0xD1);
  WriteDsp(0x40);
  WriteDsp(211);
  WriteDsp(0x48);
  WriteDsp(0xFF);
  WriteDsp(0x00);
  WriteDsp(0x1C);
}

void Play(pc::Nanos how_long) {
  const pc::Nanos until = pc::Machine::Current().Now() + how_long;
  while (pc::Machine::Current().Now() < until) Halt();
}

// The right way from reset to a second of sound, with the DMA mode given.
void GoodDriver(uint8_t mode) {
  ASSERT_TRUE(ResetDsp());
  FillBuffer();
  ProgramDma(mode);
  StartOutput();
  Play(100 * pc::kMillisecond);
  WriteDsp(0xD0);
}

bool PlayedTheBufferInOrder(const std::vector<uint8_t>& played) {
  if (played.size() < 1024) return false;
  for (size_t k = 0; k < played.size(); ++k) {
    if (played[k] != Pattern(static_cast<int>(k % 512))) return false;
  }
  return true;
}

TEST(StrictMachine, EachWrongDriverIsCaughtAndTheRightOnesPass) {
  const struct Case {
    const char* name;
    std::function<void(StrictRun&)> driver;
    const char* caught;  // the start of the one violation, or null for none
    std::function<void(StrictRun&)> check;
  } cases[] = {
      {"single mode, as the show does", [](StrictRun&) { GoodDriver(0x59); }, nullptr,
       [](StrictRun& r) { EXPECT_TRUE(PlayedTheBufferInOrder(r.m.Audio())); }},
      // The card drops its request at each byte's acknowledge: demand mode moves one at a time.
      {"demand mode", [](StrictRun&) { GoodDriver(0x19); }, nullptr,
       [](StrictRun& r) { EXPECT_TRUE(PlayedTheBufferInOrder(r.m.Audio())); }},
      {"block mode", [](StrictRun&) { GoodDriver(0x99); },
       "DMA channel 1 in block mode: 512 bytes moved at one request",
       [](StrictRun& r) {
         // Each request runs the whole buffer: the card is left with its last byte every time.
         const std::vector<uint8_t>& played = r.m.Audio();
         ASSERT_FALSE(played.empty());
         EXPECT_TRUE(std::all_of(played.begin(), played.end(),
                                 [](uint8_t b) { return b == Pattern(511); }));
       }},
      {"time constant written without waiting",
       [](StrictRun&) {
         ASSERT_TRUE(ResetDsp());
         OutPort(kBase + 0x0C, 0x40);
         OutPort(kBase + 0x0C, 0xD3);  // the DSP is still busy with 40h
       },
       "DSP byte 0xD3 written while busy",
       [](StrictRun& r) {
         EXPECT_EQ(r.m.machine().GetDsp()->BytesLostWhileBusy(), 1u);
         EXPECT_NE(r.m.machine().GetDsp()->TimeConstant(), 0xD3);
       }},
      {"reset pulse of one port access", [](StrictRun&) { EXPECT_FALSE(ResetDsp(0)); },
       "DSP reset pulse of 1000 ns not answered",
       [](StrictRun& r) { EXPECT_EQ(r.m.machine().GetDsp()->ResetsUnanswered(), 1u); }},
      {"reset pulse of 3 us",
       [](StrictRun&) {
         OutPort(kBase + 6, 1);
         InPort(kBase + 6);
         InPort(kBase + 6);
         OutPort(kBase + 6, 0);  // 3 us after the 1
         Delay(1);
         EXPECT_EQ(InPort(kBase + 0x0A), 0xAA);
       },
       nullptr, [](StrictRun&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StrictRun run;
    run.Run([&] { c.driver(run); });
    if (c.caught == nullptr) {
      EXPECT_TRUE(run.violations.empty()) << run.violations.front();
      EXPECT_TRUE(run.StrictTraceLines().empty());
    } else {
      ASSERT_EQ(run.violations.size(), 1u);
      EXPECT_EQ(run.violations[0].rfind(c.caught, 0), 0u) << run.violations[0];
      ASSERT_EQ(run.StrictTraceLines().size(), 1u);
      EXPECT_NE(run.StrictTraceLines()[0].find(c.caught), std::string::npos);
    }
    EXPECT_EQ(run.m.machine().Violations(), run.violations.size());
    c.check(run);
  }
}

// A driver that forgets to clear the flip-flop gets the address it meant on some runs and a
// byte-swapped one on others, following the run's seed; the same seed always gives the same.
TEST(StrictMachine, TheFlipFlopStartsAsTheSeedSaysAndForgettingToClearItIsCaught) {
  auto programmed_address = [](uint64_t seed, std::vector<std::string>* violations) {
    StrictRun run(seed);
    uint16_t address = 0;
    run.Run([&] {
      ProgramDma(0x59, /*clear_flip_flop=*/false);
      OutPort(0x0C, 0x00);
      address = static_cast<uint16_t>(InPort(0x02) | InPort(0x02) << 8);
    });
    *violations = run.violations;
    return address;
  };
  const uint16_t meant = PhysicalAddress(kBuffer) & 0xFFFF;
  const uint16_t swapped = static_cast<uint16_t>(meant >> 8 | (meant & 0xFF) << 8);
  bool saw_meant = false, saw_swapped = false;
  for (uint64_t seed = 0; seed < 16; ++seed) {
    SCOPED_TRACE(seed);
    std::vector<std::string> violations, again;
    const uint16_t address = programmed_address(seed, &violations);
    EXPECT_EQ(programmed_address(seed, &again), address);
    EXPECT_TRUE(address == meant || address == swapped) << std::hex << address;
    saw_meant |= address == meant;
    saw_swapped |= address == swapped;
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0],
              "DMA address or count accessed before the flip-flop was cleared (port 0Ch)");
  }
  EXPECT_TRUE(saw_meant);
  EXPECT_TRUE(saw_swapped);
}

TEST(StrictMachine, WithoutStrictNothingIsToldButTheDeviceStillLosesTheByte) {
  TestMachine m;
  m.RecordTrace();
  int told = 0;
  m.machine().SetViolationCallback([&](pc::Nanos, std::string_view) { ++told; });
  m.Run([] {
    ASSERT_TRUE(ResetDsp());
    OutPort(kBase + 0x0C, 0x40);
    OutPort(kBase + 0x0C, 0xD3);
  });
  EXPECT_EQ(told, 0);
  EXPECT_EQ(m.machine().Violations(), 1u);
  EXPECT_EQ(m.machine().GetDsp()->BytesLostWhileBusy(), 1u);
  for (const std::string& line : m.Trace()) EXPECT_EQ(line.find("strict"), std::string::npos);
}

// --- The second controller ------------------------------------------------------------------

int g_card_irqs = 0;
uint8_t g_second_eoi = 0;  // 0: the BIOS sends the second controller's EOI
// What a driver for the card does: acknowledge the DSP, EOI (to the second controller first
// when the handler sits on its vector), count.
void CardHandler() {
  InPort(kBase + 0x0E);
  if (g_second_eoi) OutPort(0xA0, 0x20);
  OutPort(0x20, 0x20);
  ++g_card_irqs;
}

// A card on IRQ 2 interrupts as IRQ 9 on the second controller: the BIOS's int 71h sends that
// controller's EOI and calls int 0Ah, where a driver written for IRQ 2 has its handler. IRQs
// 10-15 are the second controller's own, on vectors 72h-77h, masked until a driver opens them.
TEST(StrictMachine, CardInterruptsReachTheirVectorThroughTheSecondController) {
  const struct {
    int card_irq;
    int delivered_as;
    uint8_t vector;
  } cases[] = {{2, 9, 0x0A},   {9, 9, 0x0A},   {10, 10, 0x72}, {11, 11, 0x73},
               {12, 12, 0x74}, {13, 13, 0x75}, {14, 14, 0x76}, {15, 15, 0x77}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.card_irq);
    g_card_irqs = 0;
    g_second_eoi = c.vector >= 0x70;
    StrictRun run(0, c.card_irq);
    run.Run([&] {
      SetInterruptVector(c.vector, CodeAddress(&CardHandler));
      if (c.delivered_as >= 10) {
        OutPort(0xA1, static_cast<uint8_t>(InPort(0xA1) & ~(1u << (c.delivered_as - 8))));
      }
      GoodDriver(0x59);
    });
    EXPECT_TRUE(run.violations.empty());
    // 100 ms and more of 256-byte blocks at 22222 Hz: eight have played at least.
    EXPECT_GE(g_card_irqs, 8);
    EXPECT_EQ(run.m.machine().InterruptsDelivered(c.delivered_as),
              static_cast<uint64_t>(g_card_irqs));
    EXPECT_EQ(run.m.machine().InterruptsDelivered(2), 0u);  // line 2 only carries the cascade
    EXPECT_EQ(run.m.machine().GetPic().First().Isr(), 0);
    EXPECT_EQ(run.m.machine().GetPic().Second().Isr(), 0);
    char delivered[32];
    std::snprintf(delivered, sizeof delivered, "irq %d -> vector %02x", c.delivered_as,
                  pc::InterruptControllers::VectorOf(c.delivered_as));
    EXPECT_TRUE(std::any_of(run.m.Trace().begin(), run.m.Trace().end(), [&](const auto& line) {
      return line.find(delivered) != std::string::npos;
    })) << delivered;
  }
}

// Left masked, a line of the second controller reaches nobody, as on the AT.
TEST(StrictMachine, AMaskedSecondControllerLineReachesNobody) {
  g_card_irqs = 0;
  g_second_eoi = 1;
  StrictRun run(0, 11);
  run.Run([&] {
    SetInterruptVector(0x73, CodeAddress(&CardHandler));
    GoodDriver(0x59);
  });
  EXPECT_EQ(g_card_irqs, 0);
  EXPECT_EQ(run.m.machine().InterruptsDelivered(11), 0u);
  EXPECT_EQ(run.m.machine().SecondPicMask(), pc::Pic8259::kSecondPowerOnMask);
}

}  // namespace
