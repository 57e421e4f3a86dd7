/*
 * Turns a module file into the fixed-size block of the data file. The file first becomes a
 * 31-sample module through RecogniseModule, then is padded or cut to exactly the size its own
 * header implies, and is then either adapted to the room or checked against it. Last, the header
 * and patterns are copied to the front of a zeroed block and the samples against its end. An error
 * ends the work early and leaves the block empty, while warnings and changes are gathered along
 * the way. The small readers for big-endian words, sample records and tags serve the module
 * recogniser too.
 */
#include "modules/module_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "modules/module_adapt.h"
#include "modules/module_check.h"
#include "modules/module_recognise.h"
#include "modules/module_room.h"
#include "modules/module_song.h"

namespace dat {
namespace {

std::string Plural(size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

// High byte first: 0x01 0xAC gives 256 + 172 = 428.
uint16_t ReadBe16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// `sample` counts from 1 and is not range-checked, and the whole header must be present. Records
// follow the 20-byte name, so sample 31 starts at byte 920. Lengths and loop points stay in words;
// callers double them for bytes.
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
      // Room for the four characters of an escape and the closing zero: a zero byte in the tag
      // becomes \x00.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", tag[i]);
      out += hex;
    }
  }
  return out;
}

// Narrower than having four channels: RecogniseModule rewrites a four-channel tag that fails this
// test as M.K.
bool IsAcceptedTag(const uint8_t* tag) { return data_format::IsModuleTag(tag); }

namespace {

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : "; ") + i;
  return out;
}

// Why `module` (file form, sizes checked) does not fit the data file; empty when it does.
std::vector<std::string> RoomFaults(const std::vector<uint8_t>& module) {
  std::vector<std::string> faults;
  const int patterns = PatternsOfModule(module);
  size_t sample_bytes = 0;
  for (int i = 1; i <= kSampleCount; ++i) {
    const size_t length = 2 * size_t(ReadSampleRecord(module, i).length_words);
    // A length field reaches 65535 words, or 131070 bytes, so a record can state twice what is
    // allowed here; 32767 words is the longest that passes.
    if (length > 65534)
      faults.push_back("sample " + std::to_string(i) + " is " + std::to_string(length) +
                       " bytes long, over the most of 65534 by " + std::to_string(length - 65534));
    sample_bytes += length;
  }
  // Every overlong sample is reported together, before any total is judged.
  if (!faults.empty()) return faults;
  if (sample_bytes > kModuleRoom) {
    faults.push_back("too many sample bytes: " + std::to_string(sample_bytes) + ", the room is " +
                     std::to_string(kModuleRoom) + " (over by " +
                     std::to_string(sample_bytes - kModuleRoom) + ")");
    return faults;
  }
  // The check above keeps this unsigned subtraction from wrapping. With 100000 sample bytes, 8488
  // of the 108488 are left, so 8 patterns fit; a ninth makes 109216 bytes, over by 728.
  const size_t fit = (kModuleRoom - sample_bytes) / kPatternBytes;
  if (size_t(patterns) > fit) {
    const size_t over = kPatternBytes * size_t(patterns) + sample_bytes - kModuleRoom;
    faults.push_back("too many patterns: " + Plural(size_t(patterns), "pattern") + " and " +
                     std::to_string(sample_bytes) + " sample bytes take " +
                     std::to_string(kPatternBytes * size_t(patterns) + sample_bytes) +
                     " bytes, the room is " + std::to_string(kModuleRoom) + " (over by " +
                     std::to_string(over) + " bytes; " + Plural(fit, "pattern") +
                     " fit beside these samples)");
  }
  return faults;
}

}  // namespace

