// The show's module-level state: the lifecycle's hooks and the scene script's invitation line.
#pragma once

#include <array>
#include <cstdint>

#include "platform/platform.h"

// Where row positions 1 to 4 of the invitation lines are drawn (entry 0 unused); x is 0, which
// centres the line.
struct LinePosition {
  int16_t x;
  int16_t y;
};

// Every module-level variable of the show, with its start value. `Show = {}` puts all of them
// back (a second run of the program in the same process). The program uses them by their own
// names, references to these members declared in lifecycle.h and scene_script.h.
struct ShowState {
  // lifecycle.h
  volatile uint16_t TickCount = 0;
  volatile bool EscPressed = false;
  bool HooksInstalled = false;
  platform::FarPtr OldTickVector = {};
  platform::FarPtr OldKeyboardVector = {};
  // scene_script.h
  std::array<LinePosition, 5> LinePositions = {{{0, 0}, {0, 10}, {0, 30}, {0, 50}, {0, 70}}};
  uint8_t LineIndex = 1;
  uint8_t LineRow = 1;
  bool LineShown = false;
  bool LineMelted = false;
  uint8_t LineFade = 0;
};
extern ShowState Show;
