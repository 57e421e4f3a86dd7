// The key script: a keyboard typed on the machine's clock, for the headless recorder (--keys),
// and for any front-end that types an answer for the user (the web page's ?sound=).
//
//   "s 2 7 @60s esc": a key name types the key (make, then break kKeyHoldTime later) at the
//   script's current time; "+5s", "+250ms" move that time on, "@60s" sets it from the start.
//   Names: letters (a capital with Shift), digits, esc, enter, space, f1-f12, up, down, left,
//   right. Keys named at one time are typed kKeyStagger apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine.h"
#include "pc/time.h"

namespace frontend {

// One scan code sent to the keyboard at a machine time.
struct ScriptedKey {
  pc::Nanos at = 0;
  uint8_t scan_code = 0;
  bool operator==(const ScriptedKey&) const = default;
};

inline constexpr pc::Nanos kKeyHoldTime = 100 * pc::kMillisecond;
// Between keys that a script names at the same time.
inline constexpr pc::Nanos kKeyStagger = 5 * pc::kMillisecond;

// "250ms", "90s", "10m", "1h", or several joined ("1m30s"); nullopt (and why) otherwise.
std::optional<pc::Nanos> ParseDuration(std::string_view text, std::string* why = nullptr);
// The scan codes of a script, in the order they are sent; nullopt (and why) for a script with
// an unknown name or a bad time.
std::optional<std::vector<ScriptedKey>> ParseKeyScript(std::string_view text,
                                                       std::string* why = nullptr);
// The script that types each character of `answer` that has a key, one at `first`, the next
// `step` later and so on; characters without a key are left out.
std::string KeyScriptForAnswer(std::string_view answer, pc::Nanos first, pc::Nanos step);
// The time of the script's last scan code; -1 for none.
pc::Nanos LastKeyTime(const std::vector<ScriptedKey>& keys);
// Hands every scan code to the machine's keyboard at its time.
void ScheduleKeys(pc::Machine& machine, const std::vector<ScriptedKey>& keys);

}  // namespace frontend
