#include "show/lifecycle.h"

#include <cstring>

#include "base/key_wait.h"
#include "datafile/module_loader.h"
#include "fx/pages.h"
#include "show/invitation_text.h"

ShowState Show;

namespace {

constexpr uint8_t KeyboardVector = 0x09;
constexpr uint8_t UserTickVector = 0x1C;

// Ports the hooks touch:
//   20h  PIC command: 20h = non-specific end of interrupt
//   60h  keyboard data: the scan code of the last key event (set 1, bit 7 = released)
//   61h  keyboard control: bit 7 pulsed high then low acknowledges the byte at 60h
constexpr uint16_t KeyboardDataPort = 0x60;
constexpr uint16_t KeyboardControlPort = 0x61;
constexpr uint8_t EscReleased = 0x81;

constexpr uint8_t TextMode = 0x03;

constexpr uint8_t White = 15;
constexpr uint8_t LightGrey = 7;

}  // namespace

void PrepareBuffers() {
  // Both pages must come from one free block: 64000 + 16000.
  if (platform::LargestFreeBlock() < kWorkPageBytes + kArtSheetBytes) ReportLowMemory();
  const platform::FarPtr work = platform::Allocate(kWorkPageBytes);
  const platform::FarPtr art = platform::Allocate(kArtSheetBytes);
  std::memset(platform::HostPointer(work), 0, kWorkPageBytes);
  std::memset(platform::HostPointer(art), 0, kArtSheetBytes);
  SetPageBuffers(work, art);
}

void InstallHooks() {
  OldTickVector = platform::GetInterruptVector(UserTickVector);
  platform::SetInterruptVector(UserTickVector, platform::CodeAddress(TickHandler));
  OldKeyboardVector = platform::GetInterruptVector(KeyboardVector);
  platform::SetInterruptVector(KeyboardVector, platform::CodeAddress(KeyboardHandler));
  HooksInstalled = true;
}

// Only the release of Esc counts; the old handler is never called, so no key reaches the BIOS
// buffer and no system key acts while the show runs.
void KeyboardHandler() {
  if (platform::InPort(KeyboardDataPort) == EscReleased) EscPressed = true;
  const uint8_t control = platform::InPort(KeyboardControlPort);
  platform::OutPort(KeyboardControlPort, control | 0x80);
  platform::OutPort(KeyboardControlPort, control);
  platform::OutPort(platform::kPicCommandPort, platform::kEndOfInterrupt);
}

void TickHandler() {
  TickCount = static_cast<uint16_t>(TickCount + 1);
  platform::CallInterruptHandler(OldTickVector);
  platform::OutPort(platform::kPicCommandPort, platform::kEndOfInterrupt);
}

void EndShow() {
  platform::SetVideoMode(TextMode);
  if (HooksInstalled) {
    platform::SetInterruptVector(UserTickVector, OldTickVector);
    platform::SetInterruptVector(KeyboardVector, OldKeyboardVector);
    platform::Release(WorkPageAddress, kWorkPageBytes);
    platform::Release(ArtSheetAddress, kArtSheetBytes);
    ForgetPageBuffers();
  }
  PrintCredit();
  platform::EndProgram(0);
}

void ShowDataError(ShortString message) {
  platform::SetVideoMode(TextMode);
  platform::ConsoleWriteLine(message.View());
  WaitForKey();
  CloseDataFile(ModuleFile);  // does nothing unless the module loader has it open
  EndShow();
}

void EndOnDataError(const ShortString& message) {
  if (message.length != 0) ShowDataError(message);
}

void PrintCredit() {
  platform::SetTextColor(White);
  platform::ConsoleWriteLine(Texts().ClosingTitle.View());
  platform::SetTextColor(LightGrey);
  platform::ConsoleWriteLine(Texts().ClosingCredit.View());
}
