// The scene script: the program's main sequence from loading to the closing fade.
#pragma once

#include <array>
#include <cstdint>

#include "platform/platform.h"
#include "show/show_state.h"

inline auto& LinePositions = Show.LinePositions;
inline auto& LineIndex = Show.LineIndex;    // the current invitation line, 1 to the count
inline auto& LineRow = Show.LineRow;        // its row position, 1 to 4
inline auto& LineShown = Show.LineShown;    // the line stands in colour 128 and fades in
inline auto& LineMelted = Show.LineMelted;  // the line was redrawn in colour 100 and burns
inline auto& LineFade = Show.LineFade;      // brightness of DAC entry 128, 0 to 63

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
