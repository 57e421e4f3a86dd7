// The song compiler: our tune builds into a module the show can play, the
// synthesiser is bit-exact, and faults in a song text are reported by line.
#include "song/song.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "played.h"
#include "song/synth.h"

namespace {

// A title of 20 bytes, 31 sample records of 30, the song length and one more byte at 950, 128
// order entries from 952 and the four letters at 1080 make 1084 bytes. The patterns start here.
constexpr size_t kHeader = 1084;
// The most bytes a built module may have, header included. The "too big" case below goes over it:
// 1084 + 1024 + 258 + 2 * 65534 = 133434.
constexpr size_t kModuleRoom = 109572;

// Numbers of two bytes are stored high byte first. Lengths and loop points read this way count
// words, so callers double them to get bytes.
uint32_t Word(const std::vector<uint8_t>& m, size_t at) { return (m[at] << 8) | m[at + 1]; }

struct CellBytes {
  int sample;
  uint32_t period, effect, param;
};
CellBytes CellAt(const std::vector<uint8_t>& m, int pattern, int row, int channel) {
  // A cell has 4 bytes, a row 16 and a pattern 64 rows, 1024 bytes. The sample number is split
  // over the high halves of bytes 0 and 2: 13 58 1C 10 holds sample 0x11 = 17, period 0x358 = 856,
  // effect C and parameter 0x10.
  const uint8_t* b = &m[kHeader + 1024 * size_t(pattern) + 16 * size_t(row) + 4 * size_t(channel)];
  return {(b[0] & 0xF0) | (b[2] >> 4), uint32_t((b[0] & 0x0F) << 8 | b[1]), uint32_t(b[2] & 0x0F),
          b[3]};
}

int PatternsIn(const std::vector<uint8_t>& m) {
  int n = 0;
  // Looks at all 128 entries, not just the song's length, because the sample data begins after the
  // highest pattern named anywhere. A result that is too small would make each sample offset
  // wrong.
  for (int i = 0; i < 128; ++i) n = std::max(n, m[952 + size_t(i)] + 1);
  return n;
}

std::string ReadSong() {
  // A file that cannot be opened gives an empty string here, not an error, so a wrong source
  // directory shows up only in the tests that build the text.
  std::ifstream in(std::string(KARVONIA_SOURCE_DIR) + "/assets/song.txt");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A small valid song: one looped sample, one pattern of 64 rows, one order
// entry. `row0` replaces the first row; `extra` goes on the line after the sample.
std::string SmallSong(const std::string& row0 = "C-2 01 ... | --- .. ... | --- .. ... | --- .. ...",
                      const std::string& extra = "") {
  std::string s =
      "title \"test\"\n"     // line 1
      "sample 1 \"tone\"\n"  // line 2
      "  wave square\n"      // line 3
      "  cycle 32\n"         // line 4
      "  length 256\n"       // line 5
      "  loop 64 64\n"       // line 6
      "end\n"                // line 7
      + extra + (extra.empty() ? "" : "\n") + "pattern 0\n" + row0 + "\n";
  for (int r = 1; r < 64; ++r) s += "--- .. ... | --- .. ... | --- .. ... | --- .. ...\n";
  s += "end\norder 0\n";
  return s;
}

TEST(SongTune, BuildsIntoAModuleThatFitsAndUsesOnlyWhatThePlayerHonours) {
  const song::BuildResult r = song::BuildModuleFromText(ReadSong(), "song.txt");
  // The streamed front() is evaluated only when the check fails, and then there is an error to
  // read.
  ASSERT_TRUE(r.errors.empty()) << r.errors.front();
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  const auto& m = r.module;
  ASSERT_GE(m.size(), kHeader);
  EXPECT_EQ(std::string(m.begin() + 1080, m.begin() + 1084), "M.K.");
  EXPECT_LE(m.size(), kModuleRoom);

  const int patterns = PatternsIn(m);
  size_t sample_bytes = 0;
  std::set<int> registered;
  for (int i = 1; i <= 31; ++i) {
    // Offsets within a record: 22 is the length, 26 the loop start and 28 the loop length.
    const size_t rec = 20 + 30 * size_t(i - 1);
    const uint32_t len = 2 * Word(m, rec + 22);
    sample_bytes += len;
    // A length of at most one word counts as an empty record, which no cell may name.
    if (len > 2) registered.insert(i);
  }
  // Header, patterns and samples must account for each byte, with no gap and nothing after the
  // last sample.
  EXPECT_EQ(m.size(), kHeader + 1024 * size_t(patterns) + sample_bytes);

  // Three octaves of twelve notes, from C-1 at 856 to B-3 at 113. An octave up halves the period,
  // rounded: C-2 is 428 and C-3 is 214.
  static const std::set<uint32_t> kPeriods = {
      856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
      302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
  for (int p = 0; p < patterns; ++p)
    for (int row = 0; row < 64; ++row)
      for (int c = 0; c < 4; ++c) {
        const CellBytes cell = CellAt(m, p, row, c);
        SCOPED_TRACE("pattern " + std::to_string(p) + " row " + std::to_string(row));
        if (cell.period != 0) {
          EXPECT_TRUE(kPeriods.count(cell.period)) << cell.period;
        }
        // A sample number must come with a note and name a sample that has data.
        if (cell.sample != 0) {
          EXPECT_TRUE(registered.count(cell.sample)) << cell.sample;
          EXPECT_NE(cell.period, 0u);
        }
        // Jump (B), volume (C), break (D) and speed (F) are the effects allowed. Effect 0 with a
        // parameter would be an arpeggio, so there the parameter has to be 0.
        if (cell.effect != 0) {
          EXPECT_TRUE(cell.effect == 0xB || cell.effect == 0xC || cell.effect == 0xD ||
                      cell.effect == 0xF)
              << cell.effect;
        } else {
          EXPECT_EQ(cell.param, 0u);
        }
        // The parameter is hexadecimal, so the loudest volume is written C10 in the song text.
        if (cell.effect == 0xC) {
          EXPECT_LE(cell.param, 16u);
        }
      }
}

// Walks the song as the player does (rows every Speed ticks of 50 Hz, B and D)
// until a position jump goes back: the tune runs 2 to 3 minutes, then loops to
// a position after the start.
TEST(SongTune, PlaysTwoToThreeMinutesThenJumpsBackToItsTheme) {
  const auto m = song::BuildModuleFromText(ReadSong(), "song.txt").module;
  ASSERT_FALSE(m.empty());
  const uint32_t length = m[950];
  uint32_t speed = 6, row = 0, pos = 0, ticks = 0;
  int jump_target = -1;
  // `guard` bounds the walk in case no position jump ever comes; `jump_target` then stays -1 and
  // the check after the loop fails.
  for (int guard = 0; guard < 100000 && jump_target < 0; ++guard) {
    if (row == 64) {
      row = 0;
      ++pos;
    }
    ASSERT_LT(pos, length) << "the song ends instead of looping";
    for (int c = 0; c < 4; ++c) {
      const CellBytes cell = CellAt(m, m[952 + pos], int(row), c);
      if (cell.effect == 0xF) speed = cell.param;
      if (cell.effect == 0xB) jump_target = int(cell.param);
      if (cell.effect == 0xD) {
        ++pos;
        row = 10 * (cell.param >> 4) + (cell.param & 15) - 1;
      }
    }
    ticks += speed;
    ++row;
  }
  // Refuses -1, no jump found, as well as 0, which would play the opening again.
  ASSERT_GE(jump_target, 1);
  EXPECT_LT(uint32_t(jump_target), length);
  EXPECT_EQ(pos, length - 1) << "the jump is in the last position";
  // 120 to 180 seconds are 6000 to 9000 ticks. At speed 6 a full pattern takes 384 ticks or 7.68
  // s, so the tune needs roughly 16 to 23 positions.
  const double seconds = ticks / 50.0;
  EXPECT_GE(seconds, 120.0);
  EXPECT_LE(seconds, 180.0);
}

// The show's loader keeps the loop start as read but takes 2 off the length and
// the loop end, with the buffer starting at the sample's third byte. Every
// sample of the tune loops (a stopped voice would drop the output level), and
// each loop, as the show plays it, joins without a jump.
TEST(SongTune, EveryLoopAsTheShowPlaysItJoinsSmoothly) {
  const auto m = song::BuildModuleFromText(ReadSong(), "song.txt").module;
  ASSERT_FALSE(m.empty());
  // The samples lie one after another behind the last pattern, in the order of their numbers, so
  // `at` moves on by each length in turn.
  size_t at = kHeader + 1024 * size_t(PatternsIn(m));
  for (int i = 1; i <= 31; ++i) {
    const size_t rec = 20 + 30 * size_t(i - 1);
    const uint32_t len = 2 * Word(m, rec + 22);
    if (len <= 2) continue;
    SCOPED_TRACE("sample " + std::to_string(i));
    // The loop as written in the file. For the sample in SmallSong, start 32 and length 33 words
    // give 64 and 130; less the 2 bytes below, the show cycles through 64 to 127.
    const uint32_t ls = 2 * Word(m, rec + 26), le = ls + 2 * Word(m, rec + 28);
    const int8_t* mem = reinterpret_cast<const int8_t*>(&m[at + 2]);
    const uint32_t mem_len = len - 2, loop_end = le - 2;
    ASSERT_NE(ls, 0u) << "does not loop";
    ASSERT_LT(ls, loop_end);
    ASSERT_LE(loop_end, mem_len);
    // The largest step between neighbours inside the loop is the yardstick for the seam. A square
    // wave jumps by itself, so a fixed limit would not suit all waves.
    int steepest = 0;
    for (uint32_t j = ls + 1; j < loop_end; ++j)
      steepest = std::max(steepest, std::abs(mem[j] - mem[j - 1]));
    // After the last byte of the loop comes its first one, so this pair is the seam. It may be
    // steeper than the loop's own steps by 2 at most.
    EXPECT_LE(std::abs(mem[ls] - mem[loop_end - 1]), steepest + 2);
    // The two lead bytes, which the show never plays, are written as silence.
    EXPECT_EQ(m[at], 0);
    EXPECT_EQ(m[at + 1], 0);
    at += len;
  }
}

// A checksum keeps the expected output down to one number per patch; it tells that bytes differ,
// not where.
uint32_t Crc(const std::vector<int8_t>& v) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(v.data()), uInt(v.size())));
}

