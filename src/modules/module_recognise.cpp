#include "modules/module_recognise.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>
#include <optional>

#include "modules/module_layout.h"
#include "modules/module_song.h"

namespace dat {
namespace {

constexpr size_t kOldHeaderBytes = 600;  // 15 sample records, no tag
constexpr size_t kOldSongLengthOffset = 470;
constexpr size_t kOldOrderOffset = 472;
constexpr int kOldSampleCount = 15;

bool Printable(const uint8_t* tag) {
  return std::all_of(tag, tag + 4, [](uint8_t c) { return c >= 32 && c < 127; });
}

// Sample bytes and patterns of a header with `samples` records and its order table at `order`.
struct Sizes {
  size_t sample_bytes = 0;
  int patterns = 0;
};
Sizes SizesOf(const std::vector<uint8_t>& file, int samples, size_t order) {
  Sizes s;
  for (int i = 0; i < samples; ++i)
    s.sample_bytes += 2 * size_t(ReadBe16(&file[20 + 30 * size_t(i) + 22]));
  int highest = 0;
  for (size_t i = 0; i < 128; ++i) highest = std::max<int>(highest, file[order + i]);
  s.patterns = highest + 1;
  return s;
}

// Why the first 600 bytes are not the header of a 15-sample module; empty when they may be.
std::string OldHeaderFault(const std::vector<uint8_t>& file) {
  const int song_length = file[kOldSongLengthOffset];
  if (song_length == 0 || song_length > 128)
    return "its song length would be " + std::to_string(song_length);
  for (size_t i = 0; i < 128; ++i) {
    if (file[kOldOrderOffset + i] >= 128)
      return "its order entry " + std::to_string(i) + " would be " +
             std::to_string(file[kOldOrderOffset + i]);
  }
  for (int i = 0; i < kOldSampleCount; ++i) {
    const uint8_t* r = &file[20 + 30 * size_t(i)];
    if (r[25] > 64 || r[24] > 15 || ReadBe16(r + 22) > 32767)
      return "its sample record " + std::to_string(i + 1) + " would not be one";
  }
  return {};
}

// A 15-sample module as the 31-sample layout: 16 empty records after its own, tag M.K.
std::vector<uint8_t> WidenOldModule(const std::vector<uint8_t>& file, size_t end) {
  std::vector<uint8_t> out(kModuleHeaderBytes + (end - kOldHeaderBytes), 0);
  std::copy_n(file.begin(), kOldSongLengthOffset, out.begin());  // name and 15 records
  out[kSongLengthOffset] = file[kOldSongLengthOffset];
  out[kSongLengthOffset + 1] = file[kOldSongLengthOffset + 1];
  std::copy_n(file.begin() + kOldOrderOffset, 128, out.begin() + kOrderOffset);
  std::memcpy(out.data() + kTagOffset, "M.K.", 4);
  std::copy(file.begin() + kOldHeaderBytes, file.begin() + std::ptrdiff_t(end),
            out.begin() + kModuleHeaderBytes);
  return out;
}

// The oldest trackers keep a loop's start in bytes; the 31-sample layout keeps it in words.
// Returns the samples whose loop start was rewritten (an odd start moves a byte earlier).
std::vector<std::string> LoopStartsInWords(std::vector<uint8_t>& module) {
  std::vector<std::string> rewritten;
  for (int i = 0; i < kOldSampleCount; ++i) {
    uint8_t* r = &module[20 + 30 * size_t(i)];
    const int bytes = ReadBe16(r + 26);
    if (bytes == 0) continue;
    r[26] = uint8_t((bytes / 2) >> 8);
    r[27] = uint8_t(bytes / 2);
    rewritten.push_back(std::to_string(i + 1) + " (byte " + std::to_string(bytes) + ")");
  }
  return rewritten;
}

// The channel count above 4 whose patterns make up exactly `pattern_bytes`. (Fewer channels
// by the size alone are a module whose order table names patterns the file lacks.)
std::optional<int> OtherChannelCount(long long pattern_bytes, int patterns) {
  const long long per_channel = 256LL * patterns;
  if (pattern_bytes <= 0 || pattern_bytes % per_channel != 0) return std::nullopt;
  const long long channels = pattern_bytes / per_channel;
  if (channels <= 4 || channels > 32) return std::nullopt;
  return int(channels);
}

std::string ChannelError(int channels, const std::string& why) {
  return "this module has " + std::to_string(channels) + " channels; the intro plays 4 (" + why +
         ")";
}

// Periods of the trackers' note tables over five octaves, at every finetune (some trackers
// write a sample's finetuned periods into its cells): what a cell's period is when it holds a
// note. Within a unit or two, as trackers round their tables differently.
bool IsTablePeriod(int period) {
  static const std::bitset<4096> table = [] {
    std::bitset<4096> t;
    for (int note = 0; note < 60; ++note) {
      for (int finetune = -8; finetune <= 7; ++finetune) {
        const double p = 1712.0 * std::pow(2.0, -(note + finetune / 8.0) / 12.0);
        const int slack = p >= 500 ? 2 : p >= 100 ? 1 : 0;
        for (int q = int(std::lround(p)) - slack; q <= int(std::lround(p)) + slack; ++q)
          if (q > 0 && q < 4096) t.set(size_t(q));
      }
    }
    return t;
  }();
  return period > 0 && period < 4096 && table.test(size_t(period));
}

// Whether 4 bytes can be a cell: a sample number of 0 to 31 and no period or one of the table's.
bool PlausibleCell(const uint8_t* b) {
  const int sample = (b[0] & 0xF0) | (b[2] >> 4);
  const int period = (b[0] & 0x0F) << 8 | b[1];
  return sample <= 31 && (period == 0 || IsTablePeriod(period));
}

// The share of the 4-byte cells in [from, to) of `file` that can be cells; 1 for none.
double PlausibleShare(const std::vector<uint8_t>& file, size_t from, size_t to) {
  to = std::min(to, file.size());
  size_t cells = 0, plausible = 0;
  for (size_t at = from; at + 4 <= to; at += 4) {
    ++cells;
    plausible += PlausibleCell(&file[at]);
  }
  return cells == 0 ? 1.0 : double(plausible) / double(cells);
}
constexpr double kMostlyCells = 0.6;  // real patterns are all cells; other bytes seldom a quarter

// Whether [from, to) holds a note: a cell with a period of the table. Zero bytes (padding after
// a module) are empty cells, but no channels of a song.
bool HoldsNotes(const std::vector<uint8_t>& file, size_t from, size_t to) {
  to = std::min(to, file.size());
  for (size_t at = from; at + 4 <= to; at += 4) {
    const uint8_t* b = &file[at];
    if (PlausibleCell(b) && ((b[0] & 0x0F) << 8 | b[1]) != 0) return true;
  }
  return false;
}

// Sample records of a 31-sample header that cannot be records: volume over 64, finetune over
// 15, or a loop far past the sample.
int ImpossibleRecords(const std::vector<uint8_t>& file) {
  int bad = 0;
  for (int i = 0; i < kSampleCount; ++i) {
    const uint8_t* r = &file[20 + 30 * size_t(i)];
    const size_t length = ReadBe16(r + 22);
    const size_t loop_end = size_t(ReadBe16(r + 26)) + ReadBe16(r + 28);
    bad += r[25] > 64 || r[24] > 15 || (ReadBe16(r + 28) > 1 && loop_end > 2 * length + 2);
  }
  return bad;
}

// Files of other trackers, and packers, known by a signature at a fixed place.
struct Signature {
  size_t offset;
  const char* bytes;
  const char* what;
  bool packed;
};
constexpr Signature kSignatures[] = {
    {0, "IMPM", "an Impulse Tracker module", false},
    {0, "Extended Module:", "a FastTracker 2 module", false},
    {44, "SCRM", "a Scream Tracker 3 module", false},
    {0, "MTM", "a MultiTracker module", false},
    {0, "MMD0", "a MED module", false},
    {0, "MMD1", "an OctaMED module", false},
    {0, "MMD2", "an OctaMED module", false},
    {0, "MMD3", "an OctaMED module", false},
    {0, "OKTASONG", "an Oktalyzer module", false},
    {0, "DBM0", "a DigiBooster Pro module", false},
    {0, "FAR\xFE", "a Farandole module", false},
    {0, "DDMF", "an X-Tracker module", false},
    {0, "PSM ", "a ProTracker Studio module", false},
    {0, "RIFF", "a RIFF file (a WAV or another)", false},
    {0, "MThd", "a MIDI file", false},
    {0, "OggS", "an Ogg file", false},
    {0, "fLaC", "a FLAC file", false},
    {0, "ID3", "an MP3 file", false},
    {0, "PP20", "a PowerPacker file", true},
    {0, "XPKF", "an XPK-packed file", true},
    {0, "IMP!", "an Imploder file", true},
    {0, "ICE!", "an Ice-packed file", true},
    {0, "CrM!", "a CrunchMania file", true},
    {0, "CrM2", "a CrunchMania file", true},
    {0, "S404", "a StoneCracker file", true},
};

std::string SignatureFault(const std::vector<uint8_t>& file) {
  for (const Signature& s : kSignatures) {
    const std::string bytes = s.bytes;
    if (file.size() < s.offset + bytes.size() ||
        std::memcmp(file.data() + s.offset, bytes.data(), bytes.size()) != 0)
      continue;
    if (s.packed)
      return std::string("this is ") + s.what + ", a packed module; unpack it in a tracker first";
    return std::string("this is ") + s.what +
           ", not a four-channel module; save it as one (\"M.K.\") in a tracker first";
  }
  return {};
}

}  // namespace

bool IsFourChannelTag(const uint8_t* tag) {
  for (const char* t : {"M.K.", "M!K!", "M&K!", "FLT4", "4CHN", "04CH", "FA04", "N.T.", "FEST"}) {
    if (std::memcmp(tag, t, 4) == 0) return true;
  }
  return false;
}

int ChannelsOfTag(const uint8_t* t) {
  if (IsFourChannelTag(t)) return 4;
  auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  if (digit(t[0]) && t[1] == 'C' && t[2] == 'H' && t[3] == 'N') return t[0] - '0';
  if (digit(t[0]) && digit(t[1]) && t[2] == 'C' && (t[3] == 'H' || t[3] == 'N'))
    return (t[0] - '0') * 10 + (t[1] - '0');
  if (std::memcmp(t, "FLT8", 4) == 0 || std::memcmp(t, "OCTA", 4) == 0 ||
      std::memcmp(t, "OKTA", 4) == 0 || std::memcmp(t, "CD81", 4) == 0)
    return 8;
  if (std::memcmp(t, "CD61", 4) == 0) return 6;
  if (t[0] == 'F' && t[1] == 'A' && t[2] == '0' && digit(t[3])) return t[3] - '0';
  if (t[0] == 'T' && t[1] == 'D' && t[2] == 'Z' && digit(t[3])) return t[3] - '0';
  return 0;
}

RecognisedModule RecogniseModule(const std::vector<uint8_t>& file) {
  RecognisedModule out;
  if (std::string fault = SignatureFault(file); !fault.empty()) {
    out.errors.push_back(fault);
    return out;
  }
  if (file.size() < kOldHeaderBytes) {
    out.errors.push_back("the file is " + std::to_string(file.size()) +
                         " bytes, shorter than a module's header (600 bytes with 15 samples, "
                         "1084 with 31)");
    return out;
  }

  // The 31-sample reading: its pattern bytes are what the size leaves beside header and samples.
  std::optional<Sizes> wide;
  std::string tag_text = "(none: the file is shorter than 1084 bytes)";
  const uint8_t* tag = nullptr;
  long long wide_pattern_bytes = 0;
  if (file.size() >= kModuleHeaderBytes) {
    wide = SizesOf(file, kSampleCount, kOrderOffset);
    tag = file.data() + kTagOffset;
    tag_text = "\"" + TagText(tag) + "\"";
    wide_pattern_bytes =
        (long long)file.size() - (long long)kModuleHeaderBytes - (long long)wide->sample_bytes;
  }
  auto wide_sizes = [&] {
    return std::to_string(wide->patterns) + " pattern" + (wide->patterns == 1 ? "" : "s") +
           " and " + std::to_string(wide->sample_bytes) + " sample bytes";
  };

  // What would be patterns of more channels, beyond the four-channel ones: cells in a module of
  // that many channels, sample bytes or anything else in one with bytes after its end.
  auto extra_are_cells_of = [&](int channels) {
    const size_t four = kModuleHeaderBytes + kPatternBytes * size_t(wide->patterns);
    const size_t end = four + 256 * size_t(channels - 4) * wide->patterns;
    return PlausibleShare(file, four, end) >= kMostlyCells && HoldsNotes(file, four, end);
  };
  if (tag != nullptr) {
    const int tag_channels = ChannelsOfTag(tag);
    if (tag_channels != 0 && tag_channels != 4) {
      out.errors.push_back(ChannelError(tag_channels, "its tag is " + tag_text));
      return out;
    }
    const std::optional<int> size_channels = OtherChannelCount(wide_pattern_bytes, wide->patterns);
    if (tag_channels == 4) {
      const bool exact = wide_pattern_bytes == 1024LL * wide->patterns;
      const size_t pattern_end = kModuleHeaderBytes + kPatternBytes * size_t(wide->patterns);
      if (!exact && (PlausibleShare(file, kModuleHeaderBytes, pattern_end) < kMostlyCells ||
                     ImpossibleRecords(file) >= 8)) {
        out.errors.push_back(
            "this looks like a packed module: its tag is " + tag_text +
            ", but its header and patterns are not a module's; unpack it in a tracker first");
        return out;
      }
      // A four-channel tag on a file whose size is exactly that of another channel count.
      if (!exact && size_channels && extra_are_cells_of(*size_channels)) {
        out.errors.push_back(ChannelError(
            *size_channels, "its tag " + tag_text + " says 4, but its " +
                                std::to_string(file.size()) + " bytes are the header, " +
                                std::to_string(wide->patterns) + " patterns of " +
                                std::to_string(256 * *size_channels) + " bytes and " +
                                std::to_string(wide->sample_bytes) + " sample bytes"));
        return out;
      }
      out.module = file;
      out.kind = "a 31-sample four-channel module tagged " + tag_text;
      if (!IsAcceptedTag(tag)) {
        std::memcpy(out.module.data() + kTagOffset, "M.K.", 4);
        out.changes.push_back("its tag " + tag_text +
                              " is written as \"M.K.\", a four-channel tag the intro reads");
      }
      return out;
    }
  }

  // No tag that tells: the size has to. 15 samples first unless a printable tag fits exactly.
  const Sizes old = SizesOf(file, kOldSampleCount, kOldOrderOffset);
  const size_t old_needed =
      kOldHeaderBytes + kPatternBytes * size_t(old.patterns) + old.sample_bytes;
  std::string old_fault = OldHeaderFault(file);
  if (old_fault.empty() &&
      PlausibleShare(file, kOldHeaderBytes,
                     kOldHeaderBytes + kPatternBytes * size_t(old.patterns)) < kMostlyCells)
    old_fault = "its " + std::to_string(old.patterns) + " patterns would not be patterns";
  const bool old_fits = old_fault.empty() && file.size() >= old_needed;
  const bool wide_fits =
      tag != nullptr && wide_pattern_bytes == 1024LL * wide->patterns &&
      PlausibleShare(file, kModuleHeaderBytes,
                     kModuleHeaderBytes + kPatternBytes * size_t(wide->patterns)) >= kMostlyCells;
  if (wide_fits && (Printable(tag) || !old_fits)) {
    out.module = file;
    std::memcpy(out.module.data() + kTagOffset, "M.K.", 4);
    out.kind = "a 31-sample four-channel module with the unknown tag " + tag_text;
    out.warnings.push_back("the tag " + tag_text +
                           " is none a tracker writes, but the size is exactly that of a "
                           "31-sample four-channel module with " +
                           wide_sizes() + "; read as one, tagged \"M.K.\"");
    return out;
  }
  if (old_fits) {
    out.module = WidenOldModule(file, old_needed);
    out.kind = "a 15-sample module";
    out.fifteen_samples = true;
    out.changes.push_back(
        "a 15-sample module (no tag), written as a 31-sample one tagged "
        "\"M.K.\" with samples 16 to 31 empty");
    const std::vector<std::string> starts = LoopStartsInWords(out.module);
    if (!starts.empty())
      out.changes.push_back(
          "loop starts in bytes, as its trackers keep them, written in words: sample" +
          std::string(starts.size() == 1 ? " " : "s ") + ListSome(starts, 15));
    if (file.size() > old_needed)
      out.warnings.push_back(std::to_string(file.size() - old_needed) +
                             " bytes after the last sample are left out");
    return out;
  }
  if (tag != nullptr) {
    if (const std::optional<int> n = OtherChannelCount(wide_pattern_bytes, wide->patterns);
        n && extra_are_cells_of(*n)) {
      out.errors.push_back(
          ChannelError(*n, "its size is exactly the header, " + std::to_string(wide->patterns) +
                               " patterns of " + std::to_string(256 * *n) + " bytes and " +
                               std::to_string(wide->sample_bytes) + " sample bytes; its tag " +
                               tag_text + " is not one a tracker writes"));
      return out;
    }
  }
  std::string why =
      "the file's " + std::to_string(file.size()) + " bytes fit neither module layout: ";
  if (tag != nullptr) {
    why += "with 31 samples and the tag " + tag_text + " (not a module tag) its " + wide_sizes() +
           " would need " +
           std::to_string(kModuleHeaderBytes + 1024 * size_t(wide->patterns) + wide->sample_bytes) +
           " bytes; ";
  } else {
    why += "it is too short for 31 samples; ";
  }
  if (!old_fault.empty()) {
    why += "with 15 samples " + old_fault;
  } else {
    why += "with 15 samples its " + std::to_string(old.patterns) + " pattern" +
           (old.patterns == 1 ? "" : "s") + " and " + std::to_string(old.sample_bytes) +
           " sample bytes would need " + std::to_string(old_needed) + " bytes (" +
           std::to_string(old_needed - file.size()) + " more than it has)";
  }
  why += old_fault.empty() && file.size() < old_needed
             ? "; it may be a 15-sample module cut short"
             : "; it may be another tracker's file or a packed module";
  out.errors.push_back(why);
  return out;
}

}  // namespace dat
