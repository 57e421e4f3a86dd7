// Runs of the whole program on a virtual PC: the machine's state before and after, the text
// screens the program left, and a compact record of every frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fx/scroller.h"
#include "pc/frame.h"
#include "pc/machine.h"
#include "player/player.h"
#include "program/show_data.h"
#include "show/program.h"
#include "show/scene_script.h"
#include "support/test_machine.h"

namespace show_test {

// Scan codes (set 1) the runs type; a break code is the make code with bit 7 set.
inline constexpr uint8_t kEsc = 0x01;
inline constexpr uint8_t kN = 0x31;
inline constexpr uint8_t kA = 0x1E;
inline constexpr uint8_t kSpace = 0x39;
inline constexpr uint8_t Released(uint8_t make) { return make | 0x80; }

inline constexpr pc::Nanos Ms(int64_t ms) { return ms * pc::kMillisecond; }
// The user tick: 65536 clocks of 1193181 Hz.
inline constexpr pc::Nanos kTick = 65536LL * pc::kSecond / 1193181;

struct KeyAt {
  pc::Nanos at;
  uint8_t scan_code;
};

// Types a key: make code, break code 100 ms later.
inline std::vector<KeyAt> Type(pc::Nanos at, uint8_t make) {
  return {{at, make}, {at + Ms(100), Released(make)}};
}

struct FrameRecord {
  pc::Nanos time;
  uint64_t number;
  uint8_t mode;
  uint64_t hash;           // of the display memory
  int colour128_pixels;    // pixels of the invitation colour
  int colour128_top = -1;  // their first and last rows
  int colour128_bottom = -1;
  uint8_t dac128_red;
  bool dac_black;        // every entry but 128 is black
  int burning_low_rows;  // pixels of 90 to 115 (burning text) in rows 64-83
  // The scene script's state as the retrace began.
  uint8_t line_index;
  uint8_t line_row;
  bool line_shown;
  bool line_melted;
  int16_t levels[4];
  bool player_clock_hooked;
};

struct RunSetup {
  uint32_t heap_bytes = 560 * 1024;
  std::vector<KeyAt> keys;
  bool with_card = false;  // a Sound Blaster at 220h, IRQ 7
  bool with_data_file = true;
  std::vector<uint8_t> data_file = MakeDataFile();
  pc::Nanos max_time = 20LL * 60 * pc::kSecond;
  std::function<void()> program = ProgramMain;
  // Sees every frame as it is taken.
  std::function<void(const pc::Frame&)> on_frame;
};

struct RunResult {
  int exit_code = -1;
  std::vector<std::vector<std::string>> screens_left;  // each time it was left, and the last
  std::vector<std::string> final_rows;                 // the text screen at the end
  std::vector<std::string> text_rows;                  // all 25 rows, trailing blanks trimmed
  std::vector<uint8_t> row_attributes;                 // of each row's first cell
  platform::FarPtr keyboard_vector_before, tick_vector_before;
  platform::FarPtr keyboard_vector_after, tick_vector_after;
  uint8_t text_attribute = 0;
  uint16_t bios_keys_waiting = 0;
  uint32_t largest_free_after = 0;
  platform::FarPtr timer_vector_before, timer_vector_after;
  uint32_t pit_divisor_after = 0;
  std::vector<FrameRecord> frames;
};

inline uint64_t Hash(const uint8_t* bytes, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

inline RunResult RunShow(const RunSetup& setup) {
  karvonia_test::TestMachine test_machine;
  test_machine.config.heap_bytes = setup.heap_bytes;
  if (!setup.with_card) test_machine.config.sound_blaster.reset();
  test_machine.max_time = setup.max_time;
  if (setup.with_data_file) test_machine.WriteDosFile("karvonia.dat", setup.data_file);
  for (const KeyAt& key : setup.keys) test_machine.ScheduleKey(key.at, key.scan_code);
  pc::Machine& machine = test_machine.machine();
  RunResult result;
  machine.SetFrameCallback([&](const pc::Frame& frame) {
    FrameRecord record{frame.time,
                       frame.number,
                       frame.mode,
                       0,
                       0,
                       -1,
                       -1,
                       frame.dac[3 * 128],
                       true,
                       0,
                       LineIndex,
                       LineRow,
                       LineShown,
                       LineMelted,
                       {ChannelLevel[1], ChannelLevel[2], ChannelLevel[3], ChannelLevel[4]},
                       PlayerClockHooked};
    for (int i = 0; i < 768; ++i) {
      if (i / 3 != 128 && frame.dac[i] != 0) record.dac_black = false;
    }
    if (frame.mode == 0x13) {
      record.hash = Hash(frame.memory.data(), frame.memory.size());
      for (int i = 64 * 320; i < 84 * 320; ++i) {
        if (frame.memory[i] >= 90 && frame.memory[i] <= 115) ++record.burning_low_rows;
      }
      for (int i = 0; i < 64000; ++i) {
        if (frame.memory[i] != 128) continue;
        ++record.colour128_pixels;
        if (record.colour128_top < 0) record.colour128_top = i / 320;
        record.colour128_bottom = i / 320;
      }
    }
    result.frames.push_back(record);
    if (setup.on_frame) setup.on_frame(frame);
  });
  result.keyboard_vector_before = machine.InterruptVector(0x09);
  result.tick_vector_before = machine.InterruptVector(0x1C);
  result.timer_vector_before = machine.InterruptVector(0x08);
  result.exit_code = test_machine.Run(setup.program);
  result.screens_left = test_machine.TextScreens();
  result.keyboard_vector_after = machine.InterruptVector(0x09);
  result.tick_vector_after = machine.InterruptVector(0x1C);
  result.timer_vector_after = machine.InterruptVector(0x08);
  result.pit_divisor_after = machine.PitDivisor();
  result.final_rows = machine.GetVga().TextRows();
  const uint8_t* text = machine.GetMemory().Data() + 0xB8000;
  for (int row = 0; row < 25; ++row) {
    std::string line;
    for (int column = 0; column < 80; ++column)
      line += static_cast<char>(text[row * 160 + 2 * column]);
    line.erase(line.find_last_not_of(' ') + 1);
    result.text_rows.push_back(line);
    result.row_attributes.push_back(text[row * 160 + 1]);
  }
  result.text_attribute = machine.TextAttribute();
  result.bios_keys_waiting = machine.BiosKeyBufferCount();
  result.largest_free_after = machine.GetHeap().LargestFreeBlock();
  return result;
}

}  // namespace show_test