TEST(SongSynth, SineTableIsExact) {
  const auto& t = song::SineTable();
  ASSERT_EQ(t.size(), 1024u);
  // One turn has 1024 steps, so 256 is a quarter and 128 an eighth: 32767 * sin(45 degrees) =
  // 23169.8, rounded to 23170.
  struct {
    size_t index;
    int value;
  } const kPoints[] = {{0, 0}, {128, 23170}, {256, 32767}, {512, 0}, {640, -23170}, {768, -32767}};
  for (const auto& p : kPoints) EXPECT_EQ(t[p.index], p.value) << p.index;
  // The second half must mirror the first with the sign turned. Entries 0 and 512 are their own
  // mirror and are checked as zeros above.
  for (size_t i = 1; i < 512; ++i) EXPECT_EQ(t[i], -t[1024 - i]) << i;
  // The library's sine may differ in its last digits between machines, so it is used only with a
  // tolerance of 1; the exact values come from the points and the checksums.
  for (size_t i = 0; i < 1024; ++i)
    EXPECT_NEAR(t[i], 32767.0 * std::sin(6.283185307179586 * double(i) / 1024.0), 1.0) << i;
}

// Golden checksums: the same patch gives the same bytes on every machine.
TEST(SongSynth, PatchesGiveTheSameBytesEverywhere) {
  // The patches share a length of 2048 bytes, which the size check below relies on.
  auto patch = [](song::Wave w) {
    song::Patch p;
    p.wave = w;
    p.length_bytes = 2048;
    return p;
  };
  song::Patch sine = patch(song::Wave::kSine);
  sine.cycle_bytes = 32;
  song::Patch square = patch(song::Wave::kSquare);
  square.cycle_bytes = 64, square.duty_percent = 25, square.lowpass_hz = 1500, square.poles = 2;
  square.attack_bytes = 100, square.decay_bytes = 500, square.sustain_percent = 60;
  square.loop_start = 640, square.loop_length = 64;
  song::Patch kick = patch(song::Wave::kSine);
  kick.pitch_hz = 170, kick.sweep_to_hz = 42, kick.sweep_half_bytes = 150;
  kick.decay_bytes = 1500, kick.sustain_percent = 0;
  song::Patch hat = patch(song::Wave::kNoise);
  // 16574 Hz is the rate at period 214, or C-3: 3546895 / 214. The noise comes from a fixed seed;
  // without one its checksum could not be pinned.
  hat.rate_hz = 16574, hat.highpass_hz = 5000, hat.poles = 2, hat.seed = 11,
  hat.release_bytes = 600;
  song::Patch snare = patch(song::Wave::kTriangle);
  snare.pitch_hz = 200, snare.noise_percent = 60, snare.amp_percent = 80, snare.seed = 7;
  song::Patch saw = patch(song::Wave::kSaw);
  saw.cycle_bytes = 50;
  song::Patch vibrato = patch(song::Wave::kTriangle);
  vibrato.cycle_bytes = 32, vibrato.vibrato_bytes = 512, vibrato.vibrato_cents = 30;
  vibrato.loop_start = 1024, vibrato.loop_length = 1024;

  struct {
    const char* name;
    // A reference, so the patches above have to outlive the table.
    const song::Patch& patch;
    uint32_t crc;
  } const kCases[] = {
      {"sine", sine, 0xe39ac550},       {"square", square, 0xe9df7fc1}, {"kick", kick, 0x65ca05c0},
      {"hat", hat, 0xecd40316},         {"snare", snare, 0x273ced2f},   {"saw", saw, 0x67baf99d},
      {"vibrato", vibrato, 0xf1f2427c},
  };
  for (const auto& c : kCases) {
    const auto bytes = song::Synthesise(c.patch);
    ASSERT_EQ(bytes.size(), 2048u) << c.name;
    // On failure the new checksum is printed in hexadecimal, ready to compare with the table. A
    // change here means that songs built from the same text get different sample bytes.
    EXPECT_EQ(Crc(bytes), c.crc) << c.name << " 0x" << std::hex << Crc(bytes);
  }
}

