// The sound prompt, the card's bring-up and its teardown, on the virtual PC.
#include "sound/sound_card.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "card_harness.h"
#include "platform/platform.h"
#include "sound/mixer.h"

namespace {

using sound_test::kEscKey;
using sound_test::kMillisecond;
using sound_test::Rig;

void ResetDriver() { Sound = {}; }

struct PromptCase {
  const char* name;
  const char* keys;
  bool wanted;  // SoundOn after the questions
  uint16_t port_digit;
  uint16_t irq;
  std::vector<std::string> rows;  // rows 1..4
  uint8_t cursor_row;
};

TEST(SoundPrompt, AcceptsOnlyItsKeysAndEchoesThem) {
  const std::vector<PromptCase> cases = {
      {"yes",
       "s27",
       true,
       2,
       7,
       {"Sonido por SoundBlaster (s/n): s", "      Puerto : 220h", "         IRQ : 7", ""},
       4},
      {"capital yes",
       "S05",
       true,
       0,
       5,
       {"Sonido por SoundBlaster (s/n): S", "      Puerto : 200h", "         IRQ : 5", ""},
       4},
      {"first question ignores others",
       "x\r1qs91",
       true,
       9,
       1,
       {"Sonido por SoundBlaster (s/n): s", "      Puerto : 290h", "         IRQ : 1", ""},
       4},
      {"port question ignores others",
       "sx\rsn34",
       true,
       3,
       4,
       {"Sonido por SoundBlaster (s/n): s", "      Puerto : 230h", "         IRQ : 4", ""},
       4},
      {"irq question ignores 0 and others",
       "s1x\r0s9",
       true,
       1,
       9,
       {"Sonido por SoundBlaster (s/n): s", "      Puerto : 210h", "         IRQ : 9", ""},
       4},
      {"no", "n", false, 0, 0, {"Sonido por SoundBlaster (s/n): n", "", "", ""}, 2},
      {"capital no after ignored keys",
       "x0N",
       false,
       0,
       0,
       {"Sonido por SoundBlaster (s/n): N", "", "", ""},
       2},
  };
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Type(c.keys);
    uint8_t cursor_row = 0;
    const int code = rig.Run([&] {
      ResetDriver();
      platform::SetVideoMode(0x03);
      AskSoundSetup();
      cursor_row = platform::CursorRow();
      EXPECT_EQ(platform::CursorColumn(), 1);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(SoundOn, c.wanted);
    if (c.wanted) {
      EXPECT_EQ(PortDigit, c.port_digit);
      EXPECT_EQ(IrqNumber, c.irq);
    }
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(rig.Row(r), c.rows[r - 1]) << "row " << r;
    EXPECT_EQ(cursor_row, c.cursor_row);
  }
}

// Alt+N reads as 0 and then scan code 31h, the character "1": both halves are passed over.
TEST(SoundPrompt, AnExtendedKeyIsIgnoredWhole) {
  Rig rig;
  rig.Type("s2");
  rig.TypeWithAlt('n', 200 * kMillisecond);
  rig.Type("5", 300 * kMillisecond);
  rig.Run([&] {
    ResetDriver();
    platform::SetVideoMode(0x03);
    AskSoundSetup();
  });
  EXPECT_EQ(IrqNumber, 5);
  EXPECT_EQ(rig.Row(3), "         IRQ : 5");
}

TEST(SoundPrompt, EscAtAnyQuestionEndsWithExitZeroAndInstallsNothing) {
  struct EscCase {
    std::string keys;
    std::vector<std::string> rows;
  };
  const std::vector<EscCase> cases = {
      {std::string(1, kEscKey), {"Sonido por SoundBlaster (s/n):", "", ""}},
      {std::string("s") + kEscKey, {"Sonido por SoundBlaster (s/n): s", "      Puerto : 2?0h", ""}},
      {std::string("s2") + kEscKey,
       {"Sonido por SoundBlaster (s/n): s", "      Puerto : 220h", "         IRQ : ?"}},
  };
  for (const EscCase& c : cases) {
    SCOPED_TRACE(c.keys.size());
    Rig rig;
    rig.Type(c.keys + "27");  // keys after Esc must not be read
    bool returned = false;
    platform::FarPtr vector15_before{};
    const int code = rig.Run([&] {
      ResetDriver();
      vector15_before = platform::GetInterruptVector(15);
      SoundStartup();
      returned = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(returned);
    EXPECT_FALSE(SoundOn);
    for (int r = 1; r <= 3; ++r) EXPECT_EQ(rig.Row(r), c.rows[r - 1]) << "row " << r;
    EXPECT_EQ(rig.machine().InterruptVector(15), vector15_before);
    EXPECT_FALSE(rig.dsp().Playing());
    EXPECT_EQ(rig.dsp().BytesPlayed(), 0u);
  }
}

// A "n", or an IRQ on the second controller, leaves the card and the tables as they were: the
// only port traffic is the keyboard's interrupt (60h, 61h and its end of interrupt).
TEST(SoundStartup, NoAndIrqEightOrNineTouchNoPort) {
  for (const char* keys : {"n", "N", "s28", "s29"}) {
    SCOPED_TRACE(keys);
    Rig rig;
    rig.Type(keys);
    size_t trace_before = 0;
    const int code = rig.Run([&] {
      ResetDriver();
      VoiceActive[1] = true;  // stays: the tables are not cleared
      trace_before = rig.test.Trace().size();
      SoundStartup();
      EXPECT_FALSE(SoundOn);
      EXPECT_EQ(platform::CurrentExitProcedure(), nullptr);
    });
    EXPECT_EQ(code, 0);
    for (const std::string& access : rig.PortAccesses(trace_before)) {
      EXPECT_THAT(access, testing::AnyOf(
                              testing::StartsWith("in 0060"), testing::StartsWith("in 0061"),
                              testing::StartsWith("out 0061"), testing::StartsWith("out 0020 20")));
    }
    EXPECT_TRUE(VoiceActive[1]);
    EXPECT_EQ(rig.Row(4), "");
  }
}

TEST(SoundStartup, FindsTheCardOnlyAtTheTypedPort) {
  struct PortCase {
    uint16_t card_base;
    char digit;
    bool found;
  };
  std::vector<PortCase> cases;
  for (char d = '0'; d <= '9'; ++d) {
    cases.push_back({static_cast<uint16_t>(0x200 + 16 * (d - '0')), d, true});
  }
  cases.push_back({0x220, '3', false});
  cases.push_back({0x240, '2', false});
  for (const PortCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.card_base << " digit " << c.digit);
    Rig rig;
    rig.config.sound_blaster = pc::SoundBlasterConfig{c.card_base, 5};
    rig.Type(std::string("s") + c.digit + "5");
    rig.Run([&] {
      ResetDriver();
      SoundStartup();
    });
    EXPECT_EQ(SoundOn, c.found);
    EXPECT_EQ(rig.Row(4), "");  // never a message for a missing card
  }
}

TEST(SoundStartup, NoCardMeansSilenceWithoutAMessage) {
  Rig rig;
  rig.config.sound_blaster.reset();
  rig.Type("s27");
  platform::FarPtr before{};
  uint8_t mask_before = 0;
  rig.Run([&] {
    ResetDriver();
    before = platform::GetInterruptVector(15);
    mask_before = platform::InPort(0x21);
    SoundStartup();
    EXPECT_EQ(platform::CurrentExitProcedure(), nullptr);
  });
  EXPECT_FALSE(SoundOn);
  EXPECT_EQ(rig.Row(4), "");
  EXPECT_EQ(rig.machine().InterruptVector(15), before);
  EXPECT_EQ(rig.machine().PicMask(), mask_before);
}

TEST(SoundStartup, HooksTheVectorAndMaskBitOfTheIrq) {
  for (int irq = 2; irq <= 7; ++irq) {  // line 1 is the keyboard's
    SCOPED_TRACE(irq);
    Rig rig;
    rig.config.sound_blaster = pc::SoundBlasterConfig{0x220, irq};
    rig.Type(std::string("s2") + static_cast<char>('0' + irq));
    const auto vector = static_cast<uint8_t>(irq + 8);
    platform::FarPtr before{};
    uint8_t mask_before = 0;
    rig.Run([&] {
      ResetDriver();
      // Mask the line first, so that the unmask is seen.
      platform::OutPort(0x21, static_cast<uint8_t>(platform::InPort(0x21) | (1u << irq)));
      before = platform::GetInterruptVector(vector);
      mask_before = platform::InPort(0x21);
      SoundStartup();
      ASSERT_TRUE(SoundOn);
      EXPECT_EQ(platform::PhysicalAddress(platform::GetInterruptVector(vector)),
                platform::PhysicalAddress(platform::CodeAddress(SoundIrqHandler)));
      EXPECT_EQ(platform::InPort(0x21), mask_before & ~(1u << irq));
      EXPECT_EQ(platform::CurrentExitProcedure(), &SoundExitHook);
      // Let a few blocks play: the handler is reached.
      while (rig.dsp().IrqsRaised() < 3) platform::Halt();
    });
    // The bus's IRQ 2 arrives as IRQ 9 on the second controller, as on an AT.
    EXPECT_GE(rig.machine().InterruptsDelivered(irq == 2 ? 9 : irq), 2u);
    EXPECT_EQ(rig.machine().InterruptVector(vector), before);
    EXPECT_EQ(rig.machine().PicMask(), mask_before);
  }
}

TEST(SoundStartup, TooLittleMemoryForTheBufferShowsTheMessageAndWaitsForAKey) {
  Rig rig;
  rig.Type("s27x");  // the x answers the message
  pc::Nanos returned_at = 0;
  rig.Run([&] {
    ResetDriver();
    // The heap counts in paragraphs: 496 bytes is the most that is still too little.
    platform::Allocate(platform::LargestFreeBlock() - 496);
    ASSERT_EQ(platform::LargestFreeBlock(), 496u);
    SoundStartup();
    returned_at = rig.machine().Now();
  });
  EXPECT_FALSE(SoundOn);
  EXPECT_FALSE(SoundMemoryOk);
  EXPECT_EQ(rig.Row(4), "Insuficiente memoria para la musica.");
  EXPECT_GT(returned_at, 10 * kMillisecond + 3 * 40 * kMillisecond);  // after the fourth key
  EXPECT_FALSE(rig.dsp().Playing());
}

TEST(DmaBuffer, StaysInsideOnePhysicalPage) {
  struct FitCase {
    platform::FarPtr block;
    bool fits;
  };
  const std::vector<FitCase> cases = {
      {{0x0000, 0x0000}, true},  {{0x0FDF, 0x000E}, true},  {{0x0000, 0xFDFE}, true},
      {{0x0FDF, 0x000F}, false}, {{0x0000, 0xFDFF}, false}, {{0x0FE0, 0x0000}, false},
      {{0x1FDF, 0x000E}, true},  {{0x1FFF, 0x000F}, false}, {{0x2000, 0x0000}, true},
  };
  for (const FitCase& c : cases) {
    EXPECT_EQ(DmaBlockFits(c.block), c.fits)
        << std::hex << c.block.segment << ":" << c.block.offset;
  }
}

TEST(DmaBuffer, RefusedBlocksStayAllocatedAndTheNextOneIsTaken) {
  // The heap hands out paragraphs: a block at low word FDF0h fits, one at FE00h does not.
  struct AllocCase {
    uint32_t low_word;  // where the next heap block starts
    uint32_t expected_low_word;
  };
  for (const AllocCase c :
       {AllocCase{0xFDF0, 0xFDF0}, AllocCase{0xFE00, 0x0000}, AllocCase{0xFFF0, 0x01F0}}) {
    SCOPED_TRACE(c.low_word);
    Rig rig;
    rig.Run([&] {
      ResetDriver();
      // Find the heap's next block and fill up to the wanted address within its page.
      const platform::FarPtr probe = platform::Allocate(16);
      const uint32_t next = platform::PhysicalAddress(probe) + 16;
      uint32_t target = (next & ~0xFFFFu) + c.low_word;
      if (target < next) target += 0x10000;
      if (target > next) platform::Allocate(target - next);
      platform::FarPtr buffer{};
      const uint32_t free_before = platform::LargestFreeBlock();
      ASSERT_TRUE(AllocDmaBuffer(buffer));
      EXPECT_EQ(platform::PhysicalAddress(buffer) & 0xFFFF, c.expected_low_word);
      const uint32_t taken = free_before - platform::LargestFreeBlock();
      EXPECT_EQ(taken, c.low_word == c.expected_low_word ? 512u : 1024u);
    });
  }
}

// After a start with no voices the card plays silence, byte 0, 22222 bytes a second.
TEST(SoundStartup, WithoutVoicesTheCardPlaysZeroBytesAt22222PerSecond) {
  Rig rig;
  rig.Type("s27");
  pc::Nanos started = 0;
  pc::Nanos ended = 0;
  rig.Run([&] {
    ResetDriver();
    SoundStartup();
    ASSERT_TRUE(SoundOn);
    started = rig.machine().Now();
    while (rig.machine().Now() < started + 1000 * kMillisecond) platform::Halt();
    ended = rig.machine().Now();
  });
  EXPECT_EQ(rig.test.AudioRateHz(), 22222u);
  // One byte every 45 us from the start of output.
  EXPECT_NEAR(static_cast<double>(rig.Played().size()), (ended - started) / 45000.0, 2.0);
  EXPECT_GT(rig.Played().size(), 22222u);
  EXPECT_TRUE(
      std::all_of(rig.Played().begin(), rig.Played().end(), [](uint8_t b) { return b == 0; }));
  EXPECT_FALSE(rig.dsp().Playing());
  EXPECT_FALSE(rig.dsp().SpeakerOn());
}

// Every way the program can end after a start gives the IRQ line's mask bit and its vector back.
TEST(SoundExitHook, EveryEndingRestoresTheMaskBitAndTheVector) {
  enum class Ending { kExitZero, kFailedAllocation, kHostStop, kReturn };
  for (Ending ending :
       {Ending::kExitZero, Ending::kFailedAllocation, Ending::kHostStop, Ending::kReturn}) {
    SCOPED_TRACE(static_cast<int>(ending));
    Rig rig;
    rig.config.sound_blaster = pc::SoundBlasterConfig{0x220, 5};
    rig.Type("s25");
    platform::FarPtr before{};
    uint8_t mask_before = 0;
    const int code = rig.Run([&] {
      ResetDriver();
      before = platform::GetInterruptVector(13);
      mask_before = platform::InPort(0x21);
      SoundStartup();
      ASSERT_TRUE(SoundOn);
      while (rig.dsp().IrqsRaised() < 2) platform::Halt();
      switch (ending) {
        case Ending::kExitZero:
          platform::EndProgram(0);
        case Ending::kFailedAllocation:
          platform::Allocate(700 * 1024);
          break;
        case Ending::kHostStop:
          rig.machine().RequestStop(pc::StopReason::kHostQuit, 0);
          platform::Halt();
          break;
        case Ending::kReturn:
          break;
      }
    });
    EXPECT_EQ(code, ending == Ending::kFailedAllocation ? 203 : 0);
    EXPECT_EQ(rig.machine().InterruptVector(13), before);
    EXPECT_EQ(rig.machine().PicMask(), mask_before);
    EXPECT_FALSE(rig.dsp().Playing());
    EXPECT_FALSE(rig.dsp().SpeakerOn());
  }
}

// A wrong IRQ answer: the card plays, its interrupt reaches nobody, the buffer stays silent.
TEST(SoundStartup, WrongIrqPlaysTheSilentBufferOverAndOver) {
  Rig rig;
  rig.config.sound_blaster = pc::SoundBlasterConfig{0x220, 7};
  rig.Type("s25");
  rig.Run([&] {
    ResetDriver();
    SoundStartup();
    ASSERT_TRUE(SoundOn);
    StartVoice(1, 1, 16, 11111);  // nothing registered, and nothing mixed anyway
    const pc::Nanos until = rig.machine().Now() + 100 * kMillisecond;
    while (rig.machine().Now() < until) platform::Halt();
  });
  EXPECT_GT(rig.Played().size(), 2000u);
  EXPECT_TRUE(
      std::all_of(rig.Played().begin(), rig.Played().end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(rig.machine().InterruptsDelivered(5), 0u);
}

}  // namespace

// Whatever IRQ the prompt takes, both controllers' masks are as they were once the program has
// ended: a line that was open stays open (on an AT, line 2 carries the second controller and
// line 6 the floppy), a closed one is closed again.
TEST(SoundExitHook, LeavesEveryMaskBitAsItFoundIt) {
  for (int irq = 1; irq <= 9; ++irq) {
    for (bool masked_before : {false, true}) {
      if (irq == 1 && masked_before) continue;  // the prompt needs the keyboard's line
      SCOPED_TRACE(testing::Message() << "IRQ " << irq << (masked_before ? " masked" : " open"));
      Rig rig;
      rig.config.sound_blaster = pc::SoundBlasterConfig{0x220, irq};
      rig.Type(std::string("s2") + static_cast<char>('0' + irq));
      const int line = irq == 2 ? 9 : irq;  // where the bus's line arrives
      uint8_t first_before = 0, second_before = 0;
      const int code = rig.Run([&] {
        ResetDriver();
        if (irq < 8) {
          const uint8_t mask = platform::InPort(0x21);
          const auto bit = static_cast<uint8_t>(1u << irq);
          platform::OutPort(0x21, masked_before ? mask | bit : mask & ~bit);
        }
        first_before = platform::InPort(0x21);
        second_before = platform::InPort(0xA1);
        SoundStartup();
        EXPECT_EQ(SoundOn, irq >= 2 && irq <= 7);
        if (SoundOn) {
          while (rig.dsp().IrqsRaised() < 3) platform::Halt();
        }
        platform::EndProgram(0);
      });
      EXPECT_EQ(code, 0);
      EXPECT_EQ(rig.machine().PicMask(), first_before);
      EXPECT_EQ(rig.machine().SecondPicMask(), second_before);
      if (irq >= 2 && irq <= 7) {
        EXPECT_GE(rig.machine().InterruptsDelivered(line), 2u);
      }
    }
  }
}
