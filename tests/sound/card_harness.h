// A virtual PC for the sound and music tests: typed answers, the card's bytes, the text screen
// and the port trace, on top of the shared test machine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine.h"
#include "support/test_machine.h"

namespace sound_test {

using pc::kMillisecond;
using pc::kSecond;
using pc::Nanos;

inline constexpr char kEscKey = 27;
inline constexpr char kEnterKey = '\r';

// Scan code set 1 of a lower-case letter or digit, Esc and Enter; 0 for anything else.
inline uint8_t ScanCode(char c) {
  constexpr std::string_view kRows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
  constexpr uint8_t kFirst[] = {0x02, 0x10, 0x1E, 0x2C};
  if (c == kEscKey) return 0x01;
  if (c == kEnterKey) return 0x1C;
  for (int r = 0; r < 4; ++r) {
    const size_t i = kRows[r].find(c);
    if (i != std::string_view::npos) return static_cast<uint8_t>(kFirst[r] + i);
  }
  return 0;
}

struct Rig {
  karvonia_test::TestMachine test;
  pc::MachineConfig& config = test.config;

  // Types each character (a capital with Shift) one after another from `at`, `gap` apart.
  void Type(std::string_view text, Nanos at = 10 * kMillisecond, Nanos gap = 40 * kMillisecond) {
    for (char c : text) {
      const bool shift = c >= 'A' && c <= 'Z';
      const uint8_t code = ScanCode(shift ? static_cast<char>(c - 'A' + 'a') : c);
      if (shift) test.ScheduleKey(at, 0x2A);
      test.ScheduleKeyPress(at + 2 * kMillisecond, code, 8 * kMillisecond);
      if (shift) test.ScheduleKey(at + 12 * kMillisecond, 0xAA);
      at += gap;
    }
  }

  // Alt with a letter: the BIOS gives character 0 and then the letter's scan code.
  void TypeWithAlt(char letter, Nanos at) {
    test.ScheduleKey(at, 0x38);
    test.ScheduleKeyPress(at + 2 * kMillisecond, ScanCode(letter), 8 * kMillisecond);
    test.ScheduleKey(at + 12 * kMillisecond, 0xB8);
  }

  int Run(const std::function<void()>& body) {
    test.RecordAudio();
    test.RecordTrace();
    return test.Run(body);
  }

  pc::Machine& machine() { return test.machine(); }
  pc::SbDsp& dsp() { return *test.machine().GetDsp(); }
  const std::vector<uint8_t>& Played() const { return test.Audio(); }

  // Row r (from 1) of the 80x25 text screen as it stands, trailing blanks trimmed.
  std::string Row(int r) {
    const uint8_t* text = machine().GetMemory().Data() + 0xB8000 + (r - 1) * 160;
    std::string row;
    for (int c = 0; c < 80; ++c) row.push_back(static_cast<char>(text[2 * c]));
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
  }

  // Trace lines of port accesses ("in"/"out") from line `from` on.
  std::vector<std::string> PortAccesses(size_t from = 0) const {
    std::vector<std::string> ports;
    const auto& trace = test.Trace();
    for (size_t i = from; i < trace.size(); ++i) {
      const std::string& line = trace[i];
      const size_t space = line.find(' ');
      const std::string_view rest = std::string_view(line).substr(space + 1);
      if (rest.starts_with("in ") || rest.starts_with("out ")) ports.emplace_back(rest);
    }
    return ports;
  }
};

}  // namespace sound_test