TEST(SongSynth, ShapesFollowTheirSettings) {
  song::Patch p;
  p.wave = song::Wave::kSquare;
  p.cycle_bytes = 8;
  // A quarter of 8 bytes is high, so each cycle has 2 bytes at 127 and 6 at -127; the wave never
  // reaches -128.
  p.duty_percent = 25;
  p.length_bytes = 16;
  const auto sq = song::Synthesise(p);
  EXPECT_EQ(std::vector<int8_t>(sq.begin(), sq.begin() + 8),
            (std::vector<int8_t>{127, 127, -127, -127, -127, -127, -127, -127}));
  p.amp_percent = 50;
  EXPECT_EQ(song::Synthesise(p)[0], 64);  // 127 * 0.5 rounded

  // The envelope: linear attack from 0, quadratic decay to the sustain level,
  // release to silence at the end.
  p.duty_percent = 99;
  // At 99 % duty the square is high at each of the bytes checked below, so they show the envelope
  // alone.
  p.amp_percent = 100;
  p.length_bytes = 64;
  // Over 64 bytes this gives an attack in bytes 0 to 7, a decay in 8 to 15, the sustain level in
  // 16 to 55 and the release in 56 to 63.
  p.attack_bytes = 8, p.decay_bytes = 8, p.sustain_percent = 50, p.release_bytes = 8;
  const auto env = song::Synthesise(p);
  EXPECT_EQ(env[0], 0);
  EXPECT_EQ(env[4], 64);   // half way up
  EXPECT_EQ(env[8], 127);  // top of the attack
  EXPECT_EQ(env[16], 64);  // sustain 50 %
  EXPECT_EQ(env[40], 64);
  EXPECT_LE(env[63], 2);  // released
}

