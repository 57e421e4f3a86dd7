/*
 * Compiles a line-based song text into the bytes of a four-channel module. Run feeds each line to
 * the handler for the block it is in; samples are checked and synthesised when their block closes,
 * patterns are stored as cells, and Assemble finally checks the references between them and lays
 * out the module. Problems are collected with their line numbers instead of stopping the work, so
 * one run reports as many as it can. Any error leaves the module empty; warnings do not.
 */
#include "song/song.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "modules/module_layout.h"
#include "song/synth.h"

namespace song {
namespace {

// Module layout written here (words are 16-bit big-endian):
//   0     20   song name
//   20    930  31 sample records of 30 bytes:
//              +0 name (22), +22 length in words, +24 finetune (0), +25 volume (64),
//              +26 loop start in words, +28 loop length in words (1 = no loop)
//   950   1    song length (order entries played)
//   951   1    127, as trackers write it
//   952   128  order table
//   1080  4    "M.K."
//   1084  1024 per pattern: 64 rows x 4 cells x 4 bytes
//              b0 = sample high nibble | period bits 11-8, b1 = period bits 7-0,
//              b2 = sample low nibble << 4 | effect, b3 = parameter
//   then  the samples' signed bytes, sample 1 first
using dat::kModuleEnd;  // the module part of the data file ends there
using dat::kModuleHeaderBytes;
using dat::kPatternBytes;
constexpr int kRows = 64;
constexpr int kSamples = 31;
constexpr uint32_t kClock = 3546895;        // period -> playing rate in Hz
constexpr uint32_t kMixRate = 22222;        // highest rate the mixer plays
// Together with the lead bytes this is 65534 bytes, or 32767 words.
constexpr uint32_t kMaxSoundBytes = 65532;  // plus the 2 lead bytes, within 16-bit lengths

// Periods of octaves 1 to 3, no finetune, C to B.
constexpr std::array<uint16_t, 36> kPeriods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,  //
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,  //
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
constexpr std::array<const char*, 12> kNoteNames = {"C-", "C#", "D-", "D#", "E-", "F-",
                                                    "F#", "G-", "G#", "A-", "A#", "B-"};

// One channel's entry in a row. Period 0 means no note and sample 0 no sample, which is why a
// default Cell can stand for an empty or faulty one.
struct Cell {
  uint16_t period = 0;
  uint8_t sample = 0;
  uint8_t effect = 0;
  uint8_t param = 0;
  int line = 0;  // source line, for checks made after parsing
};

struct Pattern {
  int line = 0;
  std::vector<std::array<Cell, 4>> rows;
};

// A sample block as it is being read. The patch collects the settings, and sound stays empty until
// FinishSample has accepted them.
struct SampleDef {
  int line = 0;
  std::string name;
  Patch patch;
  std::vector<int8_t> sound;
};

// The casts matter: isspace is undefined for negative char values, which bytes above 127 can be.
// This also removes a carriage return left at a line's end.
std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// Splits at white space but keeps a quoted text as one word, quotes included: sample 3 "bass drum"
// gives three words. Without a closing quote the word runs to the end of the text, and Quoted then
// refuses it.
std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i >= s.size()) break;
    size_t j = i;
    if (s[i] == '"') {
      j = s.find('"', i + 1);
      j = (j == std::string_view::npos) ? s.size() : j + 1;
    } else {
      while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    }
    words.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

std::optional<uint32_t> ParseNumber(std::string_view s) {
  // Nine digits at most keep the value below 2^32.
  if (s.empty() || s.size() > 9) return std::nullopt;
  uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits, so "12a" is refused; leading zeros are fine, as in "08".
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "C-2", "C#3" -> index into kPeriods.
std::optional<int> ParseNote(std::string_view s) {
  if (s.size() != 3) return std::nullopt;
  // Only the letter may be in lower case. "C-2" gives (2 - 1) * 12 + 0 = 12, whose period is 428.
  for (int n = 0; n < 12; ++n) {
    const char* name = kNoteNames[n];
    if (std::toupper(static_cast<unsigned char>(s[0])) == name[0] && s[1] == name[1] &&
        s[2] >= '1' && s[2] <= '3')
      return (s[2] - '1') * 12 + n;
  }
  return std::nullopt;
}

// Gives the text between the quotes, possibly empty, or nothing when either quote is missing.
std::optional<std::string> Quoted(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  return std::string(s.substr(1, s.size() - 2));
}

void PutWord(std::vector<uint8_t>& m, size_t at, uint32_t v) {
  m[at] = static_cast<uint8_t>(v >> 8);
  m[at + 1] = static_cast<uint8_t>(v);
}

// Holds the state of one compilation. The current block is built up in sample_ or pattern_ and
// moved into the maps when it closes, so those members mean something only while state_ names
// their block. Use an object for one Run: the collected errors and the result are not reset.
class Compiler {
 public:
  explicit Compiler(std::string_view source) : source_(source) {}

  BuildResult Run(std::string_view text) {
    int line_no = 0;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string_view::npos) nl = text.size();
      ++line_no;
      Line(line_no, text.substr(pos, nl - pos));
      pos = nl + 1;
    }
    line_no = std::max(line_no, 1);
    // An open block is reported and then still finished, so that Assemble knows of it and doesn't
    // report it as missing as well.
    if (state_ != State::kTop) Error(block_line_, "block has no closing \"end\"");
    if (state_ == State::kSample) FinishSample();
    if (state_ == State::kPattern) FinishPattern(/*closed=*/false);
    Assemble(line_no);
    if (!errors_.empty()) result_.module.clear();
    // Reported in source order, whichever check found them.
    for (auto* list : {&errors_, &warnings_}) {
      // The stable sort keeps messages for the same line in the order in which they were found.
      std::stable_sort(list->begin(), list->end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      auto& out = list == &errors_ ? result_.errors : result_.warnings;
      for (const auto& [line, message] : *list)
        out.push_back(source_ + ":" + std::to_string(line) + ": " + message);
    }
    // result_ is a member, so without the move the return would copy the module.
    return std::move(result_);
  }

 private:
  enum class State { kTop, kSample, kPattern };

  void Error(int line, const std::string& message) { errors_.emplace_back(line, message); }
  void Warning(int line, const std::string& message) { warnings_.emplace_back(line, message); }

  // Strips the comment, handles "end" and misplaced statements, and passes what is left to the
  // handler for the current state.
  void Line(int no, std::string_view raw) {
    std::string_view text = raw;
    // A comment runs from ';' to the end of the line (outside quotes).
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '"') quoted = !quoted;
      if (text[i] == ';' && !quoted) {
        text = text.substr(0, i);
        break;
      }
    }
    const std::string line = Trim(text);
    if (line.empty()) return;
    if (line == "end") {
      if (state_ == State::kSample)
        FinishSample();
      else if (state_ == State::kPattern)
        FinishPattern();
      else
        Error(no, "\"end\" without a sample or pattern to close");
      state_ = State::kTop;
      return;
    }
    if (state_ != State::kTop) {
      // A statement inside a block: the block lacks its "end". Close it and go on.
      const std::string first = Words(line)[0];
      if (first == "sample" || first == "pattern" || first == "order" || first == "title") {
        Error(no, "\"" + first + "\" inside the " +
                      (state_ == State::kSample ? "sample" : "pattern") + " begun on line " +
                      std::to_string(block_line_) + ": close that with \"end\" first");
        if (state_ == State::kSample)
          FinishSample();
        else
          FinishPattern(/*closed=*/false);
        // With the block closed, the switch below treats the statement as an ordinary top-level
        // one.
        state_ = State::kTop;
      }
    }
    switch (state_) {
      case State::kTop:
        TopLine(no, line);
        break;
      case State::kSample:
        SampleLine(no, line);
        break;
      case State::kPattern:
        PatternLine(no, line);
        break;
    }
  }

  // Handles title and order at once; sample and pattern only open a block, whose lines then go
  // elsewhere until it closes.
  void TopLine(int no, const std::string& line) {
    const auto w = Words(line);
    if (w[0] == "title") {
      auto q = w.size() == 2 ? Quoted(w[1]) : std::nullopt;
      if (!q) return Error(no, "title needs one quoted name");
      if (q->size() > 20) return Error(no, "title is longer than 20 characters");
      title_ = *q;
    } else if (w[0] == "sample") {
      auto n = w.size() >= 2 ? ParseNumber(w[1]) : std::nullopt;
      if (!n || *n < 1 || *n > kSamples) return Error(no, "sample needs a number from 1 to 31");
      std::string name;
      if (w.size() >= 3) {
        auto q = Quoted(w[2]);
        if (!q || w.size() > 3) return Error(no, "sample name must be one quoted text");
        if (q->size() > 22) return Error(no, "sample name is longer than 22 characters");
        name = *q;
      }
      // A second definition is still read as a block; returning here would make each of its lines
      // an unknown statement.
      if (samples_.count(*n)) Error(no, "sample " + std::to_string(*n) + " is defined twice");
      state_ = State::kSample;
      block_line_ = no;
      current_sample_ = static_cast<int>(*n);
      sample_ = SampleDef{};
      sample_.line = no;
      sample_.name = name;
      // Nothing may carry over from the sample before: a leftover time would count as a setting of
      // this one.
      times_.clear();
      rate_note_ = 12;  // C-2
      has_pitch_ = false;
      sample_faulty_ = false;
    } else if (w[0] == "pattern") {
      auto n = w.size() == 2 ? ParseNumber(w[1]) : std::nullopt;
      if (!n || *n > 63) return Error(no, "pattern needs one number from 0 to 63");
      if (patterns_.count(*n)) Error(no, "pattern " + std::to_string(*n) + " is defined twice");
      state_ = State::kPattern;
      block_line_ = no;
      current_pattern_ = static_cast<int>(*n);
      pattern_ = Pattern{};
      pattern_.line = no;
    } else if (w[0] == "order") {
      if (w.size() < 2) return Error(no, "order needs pattern numbers");
      for (size_t i = 1; i < w.size(); ++i) {
        auto n = ParseNumber(w[i]);
        if (!n || *n > 63) return Error(no, "order entry \"" + w[i] + "\" is not a pattern number");
        // Several order lines add up to one order. The line number is kept because a missing
        // pattern can be told only after the whole text is read.
        order_.push_back({static_cast<int>(*n), no});
      }
    } else {
      Error(no, "unknown statement \"" + w[0] + "\" (expected title, sample, pattern or order)");
    }
  }

  // A time is bytes of sound ("1200") or milliseconds at the design rate ("80ms").
  struct Time {
    // The count as written, in bytes or milliseconds depending on ms.
    uint32_t value;
    bool ms;
  };
  std::optional<Time> ParseTime(const std::string& s) {
    if (s.size() > 2 && s.substr(s.size() - 2) == "ms") {
      auto n = ParseNumber(std::string_view(s).substr(0, s.size() - 2));
      if (!n) return std::nullopt;
      return Time{*n, true};
    }
    auto n = ParseNumber(s);
    if (!n) return std::nullopt;
    return Time{*n, false};
  }

  // Notices a fault by the growth of the error list, so the individual settings need not flag it
  // themselves.
  void SampleLine(int no, const std::string& line) {
    const size_t errors_before = errors_.size();
    SampleSetting(no, line);
    if (errors_.size() != errors_before) sample_faulty_ = true;
  }

  // Stores one setting in the patch, or in times_ if it is a time. Relations between settings are
  // left to FinishSample, since their order in the block is free.
  void SampleSetting(int no, const std::string& line) {
    const auto w = Words(line);
    Patch& p = sample_.patch;
    const std::string& key = w[0];
    // Leaves the target unchanged on an error, so the patch keeps its earlier value.
    auto number = [&](uint32_t lo, uint32_t hi, uint32_t& out) {
      auto n = w.size() == 2 ? ParseNumber(w[1]) : std::nullopt;
      if (!n || *n < lo || *n > hi) {
        Error(no,
              key + " needs one number from " + std::to_string(lo) + " to " + std::to_string(hi));
        return;
      }
      out = *n;
    };
    auto time = [&](size_t index, const std::string& what) -> bool {
      auto t = w.size() > index ? ParseTime(w[index]) : std::nullopt;
      if (!t) {
        Error(no, key + " needs a time in bytes or ms" + (what.empty() ? "" : " for " + what));
        return false;
      }
      // The key is the setting's name plus the word's index: "loop 128 64" fills loop1 and loop2,
      // the names FinishSample looks up. Conversion waits until then because the rate may be set
      // on a later line. Repeating a setting overwrites its earlier times.
      times_[key + std::to_string(index)] = {*t, no};
      return true;
    };
    // The settings that take one number in a range and nothing else.
    struct NumberSetting {
      const char* key;
      uint32_t lo, hi;
      // Says which Patch field the setting fills, so one loop can serve the whole table.
      uint32_t Patch::*field;
    };
    static constexpr NumberSetting kNumberSettings[] = {
        {"duty", 1, 99, &Patch::duty_percent},        {"noise", 0, 100, &Patch::noise_percent},
        {"seed", 1, 999999999, &Patch::seed},         {"lowpass", 1, 20000, &Patch::lowpass_hz},
        {"highpass", 1, 20000, &Patch::highpass_hz},  {"poles", 1, 2, &Patch::poles},
        {"sustain", 0, 100, &Patch::sustain_percent}, {"amp", 0, 100, &Patch::amp_percent}};
    for (const NumberSetting& setting : kNumberSettings) {
      if (key == setting.key) return number(setting.lo, setting.hi, p.*setting.field);
    }
    if (key == "wave") {
      static const std::map<std::string, Wave> kWaves = {{"sine", Wave::kSine},
                                                         {"square", Wave::kSquare},
                                                         {"saw", Wave::kSaw},
                                                         {"triangle", Wave::kTriangle},
                                                         {"noise", Wave::kNoise}};
      auto it = w.size() == 2 ? kWaves.find(w[1]) : kWaves.end();
      if (it == kWaves.end()) return Error(no, "wave must be sine, square, saw, triangle or noise");
      p.wave = it->second;
    } else if (key == "rate") {
      auto n = w.size() == 2 ? ParseNote(w[1]) : std::nullopt;
      if (!n) return Error(no, "rate needs a note from C-1 to B-3");
      rate_note_ = *n;
    } else if (key == "cycle") {
      number(2, 4096, p.cycle_bytes);
      // After a failed number the old value is still there and even, so one mistake gives one
      // message.
      if (p.cycle_bytes % 2 != 0) {
        Error(no, "cycle must be an even number of bytes");
        p.cycle_bytes = 0;
      }
      has_pitch_ = true;
    } else if (key == "pitch") {
      number(1, 20000, p.pitch_hz);
      has_pitch_ = true;
    } else if (key == "sweep") {
      auto n = w.size() == 3 ? ParseNumber(w[1]) : std::nullopt;
      if (!n || *n < 1 || *n > 20000)
        return Error(no, "sweep needs a target pitch from 1 to 20000 and a halving time");
      p.sweep_to_hz = *n;
      time(2, "the halving");
    } else if (key == "vibrato") {
      auto n = w.size() == 3 ? ParseNumber(w[2]) : std::nullopt;
      if (!n || *n < 1 || *n > 100)
        return Error(no, "vibrato needs a period and a depth from 1 to 100 cents");
      p.vibrato_cents = *n;
      time(1, "the period");
    } else if (key == "attack" || key == "decay" || key == "release" || key == "length") {
      if (w.size() != 2) return Error(no, key + " needs one time in bytes or ms");
      time(1, "");
    } else if (key == "loop") {
      if (w.size() < 2 || w.size() > 3)
        return Error(no, "loop needs a start and an optional length");
      if (time(1, "the start") && w.size() == 3) time(2, "the length");
    } else {
      Error(no, "unknown sample setting \"" + key + "\"");
    }
  }

  // Converts a stored time to bytes: ms at the design rate, rounded; byte counts as given.
  uint32_t Bytes(const std::string& key, bool round_even, uint32_t rate_hz) {
    auto it = times_.find(key);
    if (it == times_.end()) return 0;
    // Capped far beyond any sample's length, which keeps the envelope's
    // fixed-point products inside 64 bits.
    constexpr uint64_t kLongest = uint64_t{1} << 20;
    const Time t = it->second.first;
    // Byte counts are not rounded even when round_even is set, so an odd length or loop is
    // reported, not silently changed.
    if (!t.ms) return static_cast<uint32_t>(std::min<uint64_t>(t.value, kLongest));
    // Rounds to the nearest byte: 80 ms at 8287 Hz is 662.96, so 663, which round_even lifts to
    // 664.
    uint64_t b = (uint64_t{t.value} * rate_hz + 500) / 1000;
    if (round_even) b = (b + 1) & ~uint64_t{1};
    return static_cast<uint32_t>(std::min<uint64_t>(b, kLongest));
  }
  // The line on which a time was set, or the line that opened the sample if it was not set, for
  // messages.
  int TimeLine(const std::string& key) {
    auto it = times_.find(key);
    return it == times_.end() ? sample_.line : it->second.second;
  }

  // Converts the times to bytes, checks the settings against each other and synthesises the sound.
  // ok records whether the patch can be synthesised; a sample that fails stays out of samples_ but
  // counts as defined.
  void FinishSample() {
    Patch& p = sample_.patch;
    const int no = sample_.line;
    const std::string who = "sample " + std::to_string(current_sample_) + ": ";
    defined_samples_.insert(current_sample_);  // also when faulty: no follow-on errors
    if (sample_faulty_)
      return;  // its settings' errors are reported; the rest would follow from them
    // Comes first because each time in milliseconds depends on it. The default note C-2 gives
    // 3546895 / 428 = 8287 Hz.
    p.rate_hz = kClock / kPeriods[rate_note_];
    p.attack_bytes = Bytes("attack1", false, p.rate_hz);
    p.decay_bytes = Bytes("decay1", false, p.rate_hz);
    p.release_bytes = Bytes("release1", false, p.rate_hz);
    p.sweep_half_bytes = Bytes("sweep2", false, p.rate_hz);
    p.vibrato_bytes = Bytes("vibrato1", false, p.rate_hz);
    if (times_.count("vibrato1") && (p.vibrato_bytes == 0 || p.cycle_bytes == 0)) {
      Error(TimeLine("vibrato1"), who + "a vibrato needs a cycle and a period above 0");
      // A cleared period skips the loop check on whole vibrato periods further down.
      p.vibrato_bytes = 0;
    }
    if (times_.count("sweep2") && p.sweep_half_bytes == 0)
      Error(TimeLine("sweep2"), who + "the sweep's halving time must not be 0");
    // A length in ms is rounded up to even, because the module stores lengths in words.
    p.length_bytes = Bytes("length1", true, p.rate_hz);
    bool ok = true;
    if (!times_.count("length1")) {
      Error(no, who + "has no length");
      ok = false;
    } else if (p.length_bytes == 0 || p.length_bytes % 2 != 0 || p.length_bytes > kMaxSoundBytes) {
      Error(TimeLine("length1"), who + "length must be an even number of bytes from 2 to " +
                                     std::to_string(kMaxSoundBytes));
      ok = false;
    }
    // Noise is the one wave that may go without a pitch.
    if (!has_pitch_ && p.wave != Wave::kNoise) {
      Error(no, who + "needs a cycle or a pitch");
      ok = false;
    }
    if (p.cycle_bytes > 0 && p.pitch_hz > 0) {
      Error(no, who + "has both a cycle and a pitch; give one");
      ok = false;
    }
    if (p.sweep_half_bytes > 0 && p.cycle_bytes > 0) {
      Error(TimeLine("sweep2"), who + "a sweep needs a pitch, not a cycle");
      ok = false;
    }
    if (times_.count("loop1")) {
      // Without a given length the loop runs to the end of the sample: a length of 4096 and a
      // start of 1024 give 3072. The min keeps the subtraction from wrapping when the start lies
      // past the end.
      p.loop_start = Bytes("loop1", true, p.rate_hz);
      p.loop_length = times_.count("loop2")
                          ? Bytes("loop2", true, p.rate_hz)
                          : p.length_bytes - std::min(p.length_bytes, p.loop_start);
      const int at = TimeLine("loop1");
      // The chain reports the first broken rule only. Later branches may count on earlier ones:
      // from the third on, the loop is even, not empty and within the sample. A start of 0 can't
      // be used, as RenderPreview reads it as no loop.
      if (p.loop_start < 2 || p.loop_start % 2 != 0) {
        Error(at, who + "loop start must be an even byte from 2 on (0 means no loop)");
        ok = false;
      } else if (p.loop_length < 2 || p.loop_length % 2 != 0 ||
                 p.loop_start + p.loop_length > p.length_bytes) {
        Error(at, who + "loop must be an even number of bytes and end within the sample");
        ok = false;
      } else if (p.cycle_bytes > 0 &&
                 (p.loop_start % p.cycle_bytes != 0 || p.loop_length % p.cycle_bytes != 0)) {
        // Whole cycles let the wave meet itself at the seam. With a cycle of 32, a start of 1024
        // is fine but 1040 is 32.5 cycles in.
        Error(at, who + "loop start and length must be whole cycles of " +
                      std::to_string(p.cycle_bytes) + " bytes");
        ok = false;
      } else if (p.vibrato_bytes > 0 && p.loop_length % p.vibrato_bytes != 0) {
        // Otherwise the pitch would jump at the seam, from one point of the vibrato to another.
        Error(at, who + "loop length must be whole vibrato periods of " +
                      std::to_string(p.vibrato_bytes) + " bytes");
        ok = false;
      } else if (p.sweep_half_bytes > 0 && p.sustain_percent > 0) {
        // The pitch goes on changing with time, so the end of an audible loop would not match its
        // start.
        Error(at, who + "a sweeping pitch can only loop its silent tail (sustain 0)");
        ok = false;
      } else if (p.release_bytes > 0) {
        Error(at, who + "a looped sample has no release");
        ok = false;
      } else if (p.loop_start < p.attack_bytes + p.decay_bytes && p.sustain_percent < 100) {
        // The loop would repeat part of the fade down to the sustain level. At sustain 100 there
        // is no such fall, so the case is let through.
        Error(at, who + "loop starts before the envelope reaches its sustain level");
        ok = false;
      }
    }
    if (ok && p.attack_bytes + p.decay_bytes + p.release_bytes > p.length_bytes)
      Warning(no, who + "attack, decay and release are longer than the sample");
    if (ok) {
      sample_.sound = Synthesise(p);
      // Must come before the move below, because it reads the sound and the patch from sample_.
      CheckSound(no, who);
      samples_[current_sample_] = std::move(sample_);
    }
  }

  // Clicks: an unlooped sample should end near silence, a loop's seam should be
  // no steeper than the steepest step inside the loop.
  void CheckSound(int no, const std::string& who) {
    const Patch& p = sample_.patch;
    const auto& s = sample_.sound;
    if (p.loop_length == 0) {
      if (std::abs(s.back()) > 8)
        Warning(no, who + "ends at level " + std::to_string(s.back()) +
                        " and will click: add a release or a decay to 0");
      // A voice that stops no longer adds its zero level to the mix, so the
      // output steps down by an eighth of its range.
      Warning(no, who +
                      "does not loop: its voice stops when it ends and the output level "
                      "steps down; loop its silent tail");
      return;
    }
    // Measures the loop against itself, so a harsh wave with large steps of its own is not blamed
    // for its seam. If the steepest step is 5, a seam of 7 passes and one of 8 warns.
    int steepest = 0;
    for (uint32_t i = p.loop_start + 1; i < p.loop_start + p.loop_length; ++i)
      steepest = std::max(steepest, std::abs(s[i] - s[i - 1]));
    // The step heard on looping, from the loop's last byte back to its first.
    const int seam = std::abs(s[p.loop_start] - s[p.loop_start + p.loop_length - 1]);
    if (seam > steepest + 2)
      Warning(no, who + "loop seam jumps by " + std::to_string(seam) + " and will click");
  }

  void PatternLine(int no, const std::string& line) {
    std::string_view rest = line;
    // An optional row number in front: "12 C-2 01 ... | ...".
    const int row = static_cast<int>(pattern_.rows.size());
    size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
    // Digits count as a row number only with a space after them. A wrong number is reported, but
    // the row is still read and added, so later rows keep their places.
    if (digits > 0 && digits < rest.size() && rest[digits] == ' ') {
      auto n = ParseNumber(rest.substr(0, digits));
      if (!n || static_cast<int>(*n) != row)
        Error(no, "row number " + std::string(rest.substr(0, digits)) +
                      " out of sequence (expected " + std::to_string(row) + ")");
      rest = rest.substr(digits);
    }
    // Returns before adding a row, so the pattern stays at 64 rows and FinishPattern has no row
    // count to complain about.
    if (row >= kRows) return Error(no, "pattern has more than 64 rows");
    // A faulty row still counts as a row, so that it is the only error reported.
    std::array<Cell, 4>& cells = pattern_.rows.emplace_back();
    size_t start = 0;
    for (int c = 0; c < 4; ++c) {
      size_t bar = rest.find('|', start);
      // The first three cells must end at a bar and the fourth must not, so exactly three bars
      // pass.
      if ((bar == std::string_view::npos) != (c == 3)) {
        cells = {};
        return Error(no, "a row has four cells separated by '|'");
      }
      std::string_view cell_text =
          rest.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
      if (!ParseCell(no, c + 1, cell_text, cells[c])) {
        // The cells after a faulty one stay empty and unread, so a row reports its first bad cell
        // only.
        cells[c] = {};
        return;
      }
      start = bar + 1;
    }
  }

  // Fills a cell from its three words. On false the cell may be half filled, and the caller clears
  // it.
  bool ParseCell(int no, int channel, std::string_view text, Cell& cell) {
    cell.line = no;
    const auto w = Words(text);
    const std::string where = "channel " + std::to_string(channel) + ": ";
    if (w.size() != 3) {
      Error(no, where + "a cell is note, sample and effect, e.g. \"C-2 01 C20\" or \"--- .. ...\"");
      return false;
    }
    if (w[0] != "---") {
      auto n = ParseNote(w[0]);
      if (!n) {
        Error(no, where + "\"" + w[0] + "\" is not a note from C-1 to B-3");
        return false;
      }
      cell.period = kPeriods[*n];
    }
    if (w[1] != "..") {
      // Exactly two characters are required: "01" is accepted and "1" is not.
      auto s = w[1].size() == 2 ? ParseNumber(w[1]) : std::nullopt;
      if (!s || *s < 1 || *s > kSamples) {
        Error(no, where + "\"" + w[1] + "\" is not a sample number from 01 to 31");
        return false;
      }
      cell.sample = static_cast<uint8_t>(*s);
      // RenderPreview would start such a voice with a step of 0 and hold the sample's first byte.
      if (cell.period == 0) {
        Error(no, where + "a sample number needs a note");
        return false;
      }
    }
    if (w[2] != "...") {
      const std::string& e = w[2];
      const int hi = e.size() == 3 ? HexDigit(e[1]) : -1;
      const int lo = e.size() == 3 ? HexDigit(e[2]) : -1;
      if (hi < 0 || lo < 0) {
        Error(no, where + "\"" + e + "\" is not an effect letter and two hex digits");
        return false;
      }
      // The two digits are stored as hex for each effect, also for D, where the player reads them
      // as decimal: D12 is stored as 0x12 and means row 12.
      const int x = hi * 16 + lo;
      const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(e[0])));
      switch (letter) {
        case 'B':
          cell.effect = 0xB;
          break;
        case 'C':
          // The limit is 16 in decimal, so C10 is the loudest value and C11 is refused.
          if (x > 16) {
            Error(no, where + "volume " + e + " is above C10 (16, full volume)");
            return false;
          }
          cell.effect = 0xC;
          break;
        case 'D':
          if (hi > 9 || lo > 9 || hi * 10 + lo > 63) {
            Error(no, where + "break " + e + " must name a row from D00 to D63 in decimal");
            return false;
          }
          cell.effect = 0xD;
          break;
        case 'F':
          // RenderPreview ignores a speed of 0, so F00 would have no effect.
          if (x == 0) {
            Error(no, where + "F00 does nothing; speed is F01 to FFF ticks per row");
            return false;
          }
          cell.effect = 0xF;
          break;
        default:
          Error(no, where + "effect \"" + e + "\" is not played; only B, C, D and F are");
          return false;
      }
      cell.param = static_cast<uint8_t>(x);
    }
    // Only a warning, because RenderPreview caps the rate and the note still sounds, if too low.
    // F-3 plays at 22168 Hz and passes; F#3 would need 23489.
    if (cell.period != 0 && kClock / cell.period > kMixRate)
      Warning(no, where + w[0] + " plays above the mixer's 22222 Hz");
    return true;
  }

  // A pattern without its "end" has that error already; its row count is not checked.
  void FinishPattern(bool closed = true) {
    if (closed && pattern_.rows.size() != kRows)
      Error(pattern_.line, "pattern " + std::to_string(current_pattern_) + " has " +
                               std::to_string(pattern_.rows.size()) + " rows; a pattern has 64");
    while (pattern_.rows.size() < kRows) pattern_.rows.push_back({});
    patterns_[current_pattern_] = std::move(pattern_);
  }

  // First checks the song as a whole, then writes the module if no error has turned up anywhere,
  // including those from reading the lines.
  void Assemble(int last_line) {
    if (patterns_.empty()) Error(last_line, "the song has no pattern");
    if (order_.empty()) Error(last_line, "the song has no order");
    if (order_.size() > 128) Error(order_[128].second, "the order has more than 128 entries");
    // The map is sorted, so its last key is the highest pattern number.
    const int count = patterns_.empty() ? 0 : patterns_.rbegin()->first + 1;
    for (int i = 0; i < count; ++i)
      if (!patterns_.count(i))
        Error(patterns_.upper_bound(i)->second.line,
              "pattern " + std::to_string(i) + " is missing: patterns are numbered from 0 on");
    for (const auto& [n, line] : order_)
      if (!patterns_.count(n))
        Error(line, "order names pattern " + std::to_string(n) + ", which is not defined");
    for (const auto& [n, pat] : patterns_)
      for (const auto& row : pat.rows)
        for (const Cell& c : row) {
          // insert tells whether the number is new, so each undefined sample is reported once, at
          // its first use in pattern order.
          if (c.sample != 0 && !defined_samples_.count(c.sample) &&
              reported_samples_.insert(c.sample).second)
            Error(c.line, "sample " + std::to_string(c.sample) + " is not defined");
          if (c.effect == 0xB && c.param >= order_.size() && !order_.empty())
            Warning(c.line, "B jumps to position " + std::to_string(c.param) +
                                " beyond the order's end: the song stops there");
        }
    // From here on the patterns run from 0 without gaps, the order has 1 to 128 entries and each
    // sample in use has its sound.
    if (!errors_.empty()) return;

    size_t sample_bytes = 0;
    for (const auto& [n, s] : samples_) sample_bytes += s.sound.size() + 2;
    // Two patterns and one sample of 4096 bytes take 1084 + 2048 + 4098 = 7230 bytes in the layout
    // above.
    const size_t total = kModuleHeaderBytes + kPatternBytes * count + sample_bytes;
    if (total > kModuleEnd) {
      Error(last_line, "the module takes " + std::to_string(total) + " bytes, more than the " +
                           std::to_string(kModuleEnd) + " it may have (" + std::to_string(count) +
                           " patterns, " + std::to_string(sample_bytes) + " sample bytes)");
      return;
    }

    std::vector<uint8_t>& m = result_.module;
    // The zeros also serve as padding for short names, as finetune, as unused order entries and as
    // the lead bytes of the samples.
    m.assign(total, 0);
    std::memcpy(m.data(), title_.data(), title_.size());
    for (int i = 1; i <= kSamples; ++i) {
      const size_t rec = 20 + 30 * (i - 1);
      auto it = samples_.find(i);
      if (it == samples_.end()) {
        // A sample that is not defined keeps length 0 and gets the one-word loop that stands for
        // no loop.
        PutWord(m, rec + 28, 1);
        continue;
      }
      const SampleDef& s = it->second;
      std::memcpy(&m[rec], s.name.data(), s.name.size());
      // The length counts the two lead bytes: 4096 bytes of sound are written as 2049 words.
      PutWord(m, rec + 22, static_cast<uint32_t>((s.sound.size() + 2) / 2));
      m[rec + 25] = 64;
      // The sound starts after two lead bytes, and the loader registers the
      // record's loop start as the byte index into the sound and its loop end
      // less 2: so the words written here make the sound's own bytes
      // loop_start .. loop_start + loop_length - 1 cycle.
      if (s.patch.loop_length > 0) {
        // A loop of 64 bytes from 128 is written as 64 and 33 words. RenderPreview reads a start
        // of 128 and an end of 128 + 66 - 2 = 192, so bytes 128 to 191 repeat.
        PutWord(m, rec + 26, s.patch.loop_start / 2);
        PutWord(m, rec + 28, (s.patch.loop_length + 2) / 2);
      } else {
        PutWord(m, rec + 28, 1);
      }
    }
    m[dat::kSongLengthOffset] = static_cast<uint8_t>(order_.size());
    m[dat::kSongLengthOffset + 1] = 127;
    for (size_t i = 0; i < order_.size() && i < 128; ++i)
      m[dat::kOrderOffset + i] = static_cast<uint8_t>(order_[i].first);
    std::memcpy(&m[dat::kTagOffset], "M.K.", 4);
    for (const auto& [n, pat] : patterns_) {
      const size_t base = kModuleHeaderBytes + kPatternBytes * n;
      for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < 4; ++c) {
          const Cell& cell = pat.rows[r][c];
          uint8_t* b = &m[base + 16 * r + 4 * c];
          // C-2 with sample 18 and C10: the period 428 is 0x1AC and the sample 0x12, so the four
          // bytes are 11 AC 2C 10 in hex.
          b[0] = static_cast<uint8_t>((cell.sample & 0xF0) | (cell.period >> 8));
          b[1] = static_cast<uint8_t>(cell.period & 0xFF);
          b[2] = static_cast<uint8_t>(((cell.sample & 0x0F) << 4) | cell.effect);
          b[3] = cell.param;
        }
    }
    size_t at = kModuleHeaderBytes + kPatternBytes * count;
    // The map runs in ascending order, and it has to: RenderPreview finds each sample by adding up
    // the lengths of those before it.
    for (const auto& [n, s] : samples_) {
      at += 2;  // two lead bytes of silence
      for (int8_t v : s.sound) m[at++] = static_cast<uint8_t>(v);
    }
  }

  std::string source_;
  BuildResult result_;
  // Kept apart from result_ until the end of Run, because checks made late can concern early
  // lines.
  std::vector<std::pair<int, std::string>> errors_, warnings_;  // line, message
  State state_ = State::kTop;
  // The line that opened the current block, named when its "end" is missing.
  int block_line_ = 0;
  std::string title_;
  std::map<int, SampleDef> samples_;
  // defined_samples_ holds each number whose block was read, faulty or not; samples_ has just
  // those with a sound.
  std::set<int> defined_samples_, reported_samples_;
  std::map<int, Pattern> patterns_;
  std::vector<std::pair<int, int>> order_;  // pattern, line
  int current_sample_ = 0;
  SampleDef sample_;
  // The times of the current sample, by setting name and word index, each with its source line.
  std::map<std::string, std::pair<Time, int>> times_;
  // Index into kPeriods of the note at which the current sample is designed to play.
  int rate_note_ = 12;
  bool has_pitch_ = false;
  // Set once any line of the current sample has failed; FinishSample then skips its checks.
  bool sample_faulty_ = false;
  int current_pattern_ = 0;
  Pattern pattern_;
};

}  // namespace

// Makes a fresh Compiler for each call, so nothing carries over between songs. source_name appears
// only as the prefix of messages.
BuildResult BuildModuleFromText(std::string_view text, std::string_view source_name) {
  return Compiler(source_name).Run(text);
}

}  // namespace song
