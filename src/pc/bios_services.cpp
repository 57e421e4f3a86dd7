// The BIOS services the program calls (int 10h video, int 16h keyboard) and the text console
// the run-time library builds on them.
#include "pc/bios.h"
#include "pc/machine_state.h"

namespace pc {

void PlatformOperations::SetVideoMode(uint8_t mode) {
  m.InterruptPoint(m.config.costs.bios_or_dos_call);
  m.vga.SetMode(mode);
  m.memory.Write8(kBdaVideoMode, m.vga.Mode());
}
void PlatformOperations::SetDacRegister(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  m.InterruptPoint(m.config.costs.bios_or_dos_call);
  m.vga.SetDacRegister(index, red, green, blue);
}
void PlatformOperations::SetDacBlock(uint16_t first, uint16_t count, const uint8_t* rgb) {
  m.InterruptPoint(m.config.costs.bios_or_dos_call);
  m.vga.SetDacBlock(first, count, rgb);
}

void PlatformOperations::ConsoleWrite(std::string_view text) {
  m.InterruptPoint(m.config.costs.bios_or_dos_call);
  for (char c : text) m.vga.WriteTeletype(c, m.text_attribute);
}
void PlatformOperations::ConsoleWriteLine(std::string_view text) {
  ConsoleWrite(text);
  m.vga.WriteTeletype('\r', m.text_attribute);
  m.vga.WriteTeletype('\n', m.text_attribute);
}
void PlatformOperations::SetTextColor(uint8_t color) {
  m.InterruptPoint(0);
  m.text_attribute = static_cast<uint8_t>((m.text_attribute & 0x70) | (color & 0x0F));
}
uint8_t PlatformOperations::CursorRow() {
  m.InterruptPoint(m.config.costs.bios_or_dos_call);
  return static_cast<uint8_t>(m.vga.CursorRow() + 1);
}
uint8_t PlatformOperations::CursorColumn() {
  m.InterruptPoint(m.config.costs.bios_or_dos_call);
  return static_cast<uint8_t>(m.vga.CursorColumn() + 1);
}
// Like the CRT unit, a position off the 80x25 screen is ignored.
void PlatformOperations::MoveCursor(uint8_t column, uint8_t row) {
  m.InterruptPoint(m.config.costs.bios_or_dos_call);
  if (column < 1 || column > 80 || row < 1 || row > 25) return;
  m.vga.SetCursor(static_cast<uint8_t>(column - 1), static_cast<uint8_t>(row - 1));
}

// int 16h, AH = 00h waits with interrupts enabled, as the BIOS does, so that the keyboard
// interrupt can fill the buffer.
char PlatformOperations::ReadKey() {
  m.InterruptPoint(m.config.costs.bios_or_dos_call);
  if (m.pending_scan_code >= 0) {
    char c = static_cast<char>(m.pending_scan_code);
    m.pending_scan_code = -1;
    return c;
  }
  bool saved = m.interrupt_flag;
  m.interrupt_flag = true;
  uint16_t key = 0;
  m.waiting_for_key = true;
  while (!KeyBufferPop(m.memory, key)) Halt();
  m.waiting_for_key = false;
  m.interrupt_flag = saved;
  uint8_t character = static_cast<uint8_t>(key);
  if (character == 0 || character == 0xE0) {
    m.pending_scan_code = key >> 8;
    return 0;
  }
  return static_cast<char>(character);
}

void PlatformOperations::Delay(uint16_t milliseconds) {
  m.PassTime(static_cast<Nanos>(milliseconds) * kMillisecond, [](Nanos) {});
}

}  // namespace pc