// A vibrato repeats exactly with its period (so a loop of whole periods is
// seamless) and really moves the pitch (the sound no longer repeats per cycle).
TEST(SongSynth, VibratoRepeatsExactlyWithItsPeriod) {
  song::Patch p;
  p.wave = song::Wave::kSine;
  p.cycle_bytes = 32;
  p.vibrato_bytes = 256;
  p.vibrato_cents = 50;
  // The filter is part of the test: the first bytes can equal those one vibrato later only if it
  // is already settled at byte 0.
  p.lowpass_hz = 3000;
  p.length_bytes = 1024;
  const auto v = song::Synthesise(p);
  int cycle_mismatches = 0;
  for (size_t t = 0; t + 256 < v.size(); ++t) {
    // 256 bytes are one vibrato and 8 cycles of 32, so wave and vibrato are back at their starting
    // phase together.
    EXPECT_EQ(v[t], v[t + 256]) << t;
    // Counts bytes that differ from the next cycle. Without this a vibrato that does nothing would
    // pass, as a plain sine repeats after 256 bytes too.
    cycle_mismatches += v[t] != v[t + 32];
  }
  EXPECT_GT(cycle_mismatches, 100);
}

TEST(SongModule, CellsRecordsAndOrderAreLaidOutAsTrackersRead) {
  const std::string row0 = "C-1 17 C10 | A#3 .. D12 | --- .. F7D | E-2 01 B00";
  // The four cells cover a sample number above 15, a note without a sample, an effect alone and a
  // full cell. Sample 17 has faded out after 90 bytes and then loops the silent bytes 96 to 99.
  std::string text = SmallSong(row0,
                               "sample 17\n  wave noise\n  length 100\n  decay 90\n"
                               "  sustain 0\n  loop 96 4\nend");
  // Three positions all name pattern 0, so the order grows to 3 while the file still holds a
  // single pattern.
  text.replace(text.find("order 0"), 7, "order 0 0 0");
  const auto r = song::BuildModuleFromText(text, "t.txt");
  ASSERT_TRUE(r.errors.empty()) << r.errors.front();
  const auto& m = r.module;
  EXPECT_EQ(std::string(m.begin(), m.begin() + 4), "test");
  EXPECT_EQ(m[950], 3);
  EXPECT_EQ(m[952], 0);
  EXPECT_EQ(m[953], 0);
  EXPECT_EQ(m[954], 0);
  const uint8_t* cells = &m[kHeader];
  EXPECT_EQ(std::vector<uint8_t>(cells, cells + 16),
            (std::vector<uint8_t>{0x13, 0x58, 0x1C, 0x10,     // sample 17, period 856, C10
                                  0x00, 0x78, 0x0D, 0x12,     // period 120, D12
                                  0x00, 0x00, 0x0F, 0x7D,     // F7D
                                  0x01, 0x53, 0x1B, 0x00}));  // sample 1, period 339, B00
  // Sample 1: 256 bytes of sound after 2 lead bytes = 129 words; the loop
  // 64..127 of the sound is written as start 32 words, length 33 words.
  const size_t rec1 = 20;
  EXPECT_EQ(Word(m, rec1 + 22), 129u);
  EXPECT_EQ(Word(m, rec1 + 26), 32u);
  // The extra word makes up for the 2 bytes that the loader takes off the loop end: 2 * (32 + 33)
  // - 2 = 128, just past byte 127.
  EXPECT_EQ(Word(m, rec1 + 28), 33u);
  EXPECT_EQ(std::string(m.begin() + rec1, m.begin() + rec1 + 4), "tone");
  // Samples 2 to 16 are empty with the usual loop length of 1 word.
  EXPECT_EQ(Word(m, 20 + 30 + 22), 0u);
  // A loop length of one word is how the format says "no loop", and empty records carry it too.
  EXPECT_EQ(Word(m, 20 + 30 + 28), 1u);
  const size_t rec17 = 20 + 30 * 16;
  // 100 bytes of sound and the 2 lead bytes are 102 bytes, or 51 words.
  EXPECT_EQ(Word(m, rec17 + 22), 51u);
  EXPECT_EQ(m.size(), kHeader + 1024 + 258 + 102);
}

