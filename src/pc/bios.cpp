/*
 * Stands in for the parts of a PC BIOS that deal with interrupts, the clock and the keyboard.
 * InitialiseBiosMemory must run first: it fills the vector table and the BIOS data area that the
 * handlers share. A key then travels from port 60h through BiosKeyboardHandler and
 * TranslateScanCode into a ring buffer in that area, where KeyBufferPop takes it out. The state
 * lives in emulated memory, so the buffer code repairs pointers that are out of range.
 */
#include "pc/bios.h"

#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/platform_operations.h"

namespace pc {
namespace {

// US layout, set-1 make codes 00h-39h: the character without and with Shift (0: none).
constexpr char kPlain[0x3A + 1] =
    "\0\x1b"
    "1234567890-=\b\t"    // 00-0F
    "qwertyuiop[]\r\0as"  // 10-1F
    "dfghjkl;'`\0\\zxcv"  // 20-2F
    "bnm,./\0*\0 ";       // 30-39
// Zeros must stand where kPlain has them, since TranslateScanCode tests only the plain character
// before it picks a table.
constexpr char kShifted[0x3A + 1] =
    "\0\x1b"
    "!@#$%^&*()_+\b\t"
    "QWERTYUIOP{}\r\0AS"
    "DFGHJKL:\"~\0|ZXCV"
    "BNM<>?\0*\0 ";

constexpr uint8_t kRightShift = 0x01, kLeftShift = 0x02, kCtrl = 0x04, kAlt = 0x08,
                  kCapsLock = 0x40;

}  // namespace

// Returns the scan code in the high byte and the character in the low one, or 0 for no key. Code
// 1Eh gives 1E61h plain, 1E41h with Shift, 1E01h with Ctrl and 1E00h with Alt. Alt is tested
// first, so it wins over Ctrl.
uint16_t TranslateScanCode(uint8_t code, uint8_t flags) {
  bool shift = flags & (kRightShift | kLeftShift);
  auto key = [code](uint8_t ch) { return static_cast<uint16_t>(code << 8 | ch); };
  if (code >= 0x3B && code <= 0x44) return key(0);  // F1-F10: extended keys
  if (code >= 0x47 && code <= 0x53) {               // keypad / cursor block
    if (code == 0x4A) return key('-');
    if (code == 0x4E) return key('+');
    return key(0);
  }
  if (code >= 0x3A || code == 0) return 0;
  char plain = kPlain[code];
  if (plain == 0) return 0;  // Ctrl, the Shifts, Alt
  bool letter = plain >= 'a' && plain <= 'z';
  if (flags & kAlt) return key(0);
  if (flags & kCtrl) {
    if (letter) return key(static_cast<uint8_t>(plain - 'a' + 1));
    return 0;
  }
  // Caps Lock inverts Shift for letters alone, so both together give a small letter and digits
  // keep their plain character.
  if (letter && (flags & kCapsLock)) shift = !shift;
  return key(static_cast<uint8_t>(shift ? kShifted[code] : plain));
}

uint16_t KeyBufferCount(const Memory& memory) {
  uint16_t head = memory.Read16(kBdaKeyHead), tail = memory.Read16(kBdaKeyTail);
  uint16_t span = kKeyBufferEnd - kKeyBufferStart;
  // Adding the span keeps the difference positive once the tail has wrapped. A head 4 bytes before
  // the end and a tail 2 bytes after the start give 6 bytes, so 3 keys.
  return static_cast<uint16_t>(((tail - head + span) % span) / 2);
}

bool KeyBufferPush(Memory& memory, uint16_t key) {
  uint16_t tail = memory.Read16(kBdaKeyTail);
  if (tail < kKeyBufferStart || tail >= kKeyBufferEnd || (tail & 1)) tail = kKeyBufferStart;
  uint16_t next = static_cast<uint16_t>(tail + 2);
  if (next >= kKeyBufferEnd) next = kKeyBufferStart;
  // Equal pointers mean an empty buffer, so one slot stays free to tell full from empty. Nothing
  // has been written yet at this point, and a refused key leaves the buffer as it was.
  if (next == memory.Read16(kBdaKeyHead)) return false;  // full: the key is dropped
  memory.Write16(0x400 + tail, key);
  memory.Write16(kBdaKeyTail, next);
  return true;
}

bool KeyBufferPop(Memory& memory, uint16_t& key) {
  uint16_t head = memory.Read16(kBdaKeyHead);
  if (head == memory.Read16(kBdaKeyTail)) return false;
  if (head < kKeyBufferStart || head >= kKeyBufferEnd || (head & 1)) head = kKeyBufferStart;
  key = memory.Read16(0x400 + head);
  uint16_t next = static_cast<uint16_t>(head + 2);
  if (next >= kKeyBufferEnd) next = kKeyBufferStart;
  memory.Write16(kBdaKeyHead, next);
  return true;
}

void InitialiseBiosMemory(Memory& memory, const TimeOfDay& t) {
  for (int v = 0; v < 256; ++v) {
    FarPtr target = kBiosIretAddress;
    if (v == 8) target = kBiosTimerAddress;
    if (v == 9) target = kBiosKeyboardAddress;
    if (v >= 0x0A && v <= 0x0F) target = kBiosHardwareIrqAddress;
    // Vectors 70h to 77h serve IRQ 8 to 15 of the second interrupt controller; 71h is IRQ 9, which
    // is passed on to vector 0Ah.
    if (v >= 0x70 && v <= 0x77)
      target = v == 0x71 ? kBiosIrq9RedirectAddress : kBiosSecondIrqAddress;
    memory.Write16(static_cast<uint32_t>(v) * 4, target.offset);
    memory.Write16(static_cast<uint32_t>(v) * 4 + 2, target.segment);
  }
  memory.Write16(kBdaKeyHead, kKeyBufferStart);
  memory.Write16(kBdaKeyTail, kKeyBufferStart);
  memory.Write16(0x480, kKeyBufferStart);
  memory.Write16(0x482, kKeyBufferEnd);
  memory.Write8(kBdaShiftFlags, 0);
  memory.Write8(kBdaVideoMode, 0x03);
  // The timer ticks 1193181 / 65536 times a second, about 18.2, so 1:00:00.00 becomes 65543 ticks.
  // The 64-bit factor matters: the product with 1193181 outgrows 32 bits within the first minute.
  uint64_t centiseconds = ((t.hour * 60ull + t.minute) * 60 + t.second) * 100 + t.hundredths;
  memory.Write32(kBdaTicks,
                 static_cast<uint32_t>(centiseconds * 1193181 / (65536ull * 100) % kTicksPerDay));
  memory.Write8(kBdaMidnight, 0);
}

void BiosTimerHandler() {
  Machine& machine = Machine::Current();
  Memory& memory = machine.GetMemory();
  uint32_t ticks = memory.Read32(kBdaTicks) + 1;
  if (ticks >= kTicksPerDay) {
    ticks = 0;
    memory.Write8(kBdaMidnight, 1);
  }
  memory.Write32(kBdaTicks, ticks);
  PlatformOperations& ops = machine.Operations();
  // The 1Ch hook runs after the new count is stored, so it reads the current tick, and before the
  // end-of-interrupt command to port 20h.
  ops.CallInterruptHandler(machine.InterruptVector(0x1C));
  ops.OutPort(0x20, 0x20);
}

void BiosKeyboardHandler() {
  Machine& machine = Machine::Current();
  PlatformOperations& ops = machine.Operations();
  Memory& memory = machine.GetMemory();
  uint8_t code = ops.InPort(0x60);
  bool extended = memory.Read8(kBdaKeyboardStatus) & kLastWasE0;
  // Remembers a prefix for the next interrupt only; any other code clears it.
  memory.Write8(kBdaKeyboardStatus, code == 0xE0 ? kLastWasE0 : 0);
  uint8_t flags = memory.Read8(kBdaShiftFlags);
  uint8_t make = code & 0x7F;
  bool released = code & 0x80;
  auto set = [&](uint8_t bit) { flags = released ? (flags & ~bit) : (flags | bit); };
  if (code == 0xE0 || code == 0xE1) {
    // prefix: nothing to do until the next code
  } else if (make == 0x2A || make == 0x36) {
    // Keyboards wrap some cursor keys in E0 2A and E0 AA. Taking those for a real Shift would
    // change the flags while the user holds none.
    if (!extended) set(make == 0x2A ? kLeftShift : kRightShift);  // E0-prefixed: fake shifts
  } else if (make == 0x1D) {
    set(kCtrl);
  } else if (make == 0x38) {
    set(kAlt);
  } else if (make == 0x3A) {
    if (!released) flags ^= kCapsLock;
  } else if (!released) {
    uint16_t key = TranslateScanCode(make, flags);
    if (key) KeyBufferPush(memory, key);
  }
  memory.Write8(kBdaShiftFlags, flags);
  uint8_t port_b = ops.InPort(0x61);
  // Pulsing bit 7 of port 61h acknowledges the byte to an XT-style keyboard interface; the second
  // write puts the port back as it was.
  ops.OutPort(0x61, port_b | 0x80);
  ops.OutPort(0x61, port_b);
  ops.OutPort(0x20, 0x20);
}

void BiosIretHandler() {}

void BiosHardwareIrqHandler() { Machine::Current().Operations().OutPort(0x20, 0x20); }

void BiosSecondIrqHandler() {
  PlatformOperations& ops = Machine::Current().Operations();
  ops.OutPort(0xA0, 0x20);
  ops.OutPort(0x20, 0x20);
}

void BiosIrq9RedirectHandler() {
  Machine& machine = Machine::Current();
  PlatformOperations& ops = machine.Operations();
  // Only the second controller is acknowledged here. The handler at vector 0Ah is written for IRQ
  // 2 and is left to acknowledge the first one.
  ops.OutPort(0xA0, 0x20);
  ops.CallInterruptHandler(machine.InterruptVector(0x0A));
}

}  // namespace pc
