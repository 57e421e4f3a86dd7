/*
 * Records where the two heap pages live, copies WorkPage to the display, clears pages and loads
 * the DAC. Until SetPageBuffers or SetPageMemory supplies a WorkPage, ShowPage and ClearBarArea
 * return at once. Whichever setter ran last fixes PagesInMachine, which decides whether clearing
 * WorkPage goes through the platform or straight to host memory.
 */
#include "fx/pages.h"

#include <cstring>

#include "fx/fx_state.h"

namespace {

bool& PagesInMachine = Fx.PagesInMachine;

// The far pointer `bytes` past p, normalised so that the offset cannot wrap.
platform::FarPtr Advance(platform::FarPtr p, uint32_t bytes) {
  const uint32_t physical = platform::PhysicalAddress(p) + bytes;
  // For example, A000:0000 plus 48320 is physical ABCC0h, giving ABCC:0000.
  return {static_cast<uint16_t>(physical >> 4), static_cast<uint16_t>(physical & 0xF)};
}

// Input status register 1 of the VGA; bit 3 is set during the vertical retrace.
constexpr uint16_t kInputStatusPort = 0x3DA;
constexpr uint8_t kVerticalRetrace = 0x08;

}  // namespace

void SetPageBuffers(platform::FarPtr work_page, platform::FarPtr art_sheet) {
  WorkPageAddress = work_page;
  ArtSheetAddress = art_sheet;
  WorkPage = platform::HostPointer(work_page);
  ArtSheet = platform::HostPointer(art_sheet);
  PagesInMachine = true;
}

void SetPageMemory(uint8_t* work_page, uint8_t* art_sheet) {
  WorkPage = work_page;
  ArtSheet = art_sheet;
  WorkPageAddress = {};
  ArtSheetAddress = {};
  PagesInMachine = false;
}

void ForgetPageBuffers() { SetPageMemory(nullptr, nullptr); }

void ShowPage() {
  if (WorkPage == nullptr) return;
  platform::MoveDwords(Screen, WorkPage + kTopBandFirst, kTopBandBytes / 4);
  platform::MoveDwords(Advance(Screen, kBarBandFirst), WorkPage + kBarBandFirst, kBarBandBytes / 4);
}

void ClearBarArea() {
  if (WorkPage == nullptr) return;
  if (PagesInMachine) {
    platform::StoreDwords(Advance(WorkPageAddress, kBarBandFirst), 0, kBarBandBytes / 4);
  } else {
    std::memset(WorkPage + kBarBandFirst, 0, kBarBandBytes);
  }
}

void ClearPage(platform::FarPtr page) {
  // Host pages have the zero address SetPageMemory recorded, so that value selects WorkPage here;
  // Screen still goes through the platform.
  if (!PagesInMachine && page == WorkPageAddress) {
    if (WorkPage != nullptr) std::memset(WorkPage, 0, kWorkPageBytes);
    return;
  }
  platform::StoreWords(page, 0, kWorkPageBytes / 2);
}

void WaitRetrace() {
  // Lets a retrace already under way finish, so two calls in a row wait for two separate retraces.
  while ((platform::InPort(kInputStatusPort) & kVerticalRetrace) != 0) {
  }
  while ((platform::InPort(kInputStatusPort) & kVerticalRetrace) == 0) {
  }
}

void UploadPalette(uint16_t first, uint16_t count, const uint8_t* palette) {
  // The DAC has 256 entries and the palette 256: anything past entry 255 is left out.
  if (palette == nullptr || first >= 256) return;
  // From entry 129, a count of 200 becomes 127.
  if (count > 256 - first) count = static_cast<uint16_t>(256 - first);
  if (count == 0) return;
  platform::SetDacBlock(first, count, palette + 3 * first);
}