// Played by the intro's own player and mixer (karvonia-dat play), the loop chosen in the text is
// what cycles: the sound's bytes 64..127 of a 256-byte sample, long after its end.
TEST(SongPlayed, LoopsAsTheLoaderRegistersThem) {
  std::string text = SmallSong("C-2 01 ... | --- .. ... | --- .. ... | --- .. ...");
  const auto looped = song::BuildModuleFromText(text, "t.txt").module;
  ASSERT_FALSE(looped.empty());
  // 13 is the length of the removed line with its line break. The two songs then differ in nothing
  // but the loop.
  text.replace(text.find("  loop 64 64\n"), 13, "");
  const auto once = song::BuildModuleFromText(text, "t.txt").module;
  ASSERT_FALSE(once.empty());
  // Two seconds stay within the first pass of the pattern, 64 rows at speed 6 or 7.68 s, so the
  // note is not struck a second time.
  const tool_test::Played a = tool_test::Play(looped, false, 2);
  const tool_test::Played b = tool_test::Play(once, false, 2);
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(b.code, 0) << b.err;
  ASSERT_EQ(a.card.size(), 2u * 22222);
  ASSERT_EQ(b.card.size(), 2u * 22222);
  // 256 bytes at 8287 Hz last about 31 ms; a second later the looped square still swings
  // between its two levels, the other is silent.
  std::set<uint8_t> late_a(a.card.begin() + 33000, a.card.end());
  std::set<uint8_t> late_b(b.card.begin() + 33000, b.card.end());
  EXPECT_EQ(late_b, std::set<uint8_t>{0});
  // 255 and 1 are the square's 127 and -127 raised by 128. Times 16 and shifted down by 6 they
  // give 63 and 0. The low level equals silence, so it is the 63 that proves the loop still runs.
  EXPECT_EQ(late_a, (std::set<uint8_t>{(255 * 16) >> 6, (1 * 16) >> 6}));
}

