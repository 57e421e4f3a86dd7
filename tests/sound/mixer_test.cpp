// The four-voice mixer and the voice operations, checked on the bytes the card plays.
#include "sound/mixer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "card_harness.h"
#include "platform/platform.h"
#include "sound/sound_card.h"

namespace {

using sound_test::kMillisecond;
using sound_test::Rig;

// Plays short samples on a virtual PC and compares the card's bytes with values computed by hand
// or by a simple model. PlayMix starts the driver, registers the samples, lets the case start its
// voices, and returns what the card played after 512 bytes of silence. The table test compares
// those bytes with a formula in the output index, then looks at the voice table. The last test
// needs no card: it sets the voice tables directly, calls MixHalf and compares buffer and tables
// with MixOneByOne. The driver's state is global, so it is reset before use with Sound = {}.
struct TestSample {
  uint16_t number;
  std::vector<uint8_t> bytes;
  // A loop start of 0 means no loop, whatever the end is; the end is exclusive, so 600 and 800
  // repeat bytes 600 to 799.
  uint16_t loop_start = 0;
  uint16_t loop_end = 0;
};

// Bytes whose level after full volume (byte / 4) names the index: 1 + index mod 63.
std::vector<uint8_t> Ramp(size_t length) {
  // Levels run from 1 to 63 and never reach 0, so a playing voice can't be mistaken for silence. A
  // wrong loop jump shows too: byte 799 has level 44, byte 600 has 34, and byte 800 would have 45.
  std::vector<uint8_t> bytes(length);
  for (size_t k = 0; k < length; ++k) bytes[k] = static_cast<uint8_t>(4 * (1 + k % 63));
  return bytes;
}
uint8_t RampLevel(size_t index) { return static_cast<uint8_t>(1 + index % 63); }

std::vector<uint8_t> Constant(size_t length, uint8_t value) {
  return std::vector<uint8_t>(length, value);
}

void Register(const TestSample& s) {
  // The sample has to lie in the virtual PC's memory, so this must run inside Rig::Run. The block
  // stays allocated, since the sample table refers to it while voices play. The length is kept in
  // 16 bits, so a sample may have at most 65535 bytes.
  const platform::FarPtr data = platform::Allocate(static_cast<uint32_t>(s.bytes.size()));
  std::memcpy(platform::HostPointer(data), s.bytes.data(), s.bytes.size());
  RegisterSample(s.number, static_cast<uint16_t>(s.bytes.size()), s.loop_start, s.loop_end, data);
}

// A step that no frequency gives exactly: half a byte per output byte.
void SetStep(uint16_t voice, uint16_t step) {
  // The card's interrupt mixes from the same table, so the step is changed with interrupts off.
  // Call this after StartVoice, which sets the step from its frequency and would overwrite it.
  platform::DisableInterrupts();
  VoiceStep[voice] = step;
  platform::EnableInterrupts();
}

// Brings the card up, registers the samples and runs `start` before the first block has played;
// after card interrupt n (1, 2, ...) runs `after_block(n)`. Returns the mixed output from its
// first byte (the card's byte 512): what `after_block(n)` does is heard from index 256 * n.
std::vector<uint8_t> PlayMix(const std::vector<TestSample>& samples,
                             const std::function<void()>& start, size_t count,
                             const std::function<void(uint64_t)>& after_block = nullptr) {
  Rig rig;
  // Answers the sound prompt: yes, port 220h, IRQ 7.
  rig.Type("s27");
  rig.Run([&] {
    // The driver's tables outlive a Rig, so without this a voice from the case before could still
    // be set.
    Sound = {};
    SoundStartup();
    ASSERT_TRUE(SoundOn);
    // With no interrupt raised yet, `start` acts before the first mix, and the first interrupt
    // counted below is number 1.
    ASSERT_EQ(rig.dsp().IrqsRaised(), 0u);
    for (const TestSample& s : samples) Register(s);
    start();
    uint64_t seen = 0;
    // The buffer's two silent halves of 256 bytes play first. Interrupt 1 comes at card byte 256
    // and fills the half heard from byte 512, which is index 0; a change made after it is first
    // mixed at interrupt 2 and heard from index 256.
    while (rig.dsp().BytesPlayed() < 512 + count) {
      platform::Halt();
      const uint64_t irqs = rig.dsp().IrqsRaised();
      // Halt also wakes for other interrupts, and more than one card interrupt may have passed by
      // then, so the callback is caught up once per number, in order.
      while (seen < irqs) {
        ++seen;
        if (after_block) after_block(seen);
      }
    }
  });
  EXPECT_GE(rig.Played().size(), 512 + count);
  for (size_t i = 0; i < 512 && i < rig.Played().size(); ++i) EXPECT_EQ(rig.Played()[i], 0) << i;
  // An ASSERT inside the lambda leaves only the lambda, so a failed start arrives here with too
  // few bytes. The empty result then fails the caller's size check before any index is used.
  if (rig.Played().size() < 512 + count) return {};
  return std::vector<uint8_t>(rig.Played().begin() + 512, rig.Played().begin() + 512 + count);
}

// Index of the first byte that differs from `expected(index)`, or -1.
long FirstMismatch(const std::vector<uint8_t>& out, size_t from, size_t to,
                   const std::function<uint8_t(size_t)>& expected) {
  // Stops at the end of a short output and would then return -1 as for a match, so callers check
  // the size first.
  for (size_t i = from; i < to && i < out.size(); ++i) {
    if (out[i] != expected(i)) return static_cast<long>(i);
  }
  return -1;
}

struct MixCase {
  const char* name;
  std::vector<TestSample> samples;
  std::function<void()> start;
  size_t count;
  // Gives the final byte, after volume and shift: a lone voice on 128 at volume 16 gives 128 * 16
  // / 64 = 32.
  std::function<uint8_t(size_t)> expected;  // output byte at each index
  std::function<void(uint64_t)> after_block = nullptr;
  std::function<void()> then = nullptr;  // checks of the voice table afterwards
};

TEST(Mixer, PlaysWhatTheTablesSay) {
  const std::vector<MixCase> cases = {
      {"no voice", {}, [] {}, 1024, [](size_t) -> uint8_t { return 0; }},
      {"one voice on 128 at full volume",
       {{1, Constant(100, 128)}},
       [] { StartVoice(1, 1, 16, 0); },
       1024,
       [](size_t) -> uint8_t { return 32; }},
      {"four voices on 128",
       {{1, Constant(100, 128)}},
       [] {
         // Four voices at full volume use the whole range without clipping: 4 * 255 * 16 = 16320,
         // and 16320 / 64 = 255, as the next case shows.
         for (uint16_t v = 1; v <= 4; ++v) StartVoice(v, 1, 16, 0);
       },
       1024,
       [](size_t) -> uint8_t { return 128; }},
      {"four voices on 255",
       {{1, Constant(100, 255)}, {2, Constant(100, 255)}},
       [] {
         StartVoice(1, 1, 16, 0);
         StartVoice(2, 2, 16, 0);
         StartVoice(3, 1, 16, 0);
         StartVoice(4, 2, 16, 0);
       },
       1024,
       [](size_t) -> uint8_t { return 255; }},
      {"frequency 0 repeats byte 0",
       {{1, {200, 8, 8, 8}}},
       [] { StartVoice(1, 1, 16, 0); },
       2048,
       [](size_t) -> uint8_t { return 50; },
       nullptr,
       [] {
         // With step 0 the position never moves, so a sample of four bytes never ends and the
         // voice stays active.
         EXPECT_EQ(VoiceStep[1], 0);
         EXPECT_EQ(VoicePos[1], 0);
         EXPECT_TRUE(VoiceActive[1]);
       }},
      {"volume 0 runs on silently",
       {{1, Constant(1000, 255)}},
       [] { StartVoice(1, 1, 0, 11111); },
       512,
       [](size_t) -> uint8_t { return 0; },
       nullptr,
       [] {
         // Silence must not stop the clock of a voice: at about half a byte per output byte, 512
         // output bytes take it to around byte 255.
         EXPECT_TRUE(VoiceActive[1]);
         EXPECT_GT(VoicePos[1], 200);
       }},
      {"frequency 22222 advances on all but one byte in 65536",
       {{1, Ramp(3000)}},
       [] { StartVoice(1, 1, 16, 22222); },
       2048,
       [](size_t i) { return RampLevel(i == 0 ? 0 : i - 1); },
       nullptr,
       [] { EXPECT_EQ(VoiceStep[1], 65535); }},
      {"1000 bytes at step 32768 end after 2000 output bytes",
       {{1, Ramp(1000)}},
       [] {
         StartVoice(1, 1, 16, 11111);
         SetStep(1, 32768);
       },
       2560,
       [](size_t i) -> uint8_t { return i < 2000 ? RampLevel(i / 2) : 0; },
       nullptr,
       [] {
         // The sample ends inside a block, at index 2000 = 7 * 256 + 208, so the rest of that
         // block must be silent too. The position stays at the length, 1000.
         EXPECT_FALSE(VoiceActive[1]);
         EXPECT_EQ(VoicePos[1], 1000);
       }},
      {"loop 600 to 800 after one whole pass",
       {{1, Ramp(1000), 600, 800}},
       [] {
         StartVoice(1, 1, 16, 11111);
         SetStep(1, 32768);
       },
       4096,
       [](size_t i) -> uint8_t {
         // The first pass ignores the loop end and runs to byte 999. Index 2000 then plays byte
         // 600, index 2399 byte 799, and index 2400 byte 600 again.
         return RampLevel(i < 2000 ? i / 2 : 600 + ((i - 2000) / 2) % 200);
       },
       nullptr,
       [] {
         EXPECT_TRUE(VoiceActive[1]);
         EXPECT_TRUE(VoiceLooping[1]);
       }},
      {"loop start 0 plays once whatever the loop end",
       {{1, Ramp(1000), 0, 500}},
       [] {
         StartVoice(1, 1, 16, 11111);
         SetStep(1, 32768);
       },
       2560,
       [](size_t i) -> uint8_t { return i < 2000 ? RampLevel(i / 2) : 0; }},
      {"loop end beyond the length acts as the length",
       {{1, Ramp(1000), 600, 5000}},
       [] {
         StartVoice(1, 1, 16, 11111);
         SetStep(1, 32768);
       },
       3584,
       [](size_t i) -> uint8_t {
         // The loop covers bytes 600 to 999, so it is 400 bytes long, not 4400.
         return RampLevel(i < 2000 ? i / 2 : 600 + ((i - 2000) / 2) % 400);
       }},
      {"loop end at the loop start repeats that byte",
       {{1, Ramp(1000), 600, 600}},
       [] {
         StartVoice(1, 1, 16, 11111);
         SetStep(1, 32768);
       },
       3072,
       [](size_t i) -> uint8_t { return RampLevel(i < 2000 ? i / 2 : 600); }},
      {"loop start beyond the length falls silent at the end",
       {{1, Ramp(1000), 1000, 1200}},
       [] {
         StartVoice(1, 1, 16, 11111);
         SetStep(1, 32768);
       },
       2560,
       [](size_t i) -> uint8_t { return i < 2000 ? RampLevel(i / 2) : 0; },
       nullptr,
       [] { EXPECT_FALSE(VoiceActive[1]); }},
      {"restart while looping begins a first pass at byte 0",
       {{1, Ramp(1000), 600, 800}},
       [] {
         StartVoice(1, 1, 16, 11111);
         SetStep(1, 32768);
       },
       4096,
       [](size_t i) -> uint8_t {
         // 2304 is 9 * 256, where the restart after interrupt 9 is first heard. The voice is then
         // in its loop, at byte 751 on index 2303, so a restart that kept its position or its
         // looping flag would show.
         if (i < 2304) return RampLevel(i < 2000 ? i / 2 : 600 + ((i - 2000) / 2) % 200);
         return RampLevel((i - 2304) / 2);
       },
       [](uint64_t block) {
         if (block != 9) return;
         EXPECT_TRUE(VoiceLooping[1]);
         StartVoice(1, 1, 16, 11111);
         EXPECT_FALSE(VoiceLooping[1]);
         SetStep(1, 32768);
       }},
      {"pitch on a silent voice leaves it silent",
       {{1, Constant(1000, 255)}},
       [] { SetVoicePitch(2, 8287); },
       1024,
       [](size_t) -> uint8_t { return 0; },
       nullptr,
       [] {
         EXPECT_EQ(VoiceStep[2], 24439);
         EXPECT_FALSE(VoiceActive[2]);
       }},
      {"pitch on a playing voice keeps its position",
       {{1, Ramp(3000)}},
       [] {
         StartVoice(1, 1, 16, 11111);
         SetStep(1, 32768);
       },
       1024,
       [](size_t i) -> uint8_t { return RampLevel(i < 512 ? i / 2 : 256 + (i - 512) / 4); },
       [](uint64_t block) {
         if (block == 2) SetStep(1, 16384);
       }},
      {"volume above 16 is ignored, 0 silences without stopping",
       {{1, Constant(3000, 128)}},
       [] { StartVoice(1, 1, 8, 8287); },
       1024,
       [](size_t i) -> uint8_t { return i < 512 ? 16 : 0; },
       [](uint64_t block) {
         if (block == 1) {
           // SetVoiceVolume drops a value above 16, whereas StartVoice lowers it to 16. Had 17
           // been lowered here, the level from index 256 would be 32 instead of 16.
           SetVoiceVolume(1, 17);
           SetVoiceVolume(1, 64);
         }
         if (block == 2) SetVoiceVolume(1, 0);
       },
       [] {
         EXPECT_TRUE(VoiceActive[1]);
         EXPECT_EQ(VoiceVolume[1], 0);
       }},
      {"a sample above 32 gives a silent voice",
       {{1, Constant(3000, 128)}},
       [] {
         StartVoice(1, 1, 16, 8287);
         StartVoice(2, 1, 16, 8287);
       },
       1024,
       [](size_t i) -> uint8_t { return i < 256 ? 64 : 32; },
       [](uint64_t block) {
         // Voice 2 was playing sample 1, so the bad number must also end the old sound: the output
         // falls from 64 to 32.
         if (block == 1) StartVoice(2, 33, 16, 8287);
         if (block == 2) StartVoice(3, 255, 16, 8287);
       },
       [] {
         EXPECT_FALSE(VoiceActive[2]);
         EXPECT_FALSE(VoiceActive[3]);
       }},
      {"an unregistered sample falls silent",
       {},
       [] { StartVoice(1, 32, 16, 8287); },
       512,
       [](size_t) -> uint8_t { return 0; },
       nullptr,
       [] { EXPECT_FALSE(VoiceActive[1]); }},
  };
  for (const MixCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> out = PlayMix(c.samples, c.start, c.count, c.after_block);
    ASSERT_EQ(out.size(), c.count);
    const long at = FirstMismatch(out, 0, c.count, c.expected);
    // The message is built only when the check fails, so out[at] is not evaluated with -1.
    EXPECT_EQ(at, -1) << "byte " << at << " is " << int(out[at]) << ", expected "
                      << int(c.expected(at));
    // The rig is gone by now, but the voice tables are globals and still hold what the run left.
    if (c.then) c.then();
  }
}

TEST(Mixer, StartVoiceClampsTheVolume) {
  struct VolumeCase {
    uint16_t volume;
    uint16_t kept;
    uint8_t level;  // on a byte of 128
  };
  for (const VolumeCase c :
       {VolumeCase{0, 0, 0}, VolumeCase{1, 1, 2}, VolumeCase{8, 8, 16}, VolumeCase{16, 16, 32},
        VolumeCase{17, 16, 32}, VolumeCase{64, 16, 32}, VolumeCase{65535, 16, 32}}) {
    SCOPED_TRACE(c.volume);
    // Frequency 0 holds the voice on byte 0, so the level is 128 * kept / 64, twice the kept
    // volume: 17 is kept as 16 and gives 32.
    const std::vector<uint8_t> out = PlayMix(
        {{1, Constant(100, 128)}}, [&] { StartVoice(1, 1, c.volume, 0); }, 256);
    ASSERT_EQ(out.size(), 256u);
    EXPECT_EQ(out[0], c.level);
    EXPECT_EQ(out[255], c.level);
    EXPECT_EQ(VoiceVolume[1], c.kept);
  }
}

TEST(Mixer, StepFromFrequency) {
  struct StepCase {
    uint16_t frequency;
    uint16_t step;
  };
  const std::vector<StepCase> cases = {
      {0, 0},         {1, 2},         {8287, 24439},  {11111, 32767}, {16574, 48879},
      {22222, 65535}, {22223, 65535}, {32768, 65535}, {65535, 65535},
  };
  Rig rig;
  rig.Run([&] {
    Sound = {};
    for (const StepCase& c : cases) {
      SCOPED_TRACE(c.frequency);
      StartVoice(1, 1, 16, c.frequency);
      EXPECT_EQ(VoiceStep[1], c.step);
      SetVoicePitch(2, c.frequency);
      EXPECT_EQ(VoiceStep[2], c.step);
    }
  });
}

// Voice operations end with interrupts enabled, whatever they were at the call; voice numbers
// outside 1..4 and sample numbers outside 1..32 change nothing.
TEST(Mixer, OperationsOutsideTheTablesChangeNothing) {
  Rig rig;
  rig.Run([&] {
    Sound = {};
    // Interrupts are turned off again before each call, because the call before has turned them on
    // and the check would otherwise prove nothing.
    platform::DisableInterrupts();
    StartVoice(1, 1, 16, 8287);
    EXPECT_TRUE(platform::InterruptsEnabled());
    platform::DisableInterrupts();
    SetVoicePitch(1, 100);
    EXPECT_TRUE(platform::InterruptsEnabled());
    platform::DisableInterrupts();
    SetVoiceVolume(1, 3);
    EXPECT_TRUE(platform::InterruptsEnabled());

    auto snapshot = [] {
      std::vector<uint8_t> bytes;
      auto add = [&](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
      };
      // Whole tables are compared as raw bytes, so a stray write to index 0 or to another voice is
      // seen as well.
      add(VoiceVolume, sizeof VoiceVolume);
      add(SampleData, sizeof SampleData);
      add(SampleLength, sizeof SampleLength);
      add(SampleLoopStart, sizeof SampleLoopStart);
      add(SampleLoopEnd, sizeof SampleLoopEnd);
      add(VoiceSample, sizeof VoiceSample);
      add(VoicePos, sizeof VoicePos);
      add(VoiceStep, sizeof VoiceStep);
      add(VoiceFrac, sizeof VoiceFrac);
      add(VoiceLooping, sizeof VoiceLooping);
      add(VoiceActive, sizeof VoiceActive);
      return bytes;
    };
    // Taken after the calls above, so voice 1 holds real values that a wrong write could disturb.
    const std::vector<uint8_t> before = snapshot();
    for (uint16_t voice : {0, 5, 255, 65535}) {
      platform::DisableInterrupts();
      StartVoice(voice, 1, 16, 8287);
      EXPECT_TRUE(platform::InterruptsEnabled());
      platform::DisableInterrupts();
      SetVoicePitch(voice, 8287);
      EXPECT_TRUE(platform::InterruptsEnabled());
      platform::DisableInterrupts();
      SetVoiceVolume(voice, 8);
      EXPECT_TRUE(platform::InterruptsEnabled());
    }
    for (uint16_t number : {0, 33, 255}) RegisterSample(number, 100, 0, 0, {0x1000, 0});
    EXPECT_EQ(snapshot(), before);
  });
}

// One voice over one half, byte by byte: the definition MixHalf's runs are checked against.
struct ModelVoice {
  // The position is `pos` plus `frac` / 65536, and a carry out of `frac` moves `pos` on. With
  // `frac` 65000 and `step` 1000 the sum is 66000, which leaves 464 and advances one byte.
  uint16_t pos, frac, step, volume;
  bool looping, active;
};
void MixOneByOne(ModelVoice& v, const std::vector<uint8_t>& data, uint16_t loop_start,
                 uint16_t loop_end, uint16_t sum[256]) {
  const auto length = static_cast<uint16_t>(data.size());
  for (int i = 0; i < 256; ++i) {
    // Catches a voice that begins at or past the end, and one sent there by a loop start beyond
    // the length. The caller must skip inactive voices, as `active` is not read here.
    if (v.pos >= length) {
      v.active = false;
      return;
    }
    sum[i] = static_cast<uint16_t>(sum[i] + data[v.pos] * v.volume);
    const uint32_t next = uint32_t{v.frac} + v.step;
    v.frac = static_cast<uint16_t>(next);
    if (next > 0xFFFF) {
      ++v.pos;
      // Only a looping voice heeds the loop end. With the points reversed, say 600 and 300, any
      // advance passes the end and returns to 600.
      if (v.looping && v.pos >= loop_end) v.pos = loop_start;
      if (v.pos >= length) {
        if (loop_start == 0) {
          v.active = false;
          return;
        }
        // A loop start at or past the length is found by the check at the top on the next byte. If
        // this was the half's last byte, the voice stays active until the next half.
        v.pos = loop_start;
        v.looping = true;
      }
    }
  }
}

// Random voices over many halves, with the sample ends and loop points where runs end: short
// samples, loops at the very end, loop points past the end or reversed, steps of 0, 1 and
// 65535, positions and fractions just before a carry.
TEST(Mixer, HalvesGiveTheBytesOfMixingByteByByte) {
  Rig rig;
  rig.Run([&] {
    Sound = {};
    // The fixed seed gives the same trials on each run, so a trial number in a failure can be
    // reproduced.
    std::mt19937 random(37);
    // No card is started here, so the test supplies the two halves of 256 bytes that MixHalf
    // writes to.
    DmaBuffer = platform::Allocate(512);
    const uint16_t lengths[] = {1, 2, 3, 17, 255, 256, 257, 4000, 65535};
    const uint16_t steps[] = {0, 1, 255, 4096, 32768, 40000, 65535};
    for (int trial = 0; trial < 300; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      std::vector<uint8_t> bytes[VoiceCount + 1];
      uint16_t loop_start[VoiceCount + 1] = {};
      uint16_t loop_end[VoiceCount + 1] = {};
      ModelVoice model[VoiceCount + 1] = {};
      for (uint16_t v = 1; v <= VoiceCount; ++v) {
        const uint16_t length = lengths[random() % std::size(lengths)];
        bytes[v].resize(length);
        for (uint8_t& b : bytes[v]) b = static_cast<uint8_t>(random());
        // Gives a value 0 to 2 below `at`, but not below 0, to land on or just before an edge.
        const auto near = [&](uint16_t at) {
          return static_cast<uint16_t>(std::max(0, at - static_cast<int>(random() % 3)));
        };
        switch (random() % 5) {
          case 0:
            break;  // no loop
          case 1:
            loop_start[v] = static_cast<uint16_t>(random() % length);
            loop_end[v] = length;
            break;
          case 2:
            loop_start[v] = near(length);
            loop_end[v] = near(length);
            break;
          case 3:  // past the end or before the start
            loop_start[v] = static_cast<uint16_t>(random());
            loop_end[v] = static_cast<uint16_t>(random());
            break;
          default:
            loop_start[v] = static_cast<uint16_t>(random() % length);
            loop_end[v] = static_cast<uint16_t>(loop_start[v] + 1 + random() % 8);
            break;
        }
        const platform::FarPtr data = platform::Allocate(length);
        std::memcpy(platform::HostPointer(data), bytes[v].data(), length);
        RegisterSample(v, length, loop_start[v], loop_end[v], data);
        // The position may be as far as one past the length, and one fraction in four is 65532 to
        // 65535, so that most steps carry at once. Braces evaluate from left to right, which keeps
        // the random draws in a fixed order.
        model[v] = {near(static_cast<uint16_t>(random() % (length + 2))),
                    static_cast<uint16_t>(random() % 4 == 0 ? 65535 - random() % 4 : random()),
                    steps[random() % std::size(steps)],
                    static_cast<uint16_t>(random() % (FullVolume + 1)),
                    random() % 2 == 0,
                    random() % 8 != 0};
        // The tables are set directly because StartVoice begins a first pass at byte 0 and
        // couldn't produce these states.
        VoiceSample[v] = v;
        VoicePos[v] = model[v].pos;
        VoiceFrac[v] = model[v].frac;
        VoiceStep[v] = model[v].step;
        VoiceVolume[v] = model[v].volume;
        VoiceLooping[v] = model[v].looping;
        VoiceActive[v] = model[v].active;
      }
      for (int half = 0; half < 6; ++half) {
        uint16_t sum[256] = {};
        for (uint16_t v = 1; v <= VoiceCount; ++v) {
          if (model[v].active) MixOneByOne(model[v], bytes[v], loop_start[v], loop_end[v], sum);
        }
        // UpperHalf picks the half that MixHalf fills, and is read again after the call to find
        // the same half.
        UpperHalf = half % 2 == 1;
        MixHalf();
        const uint8_t* out = platform::HostPointer(DmaBuffer) + (UpperHalf ? 256 : 0);
        // The shift comes after the voices are added: two shares of 40 give 80 >> 6 = 1, while
        // shifting each first would give 0.
        for (int i = 0; i < 256; ++i)
          ASSERT_EQ(out[i], sum[i] >> 6) << "half " << half << " byte " << i;
        for (uint16_t v = 1; v <= VoiceCount; ++v) {
          // State is compared after each half, since an error in position or fraction may not be
          // heard until a later one.
          ASSERT_EQ(VoicePos[v], model[v].pos) << "voice " << v;
          ASSERT_EQ(VoiceFrac[v], model[v].frac) << "voice " << v;
          ASSERT_EQ(VoiceLooping[v], model[v].looping) << "voice " << v;
          ASSERT_EQ(VoiceActive[v], model[v].active) << "voice " << v;
        }
      }
      for (uint16_t v = 1; v <= VoiceCount; ++v) {
        // The sample table holds the only record of these blocks once the trial ends, so they are
        // released before the next trial registers over them; 300 trials would otherwise use up
        // the heap.
        platform::Release(SampleData[v], SampleLength[v]);
      }
    }
  });
}

}  // namespace
