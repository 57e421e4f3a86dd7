/*
 * Turns a typed script into timed scan codes for the machine's keyboard. ParseKeyScript splits the
 * text at white space; a word starting with + or @ goes through ParseDuration and moves the
 * script's clock, and any other word becomes the make and break codes of one key at that clock.
 * ScheduleKeys then hands the list to the machine. KeyScriptForAnswer works the other way, writing
 * script text that ParseKeyScript can read. Parsing stops at the first bad word, with the reason
 * in `why` when the caller passed one.
 */
#include "frontend/key_script.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "media/scan_codes.h"

namespace frontend {

namespace {

using host::kBreakBit;
using host::kExtendedPrefix;
using host::kScanDown;
using host::kScanEnter;
using host::kScanEsc;
using host::kScanF1;
using host::kScanF11;
using host::kScanLeft;
using host::kScanLeftShift;
using host::kScanRight;
using host::kScanSpace;
using host::kScanUp;
using host::ScanCodeForChar;

void Say(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

// Reads a run of decimal digits at the front of text into value; false when there are none or
// the number does not fit.
bool TakeNumber(std::string_view& text, uint64_t& value) {
  size_t n = 0;
  while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
  // Eighteen digits always fit in 64 bits, signed or not, so from_chars cannot overflow. Leading
  // zeros count towards the limit.
  if (n == 0 || n > 18) return false;
  std::from_chars(text.data(), text.data() + n, value);
  text.remove_prefix(n);
  return true;
}

// "f1" .. "f12": the function key's make code.
std::optional<uint8_t> FunctionKeyScanCode(std::string_view name) {
  uint64_t n = 0;
  // Refusing a leading 0 keeps out "f0" and "f01". A lone "f" is too short and so remains the
  // letter key in ParseKeyScript.
  if (name.size() < 2 || name[0] != 'f' || name[1] == '0') return std::nullopt;
  std::string_view digits = name.substr(1);
  if (!TakeNumber(digits, n) || !digits.empty() || n < 1 || n > 12) return std::nullopt;
  // F1 to F10 have consecutive codes, F11 and F12 a range of their own: "f10" gives kScanF1 + 9,
  // "f12" gives kScanF11 + 1.
  return n <= 10 ? static_cast<uint8_t>(kScanF1 + n - 1) : static_cast<uint8_t>(kScanF11 + n - 11);
}

// "up", "down", "left", "right": the arrow's make code (sent after E0h).
std::optional<uint8_t> ArrowScanCode(std::string_view name) {
  if (name == "up") return kScanUp;
  if (name == "down") return kScanDown;
  if (name == "left") return kScanLeft;
  if (name == "right") return kScanRight;
  return std::nullopt;
}

}  // namespace

std::optional<pc::Nanos> ParseDuration(std::string_view text, std::string* why) {
  constexpr pc::Nanos kMax = 1000LL * 3600 * pc::kSecond;  // a thousand hours
  // Without this test an empty text would skip the loop and pass as a time of 0.
  if (text.empty()) {
    Say(why, "a time is needed, e.g. 250ms, 90s, 10m or 1h");
    return std::nullopt;
  }
  const std::string_view whole = text;
  pc::Nanos total = 0;
  // Each round takes one number with its unit and adds it up: "1m30s" is 60 s, then 30 s more, 90
  // s in all. Units may come in any order and may repeat.
  while (!text.empty()) {
    uint64_t number = 0;
    if (!TakeNumber(text, number)) {
      Say(why, "'" + std::string(whole) + "' is not a time like 250ms, 90s, 10m or 1h");
      return std::nullopt;
    }
    pc::Nanos unit = 0;
    // "ms" must be tried before "m", or "250ms" would be taken as 250 minutes with a stray "s"
    // left over.
    if (text.starts_with("ms")) {
      unit = pc::kMillisecond;
      text.remove_prefix(2);
    } else if (text.starts_with("s")) {
      unit = pc::kSecond;
      text.remove_prefix(1);
    } else if (text.starts_with("m")) {
      unit = 60 * pc::kSecond;
      text.remove_prefix(1);
    } else if (text.starts_with("h")) {
      unit = 3600 * pc::kSecond;
      text.remove_prefix(1);
    } else if (text.empty()) {
      Say(why, "'" + std::string(whole) + "' needs a unit: ms, s, m or h");
      return std::nullopt;
    } else if (text[0] == '.' || text[0] == ',') {
      Say(why, "'" + std::string(whole) +
                   "' has a fraction, and times are whole numbers: write it in a smaller unit "
                   "(1500ms, not 1.5s)");
      return std::nullopt;
    } else {
      Say(why, "'" + std::string(whole) + "' is not a time like 250ms, 90s, 10m or 1h: '" +
                   std::string(text.substr(0, 1)) + "' is not a unit (ms, s, m or h)");
      return std::nullopt;
    }
    // The number is compared with kMax / unit first, so the multiplication after it cannot
    // overflow. "1001h" fails that test; "1000h1ms" passes it and fails on the sum.
    if (number > static_cast<uint64_t>(kMax / unit) ||
        total + static_cast<pc::Nanos>(number) * unit > kMax) {
      Say(why, "'" + std::string(whole) + "' is too long");
      return std::nullopt;
    }
    total += static_cast<pc::Nanos>(number) * unit;
  }
  return total;
}

std::optional<std::vector<ScriptedKey>> ParseKeyScript(std::string_view text, std::string* why) {
  std::vector<ScriptedKey> keys;
  pc::Nanos now = 0;
  int typed_at_now = 0;  // keys already typed at the script's current time
  // Keys named at one time are typed one after another, kKeyStagger apart, as fingers would.
  // A capital's Shift goes down just before its key and up just after the key's make code, so
  // it never reaches the keys typed after it; the key itself is held for kKeyHoldTime.
  // A key of the extended block (the arrows) sends E0h before its make and its break code.
  auto type = [&](uint8_t make, bool shift, bool extended = false) {
    // The first key at a given time falls exactly on it, the third 10 ms later. The list is not
    // sorted by time: a key's break at 100 ms stands before the next key's make at 5 ms.
    const pc::Nanos at = now + typed_at_now++ * kKeyStagger;
    if (shift) keys.push_back({at, kScanLeftShift});
    if (extended) keys.push_back({at, kExtendedPrefix});
    keys.push_back({at, make});
    if (shift) keys.push_back({at, static_cast<uint8_t>(kScanLeftShift | kBreakBit)});
    if (extended) keys.push_back({at + kKeyHoldTime, kExtendedPrefix});
    keys.push_back({at + kKeyHoldTime, static_cast<uint8_t>(make | kBreakBit)});
  };
  size_t pos = 0;
  while (pos < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[pos]))) {
      ++pos;
      continue;
    }
    size_t end = pos;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    const std::string_view word = text.substr(pos, end - pos);
    pos = end;
    if (word[0] == '+' || word[0] == '@') {
      std::string time_why;
      auto t = ParseDuration(word.substr(1), &time_why);
      if (!t) {
        Say(why, "'" + std::string(word) + "': " + time_why);
        return std::nullopt;
      }
      // "+" counts from the script's clock, not from the last staggered key, and "@" may also set
      // the clock back. After "s 2 +1s" the next key falls at 1 s, not at 1.005 s.
      now = word[0] == '+' ? now + *t : *t;
      typed_at_now = 0;
      continue;
    }
    // Key names match in either case, so "ESC" works. Single characters are looked up in the
    // unchanged word below, because their case decides whether Shift is pressed.
    std::string lower(word);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "esc") {
      type(kScanEsc, false);
    } else if (lower == "enter") {
      type(kScanEnter, false);
    } else if (lower == "space") {
      type(kScanSpace, false);
    } else if (auto function_key = FunctionKeyScanCode(lower)) {
      type(*function_key, false);
    } else if (auto arrow = ArrowScanCode(lower)) {
      type(*arrow, false, true);
    } else if (word.size() == 1 && ScanCodeForChar(word[0])) {
      type(*ScanCodeForChar(word[0]), std::isupper(static_cast<unsigned char>(word[0])) != 0);
    } else {
      Say(why, "unknown key '" + std::string(word) +
                   "' (keys are letters, digits, esc, enter, space, f1-f12, up, down, left, "
                   "right; times +5s, @60s)");
      return std::nullopt;
    }
  }
  return keys;
}

// With first at 1 s and step at 500 ms, "s2" gives "@1000ms s @1500ms 2 ". Times are cut to whole
// milliseconds, and a character without a key uses up no step.
std::string KeyScriptForAnswer(std::string_view answer, pc::Nanos first, pc::Nanos step) {
  std::string script;
  pc::Nanos at = first;
  for (const char c : answer) {
    if (!ScanCodeForChar(c)) continue;
    script += "@" + std::to_string(at / pc::kMillisecond) + "ms " + c + " ";
    at += step;
  }
  return script;
}

// Takes the maximum rather than the last entry, since the list is not in time order.
pc::Nanos LastKeyTime(const std::vector<ScriptedKey>& keys) {
  pc::Nanos last = -1;
  for (const ScriptedKey& key : keys) last = std::max(last, key.at);
  return last;
}

void ScheduleKeys(pc::Machine& machine, const std::vector<ScriptedKey>& keys) {
  for (const ScriptedKey& key : keys) machine.ScheduleKey(key.at, key.scan_code);
}

}  // namespace frontend