TEST(SongErrors, FaultsAreReportedWithTheirLine) {
  const std::string empty = "--- .. ... | --- .. ... | --- .. ... | --- .. ...";
  std::string rows63;
  // With one more row this makes a full pattern, so the case of the missing pattern has no second
  // fault for the compiler to report.
  for (int r = 0; r < 63; ++r) rows63 += empty + "\n";
  struct {
    const char* what;
    std::string text;
    std::string expected;  // start of the first error
  } const kCases[] = {
      {"unknown statement", SmallSong(empty, "tempo 125"), "t.txt:8: unknown statement"},
      {"note name", SmallSong("H-2 01 ... | --- .. ... | --- .. ... | --- .. ..."),
       "t.txt:9: channel 1: \"H-2\""},
      {"octave 4", SmallSong("--- .. ... | C-4 01 ... | --- .. ... | --- .. ..."),
       "t.txt:9: channel 2: \"C-4\""},
      {"effect not played", SmallSong("C-2 01 401 | --- .. ... | --- .. ... | --- .. ..."),
       "t.txt:9: channel 1: effect \"401\""},
      {"volume above 16", SmallSong("C-2 01 C11 | --- .. ... | --- .. ... | --- .. ..."),
       "t.txt:9: channel 1: volume C11"},
      {"break past 63", SmallSong("--- .. ... | --- .. ... | --- .. D64 | --- .. ..."),
       "t.txt:9: channel 3: break D64"},
      {"break not decimal", SmallSong("--- .. ... | --- .. ... | --- .. D1A | --- .. ..."),
       "t.txt:9: channel 3: break D1A"},
      {"speed 0", SmallSong("--- .. F00 | --- .. ... | --- .. ... | --- .. ..."),
       "t.txt:9: channel 1: F00"},
      {"sample without note", SmallSong("--- 01 ... | --- .. ... | --- .. ... | --- .. ..."),
       "t.txt:9: channel 1: a sample number needs a note"},
      {"sample 32", SmallSong("C-2 32 ... | --- .. ... | --- .. ... | --- .. ..."),
       "t.txt:9: channel 1: \"32\""},
      {"undefined sample", SmallSong("C-2 05 ... | --- .. ... | --- .. ... | --- .. ..."),
       "t.txt:9: sample 5 is not defined"},
      {"three cells", SmallSong("C-2 01 ... | --- .. ... | --- .. ..."),
       "t.txt:9: a row has four cells"},
      {"cell of two fields", SmallSong("C-2 01 | --- .. ... | --- .. ... | --- .. ..."),
       "t.txt:9: channel 1: a cell is"},
      {"row number", SmallSong("05 " + empty), "t.txt:9: row number 05 out of sequence"},
      {"short pattern", SmallSong(empty, "pattern 1\n" + empty + "\nend\norder 1"),
       "t.txt:8: pattern 1 has 1 rows"},
      {"missing pattern", SmallSong(empty, "pattern 2\n" + rows63 + empty + "\nend"),
       "t.txt:8: pattern 1 is missing"},
      {"no end", SmallSong() + "pattern 1\n" + empty, "t.txt:75: block has no closing"},
      {"statement inside a block",
       SmallSong(empty, "pattern 1\nsample 2\n  wave noise\n  length 64\n  loop 32 32\nend"),
       "t.txt:9: \"sample\" inside the pattern begun on line 8"},
      {"loop not whole cycles",
       SmallSong(empty, "sample 2\n  wave sine\n  cycle 32\n  length 256\n  loop 48 64\nend"),
       "t.txt:12: sample 2: loop start and length must be whole cycles"},
      {"loop in the decay",
       SmallSong(empty,
                 "sample 2\n  wave sine\n  cycle 32\n  decay 200\n  sustain 50\n  length 256\n  "
                 "loop 64 64\nend"),
       "t.txt:14: sample 2: loop starts before"},
      {"vibrato without a cycle",
       SmallSong(empty, "sample 2\n  wave sine\n  pitch 440\n  vibrato 256 20\n  length 256\nend"),
       "t.txt:11: sample 2: a vibrato needs a cycle"},
      {"loop not whole vibratos",
       SmallSong(empty,
                 "sample 2\n  wave sine\n  cycle 32\n  vibrato 256 20\n  length 512\n  loop 256 "
                 "128\nend"),
       "t.txt:13: sample 2: loop length must be whole vibrato periods of 256"},
      {"loop start 0",
       SmallSong(empty, "sample 2\n  wave sine\n  cycle 32\n  length 256\n  loop 0 64\nend"),
       "t.txt:12: sample 2: loop start must be"},
      {"loop past the end",
       SmallSong(empty, "sample 2\n  wave noise\n  length 256\n  loop 200 64\nend"),
       "t.txt:11: sample 2: loop must be"},
      {"no length", SmallSong(empty, "sample 2\n  wave sine\n  cycle 32\nend"),
       "t.txt:8: sample 2: has no length"},
      {"odd length", SmallSong(empty, "sample 2\n  wave noise\n  length 255\nend"),
       "t.txt:10: sample 2: length must be"},
      {"no pitch", SmallSong(empty, "sample 2\n  wave saw\n  length 256\nend"),
       "t.txt:8: sample 2: needs a cycle or a pitch"},
      {"bad wave", SmallSong(empty, "sample 2\n  wave organ\n  length 256\nend"),
       "t.txt:9: wave must be"},
      {"unknown setting",
       SmallSong(empty, "sample 2\n  wave noise\n  volume 64\n  length 256\nend"),
       "t.txt:10: unknown sample setting"},
      {"order names no pattern", SmallSong(empty, "order 3"), "t.txt:8: order names pattern 3"},
      {"too big",
       SmallSong(empty,
                 "sample 2\n  wave noise\n  length 65532\nend\nsample 3\n  wave noise\n  length "
                 "65532\nend"),
       "t.txt:82: the module takes 133434 bytes"},
  };
  for (const auto& c : kCases) {
    const auto r = song::BuildModuleFromText(c.text, "t.txt");
    ASSERT_FALSE(r.errors.empty()) << c.what;
    // Cuts the message to the length of the expected start. The ASSERT above makes sure that there
    // is a first error to read.
    EXPECT_EQ(r.errors.front().substr(0, c.expected.size()), c.expected)
        << c.what << ": " << r.errors.front();
    // A song with a fault must give no bytes at all, so a caller cannot use half a module by
    // mistake.
    EXPECT_TRUE(r.module.empty()) << c.what;
    // One fault, one message: nothing that merely follows from it.
    EXPECT_EQ(r.errors.size(), 1u) << c.what << ": " << r.errors.back();
  }
}

