/*
 * Checks a four-channel module and lays it out for the player: header and patterns at the front,
 * sample bytes at the very end of a fixed-size image, zeros between. LayOutModule works in stages,
 * each relying on the one before: size, tag, samples, order table, total length, room, effects,
 * copy. Errors stop it with no image made, while warnings are gathered and the module is still
 * laid out. The readers at the top do no bounds checks and rely on their callers for that. A small
 * built-in module is also made here, in plain file form, not laid out.
 */
#include "module_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace dat {
namespace {

std::string Plural(size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Channels announced by tags of other trackers, to say why a module is refused.
int ChannelsOfTag(const uint8_t* t) {
  // Gives 6 for "6CHN", 16 for "16CH" or "16CN", 3 for "TDZ3", and 0 for a tag it does not know.
  auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  if (digit(t[0]) && t[1] == 'C' && t[2] == 'H' && t[3] == 'N') return t[0] - '0';
  if (digit(t[0]) && digit(t[1]) && t[2] == 'C' && (t[3] == 'H' || t[3] == 'N'))
    return (t[0] - '0') * 10 + (t[1] - '0');
  if (std::memcmp(t, "FLT8", 4) == 0 || std::memcmp(t, "OCTA", 4) == 0 ||
      std::memcmp(t, "CD81", 4) == 0)
    return 8;
  if (t[0] == 'T' && t[1] == 'D' && t[2] == 'Z' && digit(t[3])) return t[3] - '0';
  return 0;
}

}  // namespace

// Module words are stored high byte first: 0x01 0xAC reads as 428.
uint16_t ReadBe16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Samples count from 1 and records are 30 bytes, so record 1 starts at byte 20 and record 2 at
// byte 50. The caller must have checked that the whole header is present. Lengths and loop points
// stay in 16-bit words; double them for bytes.
SampleRecord ReadSampleRecord(const std::vector<uint8_t>& module, int sample) {
  const uint8_t* r = module.data() + 20 + 30 * (sample - 1);
  SampleRecord s;
  s.length_words = ReadBe16(r + 22);
  s.finetune = r[24];
  s.volume = r[25];
  s.loop_start_words = ReadBe16(r + 26);
  s.loop_length_words = ReadBe16(r + 28);
  return s;
}

std::string TagText(const uint8_t* tag) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (tag[i] >= 32 && tag[i] < 127) {
      out += char(tag[i]);
    } else {
      // A byte outside printable ASCII shows as four characters, a zero byte as \x00, so the tag
      // in a message stays readable.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", tag[i]);
      out += hex;
    }
  }
  return out;
}

bool IsAcceptedTag(const uint8_t* tag) {
  for (const char* ok : {"M.K.", "M!K!", "FLT4", "4CHN"}) {
    if (std::memcmp(tag, ok, 4) == 0) return true;
  }
  return false;
}

