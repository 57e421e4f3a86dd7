#include "fx/pages.h"

uint8_t* WorkPage = nullptr;
uint8_t* ArtSheet = nullptr;
platform::FarPtr WorkPageAddress;
platform::FarPtr ArtSheetAddress;

void SetPageBuffers(platform::FarPtr work_page, platform::FarPtr art_sheet) {
  WorkPageAddress = work_page;
  ArtSheetAddress = art_sheet;
}
void SetPageMemory(uint8_t* work_page, uint8_t* art_sheet) {
  WorkPage = work_page;
  ArtSheet = art_sheet;
}
void ForgetPageBuffers() {
  WorkPage = nullptr;
  ArtSheet = nullptr;
}
void ShowPage() {}
void ClearBarArea() {}
void ClearPage(platform::FarPtr) {}
void WaitRetrace() {}
void UploadPalette(uint16_t, uint16_t, const uint8_t*) {}
void ResetFxState() { ForgetPageBuffers(); }