TEST(SongErrors, DoubtfulButPlayableThingsAreWarnings) {
  struct {
    const char* what;
    std::string text;
    // The start of the first warning. F#3 is the lowest note above the mixer's 22222 Hz: its
    // period of 151 gives 23489 Hz, while F-3 at 160 gives 22168.
    std::string expected;
  } const kCases[] = {
      {"above the mixer's rate", SmallSong("F#3 01 ... | --- .. ... | --- .. ... | --- .. ..."),
       "t.txt:9: channel 1: F#3 plays above"},
      {"sample that stops",
       SmallSong("--- .. ... | --- .. ... | --- .. ... | --- .. ...",
                 "sample 2\n  wave noise\n  decay 200\n  sustain 0\n  length 256\nend"),
       "t.txt:8: sample 2: does not loop"},
      {"decay beyond any length",
       SmallSong("--- .. ... | --- .. ... | --- .. ... | --- .. ...",
                 "sample 2\n  wave noise\n  decay 999999999\n  sustain 0\n  length 256\nend"),
       "t.txt:8: sample 2: attack, decay and release are longer"},
      {"jump past the order", SmallSong("--- .. B05 | --- .. ... | --- .. ... | --- .. ..."),
       "t.txt:9: B jumps to position 5"},
  };
  for (const auto& c : kCases) {
    const auto r = song::BuildModuleFromText(c.text, "t.txt");
    EXPECT_TRUE(r.errors.empty()) << c.what << ": " << r.errors.front();
    // Unlike an error, a warning leaves the module in place.
    EXPECT_FALSE(r.module.empty()) << c.what;
    ASSERT_FALSE(r.warnings.empty()) << c.what;
    // Only the first warning is compared; unlike in the error cases, others may follow it.
    EXPECT_EQ(r.warnings.front().substr(0, c.expected.size()), c.expected)
        << c.what << ": " << r.warnings.front();
  }
}

}  // namespace