LaidOutModule LayOutModule(const std::vector<uint8_t>& module) {
  LaidOutModule out;
  // Every header read below, from the tag to the order table, depends on this check.
  if (module.size() < kModuleHeaderBytes) {
    out.errors.push_back("the module is " + std::to_string(module.size()) +
                         " bytes, shorter than its " + std::to_string(kModuleHeaderBytes) +
                         "-byte header");
    return out;
  }
  const uint8_t* tag = module.data() + kTagOffset;
  if (!IsAcceptedTag(tag)) {
    int channels = ChannelsOfTag(tag);
    if (channels != 0) {
      out.errors.push_back(
          "format tag \"" + TagText(tag) + "\" is a " + std::to_string(channels) +
          "-channel module; only 4 channels are played (tags M.K., M!K!, FLT4, 4CHN)");
    } else {
      out.errors.push_back(
          "format tag \"" + TagText(tag) +
          "\" is not one of M.K., M!K!, FLT4, 4CHN (a 31-sample, 4-channel module)");
    }
    return out;
  }

  size_t sample_bytes = 0;
  // Errors are gathered over all the samples before returning, so that one run names each sample
  // that is too long.
  for (int i = 1; i <= kSampleCount; ++i) {
    SampleRecord s = ReadSampleRecord(module, i);
    const size_t length = 2 * size_t(s.length_words);
    if (s.length_words > 32767) {
      out.errors.push_back("sample " + std::to_string(i) + " is " + std::to_string(length) +
                           " bytes long, over the most of 65535 by " +
                           std::to_string(length - 65535));
    }
    // Counted before the skip below: a sample of one word gets no warnings, yet its bytes still
    // take room in the file and in the image.
    sample_bytes += length;
    if (length <= 2) continue;
    if (s.finetune & 0x0F) {
      out.warnings.push_back("sample " + std::to_string(i) + ": finetune " +
                             std::to_string(s.finetune & 0x0F) +
                             " is not honoured; it plays untuned");
    }
    if (s.volume != 64) {
      out.warnings.push_back("sample " + std::to_string(i) + ": volume " +
                             std::to_string(s.volume) +
                             " is not honoured; every note starts at volume 64");
    }
    const size_t loop_end = 2 * (size_t(s.loop_start_words) + size_t(s.loop_length_words));
    // A loop length of 0 or 1 word means no loop. A start of 100 words and a length of 50 end at
    // byte 300, which is past a sample of 280 bytes.
    if (s.loop_length_words > 1 && loop_end > length) {
      out.warnings.push_back("sample " + std::to_string(i) + ": its loop ends at byte " +
                             std::to_string(loop_end) + ", past its " + std::to_string(length) +
                             " bytes");
    }
  }
  out.sample_bytes = sample_bytes;
  if (!out.errors.empty()) return out;

  const uint8_t song_length = module[kSongLengthOffset];
  if (song_length == 0 || song_length > 128) {
    out.warnings.push_back("song length " + std::to_string(song_length) + " is outside 1 to 128");
  }
  int highest = 0;
  // All 128 entries are searched, even those beyond the song length, because the samples begin
  // after the highest pattern named anywhere in the table. A highest entry of 5 means 6 stored
  // patterns; counting fewer would take pattern data for samples.
  for (size_t i = 0; i < 128; ++i) highest = std::max<int>(highest, module[kOrderOffset + i]);
  const int patterns = highest + 1;
  out.patterns = patterns;

  const size_t needed = kModuleHeaderBytes + kPatternBytes * size_t(patterns) + sample_bytes;
  if (module.size() < needed) {
    out.errors.push_back("the module is truncated: its " + Plural(size_t(patterns), "pattern") +
                         " and " + std::to_string(sample_bytes) + " sample bytes need " +
                         std::to_string(needed) + " bytes, the file has " +
                         std::to_string(module.size()) + " (" +
                         std::to_string(needed - module.size()) + " short)");
    return out;
  }
  if (module.size() > needed) {
    out.warnings.push_back(std::to_string(module.size() - needed) +
                           " bytes after the last sample are left out");
  }
  // Must come before the subtraction below, which is unsigned and would wrap to a huge room.
  if (sample_bytes > kModuleRoom) {
    out.errors.push_back("too many sample bytes: " + std::to_string(sample_bytes) +
                         ", the room is " + std::to_string(kModuleRoom) + " (over by " +
                         std::to_string(sample_bytes - kModuleRoom) + ")");
    return out;
  }
  const size_t fit = (kModuleRoom - sample_bytes) / kPatternBytes;
  if (size_t(patterns) > fit) {
    const size_t over = kPatternBytes * size_t(patterns) + sample_bytes - kModuleRoom;
    out.errors.push_back("too many patterns: " + Plural(size_t(patterns), "pattern") + " and " +
                         std::to_string(sample_bytes) + " sample bytes take " +
                         std::to_string(kPatternBytes * size_t(patterns) + sample_bytes) +
                         " bytes, the room is " + std::to_string(kModuleRoom) + " (over by " +
                         std::to_string(over) + " bytes; " + Plural(fit, "pattern") +
                         " fit beside these samples)");
    return out;
  }
  // This is how many patterns fit beside the samples, not how many the module has; that is
  // out.patterns, which is at most this.
  out.pattern_count = int(fit);

  // Effects the player leaves alone: all but B (jump), C (volume), D (break) and F (speed).
  struct Use {
    size_t count = 0;
    int pattern = 0, row = 0, channel = 0;
  };
  // Keyed by effect number, so the warnings come out in order from 0 to F, one for each effect
  // however many cells use it.
  std::map<int, Use> ignored;
  for (int p = 0; p < patterns; ++p) {
    for (int row = 0; row < 64; ++row) {
      for (int c = 0; c < 4; ++c) {
        const uint8_t* cell = module.data() + kModuleHeaderBytes + kPatternBytes * size_t(p) +
                              16 * size_t(row) + 4 * size_t(c);
        // The low half of byte 2 is the effect and byte 3 its parameter; the high half belongs to
        // the sample number. A cell ending in 1C 20 is effect C with 20 hex.
        const int effect = cell[2] & 0x0F;
        const int param = cell[3];
        if (effect == 0xB || effect == 0xC || effect == 0xD || effect == 0xF) continue;
        // Effect 0 with parameter 0 is an empty effect field; with any other parameter it is an
        // arpeggio and is counted.
        if (effect == 0 && param == 0) continue;
        Use& use = ignored[effect];
        // The first cell found fixes the place that the warning names; later ones only raise the
        // count.
        if (use.count++ == 0) use = {1, p, row, c + 1};
      }
    }
  }
  for (const auto& [effect, use] : ignored) {
    char name[4];
    std::snprintf(name, sizeof name, "%X", effect);
    out.warnings.push_back("effect " + std::string(name) + " is not played (" +
                           Plural(use.count, "cell") + ", first in pattern " +
                           std::to_string(use.pattern) + " row " + std::to_string(use.row) +
                           " channel " + std::to_string(use.channel) + ")");
  }

  // The gap between the last pattern and the first sample stays zero. The samples are placed back
  // from the end, so their position depends on their total size alone and not on the number of
  // patterns.
  out.bytes.assign(kModuleEnd, 0);
  const size_t pattern_end = kModuleHeaderBytes + kPatternBytes * size_t(patterns);
  std::copy(module.begin(), module.begin() + std::ptrdiff_t(pattern_end), out.bytes.begin());
  std::copy(module.begin() + std::ptrdiff_t(pattern_end), module.begin() + std::ptrdiff_t(needed),
            out.bytes.end() - std::ptrdiff_t(sample_bytes));
  return out;
}