LaidOutModule LayOutModule(const std::vector<uint8_t>& file, const LayoutOptions& options) {
  LaidOutModule out;
  RecognisedModule recognised = RecogniseModule(file);
  const bool fifteen = recognised.fifteen_samples;
  out.errors = std::move(recognised.errors);
  out.warnings = std::move(recognised.warnings);
  out.changes = std::move(recognised.changes);
  if (!out.errors.empty()) return out;
  std::vector<uint8_t> module = std::move(recognised.module);

  size_t sample_bytes = 0;
  for (int i = 1; i <= kSampleCount; ++i) {
    SampleRecord s = ReadSampleRecord(module, i);
    const size_t length = 2 * size_t(s.length_words);
    // Added before the skip below, so that one-word samples still count towards the size of the
    // file.
    sample_bytes += length;
    if (length <= 2) continue;
    const size_t loop_end = 2 * (size_t(s.loop_start_words) + size_t(s.loop_length_words));
    // A loop length of 0 or 1 word means no loop. A sample of 100 words with a loop of 50 words
    // from word 60 ends at byte 220, past its 200, and earns a warning but no refusal.
    if (s.loop_length_words > 1 && loop_end > length) {
      out.warnings.push_back("sample " + std::to_string(i) + ": its loop ends at byte " +
                             std::to_string(loop_end) + ", past its " + std::to_string(length) +
                             " bytes");
    }
  }

  const uint8_t song_length = module[kSongLengthOffset];
  if (song_length == 0 || song_length > 128) {
    out.warnings.push_back("song length " + std::to_string(song_length) + " is outside 1 to 128");
  }
  const int file_patterns = PatternsOfModule(module);
  const size_t pattern_end = kModuleHeaderBytes + kPatternBytes * size_t(file_patterns);
  const size_t needed = pattern_end + sample_bytes;
  // Missing pattern bytes are refused, whereas missing sample bytes are filled in below. With 2
  // patterns the file must reach at least byte 3132.
  if (module.size() < pattern_end) {
    out.errors.push_back(
        "the module is truncated: its " + Plural(size_t(file_patterns), "pattern") + " and " +
        std::to_string(sample_bytes) + " sample bytes need " + std::to_string(needed) +
        " bytes, the file has " + std::to_string(module.size()) + " (" +
        std::to_string(needed - module.size()) + " short, not all its patterns are there)");
    return out;
  }
  if (module.size() < needed) {
    // Cut short in its samples: trackers play what is there, and so does the intro.
    out.warnings.push_back(
        "the module is cut short: the last " + std::to_string(needed - module.size()) + " of its " +
        std::to_string(sample_bytes) + " sample bytes are missing and play as silence");
    // Zero is the rest level of signed samples, hence silence. After this or the cut below, the
    // module is exactly `needed` bytes long, so whatever follows its patterns is sample data.
    module.resize(needed, 0);
  }
  if (module.size() > needed) {
    out.warnings.push_back(std::to_string(module.size() - needed) +
                           " bytes after the last sample are left out");
    module.resize(needed);
  }

  if (options.adapt) {
    FittedModule fitted = AdaptToFit(module);
    module = std::move(fitted.adapted.module);
    if (!fitted.fits) {
      // Measured on the adapted module, so the figures tell what is still over after the steps
      // were taken.
      out.errors = RoomFaults(module);
      if (!out.errors.empty())
        out.errors.back() +=
            fitted.steps.empty()
                ? "; --adapt found no room to make"
                : "; that after --adapt made what room it could: " + Joined(fitted.steps);
      // No module is handed back on this path, so rewrites of it are not reported.
      out.changes.clear();
      return out;
    }
    for (const std::string& step : fitted.steps) out.changes.push_back("room: " + step);
    const AdaptedModule& adapted = fitted.adapted;
    out.changes.insert(out.changes.end(), adapted.changes.begin(), adapted.changes.end());
    out.warnings.insert(out.warnings.end(), adapted.warnings.begin(), adapted.warnings.end());
    const std::vector<std::string> left = CheckModule(module, true, fifteen);
    out.warnings.insert(out.warnings.end(), left.begin(), left.end());
  } else {
    out.errors = RoomFaults(module);
    if (!out.errors.empty()) {
      // A trial run for the error text alone: its steps and verdict are quoted, its rewritten
      // module is dropped, and the file is still refused.
      const FittedModule fitted = AdaptToFit(module);
      if (!fitted.steps.empty()) {
        // Seven steps are shown as the first four and "and 3 steps more".
        constexpr size_t kShown = 4;
        std::vector<std::string> shown(
            fitted.steps.begin(),
            fitted.steps.begin() + std::ptrdiff_t(std::min(kShown, fitted.steps.size())));
        if (fitted.steps.size() > kShown)
          shown.push_back("and " + std::to_string(fitted.steps.size() - kShown) + " steps more");
        out.errors.back() += "; --adapt can make room: " + Joined(shown) +
                             (fitted.fits ? "; then it fits" : "; even so it would not fit");
      } else if (fitted.fits) {
        out.errors.back() += "; --adapt makes it fit";
      }
      return out;
    }
    if (options.tracker_module) {
      const std::vector<std::string> differences = CheckModule(module, false, fifteen);
      out.warnings.insert(out.warnings.end(), differences.begin(), differences.end());
    }
  }
  const int patterns = PatternsOfModule(module);
  out.patterns = patterns;
  // Counted afresh, since adapting may have changed the sample lengths; the pattern count above is
  // read again for the same reason.
  sample_bytes = 0;
  for (int i = 1; i <= kSampleCount; ++i)
    sample_bytes += 2 * size_t(ReadSampleRecord(module, i).length_words);
  out.sample_bytes = sample_bytes;
  // All whole blocks that fit before the samples. With 50000 sample bytes, 58488 are left: 57
  // blocks and 120 bytes of slack.
  out.pattern_count = int((kModuleRoom - sample_bytes) / kPatternBytes);

  // The zeros left between the two copies below are the blank patterns and the slack.
  out.bytes.assign(kModuleEnd, 0);
  const size_t end_of_patterns = kModuleHeaderBytes + kPatternBytes * size_t(patterns);
  std::copy(module.begin(), module.begin() + std::ptrdiff_t(end_of_patterns), out.bytes.begin());
  // Samples end flush with the block: 50000 bytes of them start at 109572 - 50000 = 59572. The
  // part after the patterns must be exactly `sample_bytes` long, as a longer one would be written
  // past the end.
  std::copy(module.begin() + std::ptrdiff_t(end_of_patterns), module.end(),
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
  // The length is stored in words, high byte first: 2048 bytes are 1024 words, bytes 4 and 0.
  record[22] = uint8_t((kSampleLength / 2) >> 8);
  record[23] = uint8_t((kSampleLength / 2) & 0xFF);
  record[25] = 64;
  record[29] = 1;  // loop length 1 word: no loop
  // One position; the zeroed order table makes it pattern 0, the only one there is.
  m[kSongLengthOffset] = 1;
  m[951] = 127;
  std::memcpy(m.data() + kTagOffset, "M.K.", 4);
  // Periods of C, E, G, C an octave up, played on channels 1 and 2 in turn.
  const uint16_t periods[] = {428, 339, 285, 214, 285, 339};
  uint8_t* pattern = m.data() + kModuleHeaderBytes;
  for (int step = 0; step < 16; ++step) {
    // A row is four cells of 4 bytes, and a note falls on every fourth row. Step 5 lands at 16 *
    // 20 + 4 = 324: row 20, second channel. Step 15 reaches row 60 of 64.
    uint8_t* cell = pattern + 16 * (4 * step) + 4 * (step % 2);
    const uint16_t period = periods[step % 6];
    // The upper half of this byte belongs to the sample number and stays 0, as these periods need
    // only the lower half: 428 is 0x1AC, stored as 01 AC.
    cell[0] = uint8_t(period >> 8);
    cell[1] = uint8_t(period & 0xFF);
    cell[2] = 0x10;  // sample 1
  }
  // Or-ed in because the upper half of this byte already holds sample 1: 0x10 becomes 0x1F.
  pattern[2] |= 0x0F;  // speed 6 on the first row
  pattern[3] = 6;
  uint8_t* sample = m.data() + kModuleHeaderBytes + kPatternBytes;
  for (size_t i = 0; i < kSampleLength; ++i) {
    const double t = double(i);
    // Falls to about 3% by the last byte, so the unlooped sample ends almost silent.
    const double envelope = std::exp(-t / 600.0);
    const double wave = 0.7 * std::sin(t * 2 * 3.14159265358979 / 32) +
                        0.3 * std::sin(t * 2 * 3.14159265358979 / 16);
    // The weights 0.7 and 0.3 keep the value within 100 either way, inside a signed byte; negative
    // values are stored as two's complement.
    sample[i] = uint8_t(int8_t(std::lround(100 * envelope * wave)));
  }
  return m;
}

}  // namespace dat
