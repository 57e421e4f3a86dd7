// The machine's firmware: the BIOS interrupt handlers it starts with, at fixed addresses in
// segment F000h, and the layout of the BIOS data area they keep.
//
// BIOS data area (segment 0040h):
//   0017h byte   shift flags: bit 0 right Shift, 1 left Shift, 2 Ctrl, 3 Alt, 6 Caps Lock
//   001Ah word   key buffer head (offset in segment 0040h)
//   001Ch word   key buffer tail
//   001Eh 32 B   key buffer: 16 words (scan code << 8 | character), holds 15 keys
//   0049h byte   current video mode
//   006Ch dword  timer ticks since midnight (1800B0h a day)
//   0070h byte   midnight flag, set when the tick count wraps
//   0096h byte   keyboard status: bit 1 set when the last code was the E0h prefix
//   0080h word   key buffer start (001Eh), 0082h word key buffer end (003Eh)
#pragma once

#include <cstdint>

#include "pc/real_mode.h"

namespace pc {

class Memory;

inline constexpr uint32_t kBdaShiftFlags = 0x417;
inline constexpr uint32_t kBdaKeyHead = 0x41A;
inline constexpr uint32_t kBdaKeyTail = 0x41C;
inline constexpr uint16_t kKeyBufferStart = 0x1E;
inline constexpr uint16_t kKeyBufferEnd = 0x3E;
inline constexpr uint32_t kBdaKeyboardStatus = 0x496;
inline constexpr uint8_t kLastWasE0 = 0x02;
inline constexpr uint32_t kBdaVideoMode = 0x449;
inline constexpr uint32_t kBdaTicks = 0x46C;
inline constexpr uint32_t kBdaMidnight = 0x470;
inline constexpr uint32_t kTicksPerDay = 0x1800B0;

inline constexpr FarPtr kBiosKeyboardAddress{0xF000, 0xE987};
inline constexpr FarPtr kBiosTimerAddress{0xF000, 0xFEA5};
inline constexpr FarPtr kBiosIretAddress{0xF000, 0xFF53};
inline constexpr FarPtr kBiosHardwareIrqAddress{0xF000, 0xFF55};
inline constexpr FarPtr kBiosSecondIrqAddress{0xF000, 0xFF57};
inline constexpr FarPtr kBiosIrq9RedirectAddress{0xF000, 0xFF59};

// Vector 8: counts the time of day, calls vector 1Ch as an interrupt, sends the EOI.
void BiosTimerHandler();
// Vector 9: reads the scan code, keeps the shift state, puts typed keys into the key buffer,
// acknowledges the keyboard at port 61h, sends the EOI.
void BiosKeyboardHandler();
// Every vector without a handler of its own: returns at once.
void BiosIretHandler();
// Vectors 0Ah-0Fh (IRQ 2-7): a request nobody claimed; sends the EOI so it does not block.
void BiosHardwareIrqHandler();
// Vectors 70h and 72h-77h (IRQ 8, 10-15): likewise, the EOI to both controllers.
void BiosSecondIrqHandler();
// Vector 71h (IRQ 9, where the bus's IRQ 2 arrives on an AT): the EOI to the second controller,
// then vector 0Ah is called as an interrupt, so a handler written for IRQ 2 runs there and
// sends the first controller's EOI itself.
void BiosIrq9RedirectHandler();

// Power-on contents of the vector table and the BIOS data area; ticks from the time of day.
void InitialiseBiosMemory(Memory& memory, const TimeOfDay& time);

// Translation of a set-1 make code with the given shift flags into scan code << 8 | character;
// 0 for a key that types nothing (shift keys, unknown codes).
uint16_t TranslateScanCode(uint8_t make_code, uint8_t shift_flags);

// Key buffer operations on the BIOS data area.
uint16_t KeyBufferCount(const Memory& memory);
bool KeyBufferPush(Memory& memory, uint16_t key);
bool KeyBufferPop(Memory& memory, uint16_t& key);

}  // namespace pc
