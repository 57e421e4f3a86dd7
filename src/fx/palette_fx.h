// Per-frame palette fades on LivePalette, sent to the DAC right after a retrace begins, and
// the random level bars of a silent show.
//
//   entries   role
//   0-126     the file's colours from the start (flames, text)
//   127       black, never raised
//   128       the invitation colour, set by the scene script directly; never sent here
//   129-255   faded in from black to FilePalette by FadeInUpper
#pragma once

#include "fx/fx_state.h"

// 256 entries of red, green, blue, 6-bit levels. FilePalette is the data file's and never
// changes after loading; LivePalette is what the DAC was last sent.
inline auto& FilePalette = Fx.FilePalette;
inline auto& LivePalette = Fx.LivePalette;
// Set by each fade step: true when that step found nothing left to change.
inline auto& FadeDone = Fx.FadeDone;

// One fade-in step of entries 129-255 toward FilePalette, then WaitRetrace and
// UploadPalette(129, 127, LivePalette). FadeDone is true afterwards when nothing changed.
void FadeInUpper();
// One fade-out step (each component down by 3, not below 0) of all 256 entries, then
// WaitRetrace, UploadPalette(0, 128, ...), WaitRetrace, UploadPalette(129, 127, ...).
void FadeOutAll();
// One random step of ChannelLevel[1..4] (scroller.h): a level above its draw r (0 .. 23) falls
// by 4, not below 0; otherwise it becomes r.
void RandomLevels();
