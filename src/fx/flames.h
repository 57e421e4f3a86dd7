// The two in-place flame filters over rows 2-109 of WorkPage (bytes 640-35199).
//
// Each pixel, in increasing byte order, becomes the average (sum >> 2) of four neighbours when
// all four are at most 115; if any neighbour is above 115 the pixel is left alone. Neighbours
// at lower offsets already hold this pass's values.
//
//   filter     neighbours of byte p              reads rows
//   FlameRise  p+320, p+640, p-319, p+319        1-111
//   FlameBlur  p+1,   p-1,   p-320, p+320        1-110
#pragma once

#include <cstdint>

inline constexpr uint8_t kFlameThreshold = 115;

// The fast forms used by the show.
void FlameRise();
void FlameBlur();

// The forms FlameRise chooses from, the widest the processor has: generic 16-byte vectors (any
// processor), 32-byte AVX2 and 64-byte AVX-512 on x86 processors that have them (elsewhere
// the portable form stands in for both), and eight bytes in a 64-bit word where the generic
// vectors are made of byte operations (WebAssembly without its vector instructions).
void FlameRisePortable();
void FlameRiseWords();
void FlameRiseAvx2();
bool FlameRiseAvx2Available();
void FlameRiseAvx512();
bool FlameRiseAvx512Available();

// The plain byte-by-byte loops: the definition the fast forms are measured against.
void FlameRiseReference();
void FlameBlurReference();
