// The three pages of the show and the primitives that touch page memory, the VGA's status
// register and its colour table (DAC).
//
// Page layout (all three): one palette index per pixel, rows of 320 bytes, top row first;
// pixel (x, y) at byte y * 320 + x.
//
//   page       bytes  rows  where
//   WorkPage   64000  200   heap, allocated by PrepareBuffers; all drawing happens here
//   ArtSheet   16000   50   heap, allocated by PrepareBuffers; the scroller's letter picture
//   Screen     64000  200   display memory of mode 13h at A000:0000
//
// Bands of WorkPage:
//
//   band        rows      bytes          shown by ShowPage
//   TopBand     0-109     0-35199        yes   text, invitation lines, flames
//   ScrollBand  110-150   35200-48319    no    hidden source image of the scroller
//   BarBand     151-198   48320-63679    yes   the level bars, cleared every frame
//   (row 199)   199       63680-63999    no    reached by the tallest bars, never cleared
#pragma once

#include <cstdint>

#include "fx/fx_state.h"
#include "platform/platform.h"

inline constexpr uint32_t kPageWidth = 320;
inline constexpr uint32_t kWorkPageBytes = 64000;
inline constexpr uint32_t kArtSheetBytes = 16000;

inline constexpr uint32_t kTopBandFirst = 0;
inline constexpr uint32_t kTopBandBytes = 35200;
inline constexpr uint32_t kScrollBandFirst = 35200;
inline constexpr uint32_t kScrollBandBytes = 13120;
inline constexpr uint32_t kBarBandFirst = 48320;
inline constexpr uint32_t kBarBandBytes = 15360;

// Host pointers to the two heap pages (null until recorded) and their real-mode addresses.
inline auto& WorkPage = Fx.WorkPage;
inline auto& ArtSheet = Fx.ArtSheet;
inline auto& WorkPageAddress = Fx.WorkPageAddress;
inline auto& ArtSheetAddress = Fx.ArtSheetAddress;

// Display memory of mode 13h.
inline constexpr platform::FarPtr Screen = platform::kDisplayMemory;

// Records the two pages that PrepareBuffers allocated (and cleared); the host pointers come
// from the machine.
void SetPageBuffers(platform::FarPtr work_page, platform::FarPtr art_sheet);
// Points the pages at host memory outside the machine (tests and benchmarks of the pure
// drawing code). WorkPage must hold 64000 bytes and ArtSheet 16000; either may be null.
// ClearPage and ClearBarArea then clear the host memory directly.
void SetPageMemory(uint8_t* work_page, uint8_t* art_sheet);
// Forgets both pages (EndShow, after releasing them): drawing into them is then a no-op.
void ForgetPageBuffers();

// Copies TopBand and BarBand of WorkPage to the same bytes of Screen (50560 bytes as 32-bit
// moves). Does not wait for the retrace.
void ShowPage();
// Sets BarBand of WorkPage to 0 (3840 stores of 32 bits).
void ClearBarArea();
// Sets the 64000 bytes of a page to 0 (32000 stores of 16 bits): WorkPageAddress or Screen.
void ClearPage(platform::FarPtr page);
// Returns at the start of the next vertical retrace (polls bit 3 of port 3DAh).
void WaitRetrace();
// Loads DAC entries first .. first + count - 1 from the same entries of a 256-entry palette
// (768 bytes; palette points at entry 0). Entries past 255 are not sent.
void UploadPalette(uint16_t first, uint16_t count, const uint8_t* palette);
