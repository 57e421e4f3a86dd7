// The scene script: the program's main sequence from loading to the closing fade.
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
extern std::array<LinePosition, 5> LinePositions;
extern uint8_t LineIndex;  // the current invitation line, 1 to 60
extern uint8_t LineRow;    // its row position, 1 to 4
extern bool LineShown;     // the line stands in colour 128 and fades in
extern bool LineMelted;    // the line was redrawn in colour 100 and burns
extern uint8_t LineFade;   // brightness of DAC entry 128, 0 to 63

// The whole run: loading, the title, the main loop until Esc, the closing fade; ends the
// program through EndShow.
[[noreturn]] void RunSceneScript();
// The run up to the title: seed, buffers, picture block, music load, scroller tables, hooks,
// mode 13h, cleared pages and the starting palette.
void PrepareShow();
void PlayTitle();
void RunMainLoop();
[[noreturn]] void PlayClosing();

// One frame's invitation work, after ShowPage: the melt step, the show step and the fade of
// DAC entry 128.
void StepInvitation();

void ResetSceneState();
