// The types the program's platform and the machine share: real-mode far pointers, the kinds of
// code the program hands the machine (interrupt handlers, exit procedures), DOS file handles
// and the time of day. src/platform names them for the program; src/pc works with them.
#pragma once

#include <cstdint>

namespace pc {

// A far pointer. Physical address = segment * 16 + offset, within the 1 MiB address space.
struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;
  bool operator==(const FarPtr&) const = default;
};

constexpr uint32_t PhysicalAddress(FarPtr p) {
  return ((static_cast<uint32_t>(p.segment) << 4) + p.offset) & 0xFFFFF;
}

// An interrupt handler of the program. It is called with the interrupt flag clear; the flags
// (and so the interrupt flag) are restored when it returns, as IRET does.
using InterruptHandler = void (*)();

// A procedure of the exit chain (the run-time library's ExitProc).
using ExitProcedure = void (*)();

using FileHandle = uint16_t;

// DOS time of day (int 21h, AH = 2Ch).
struct TimeOfDay {
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t hundredths = 0;
};

}  // namespace pc
