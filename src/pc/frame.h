// A frame: the VGA's state at the start of a vertical retrace. Converted to pixels only when
// an output or the window wants it.
#pragma once

#include <array>
#include <cstdint>

#include "pc/time.h"

namespace pc {

struct Frame {
  uint64_t number = 0;  // 1 for the first retrace after power-on
  Nanos time = 0;       // machine time of the retrace start
  uint8_t mode = 0x03;  // 0x03 text (80x25) or 0x13 (320x200, 256 colours)
  // Mode 13h: 64000 palette indexes, row by row. Text mode: 80x25 cells of character and
  // attribute bytes (4000 bytes), the rest unused.
  std::array<uint8_t, 64000> memory{};
  std::array<uint8_t, 768> dac{};  // 256 entries of 6-bit red, green, blue
  uint8_t cursor_column = 0;       // text mode, 0-based
  uint8_t cursor_row = 0;
  bool cursor_visible = true;
};

}  // namespace pc