// One sample, a short plucked tone with a falling harmonic, and one pattern of a rising figure.
std::vector<uint8_t> MakeFallbackModule() {
  constexpr size_t kSampleLength = 2048;
  std::vector<uint8_t> m(kModuleHeaderBytes + kPatternBytes + kSampleLength, 0);
  std::memcpy(m.data(), "karvonia fallback", 17);
  uint8_t* record = m.data() + 20;
  std::memcpy(record, "pluck", 5);
  // Lengths are stored in words, high byte first: 2048 bytes are 1024 words, stored as 04 00.
  record[22] = uint8_t((kSampleLength / 2) >> 8);
  record[23] = uint8_t((kSampleLength / 2) & 0xFF);
  record[25] = 64;
  record[29] = 1;  // loop length 1 word: no loop
  m[kSongLengthOffset] = 1;
  m[951] = 127;
  std::memcpy(m.data() + kTagOffset, "M.K.", 4);
  // Periods of C, E, G, C an octave up, played on channels 1 and 2 in turn.
  const uint16_t periods[] = {428, 339, 285, 214, 285, 339};
  uint8_t* pattern = m.data() + kModuleHeaderBytes;
  for (int step = 0; step < 16; ++step) {
    // A note falls on every fourth row, so 16 steps fill the 64 rows. Step 5 is row 20 on channel
    // 2, at byte 16 * 20 + 4 = 324, with period 339 stored as 01 53.
    uint8_t* cell = pattern + 16 * (4 * step) + 4 * (step % 2);
    const uint16_t period = periods[step % 6];
    cell[0] = uint8_t(period >> 8);
    cell[1] = uint8_t(period & 0xFF);
    cell[2] = 0x10;  // sample 1
  }
  // Set after the loop, which writes this byte whole; the OR keeps sample 1 in the high half,
  // giving 1F.
  pattern[2] |= 0x0F;  // speed 6 on the first row
  pattern[3] = 6;
  uint8_t* sample = m.data() + kModuleHeaderBytes + kPatternBytes;
  for (size_t i = 0; i < kSampleLength; ++i) {
    const double t = double(i);
    const double envelope = std::exp(-t / 600.0);
    const double wave = 0.7 * std::sin(t * 2 * 3.14159265358979 / 32) +
                        0.3 * std::sin(t * 2 * 3.14159265358979 / 16);
    // The two weights add up to 1 and the envelope starts at 1, so values stay within 100 either
    // way and fit a signed byte.
    sample[i] = uint8_t(int8_t(std::lround(100 * envelope * wave)));
  }
  return m;
}

}  // namespace dat
