// Scan code set 1, the codes the PC keyboard sends to port 60h: one table for the whole host
// (key scripts, the window's keys). A break code is the make code with bit 7 set; keys of the
// extended block are sent after an E0h prefix byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace host {

inline constexpr uint8_t kBreakBit = 0x80;
inline constexpr uint8_t kExtendedPrefix = 0xE0;

// Make codes of the keys the host sends by name.
inline constexpr uint8_t kScanEsc = 0x01;
inline constexpr uint8_t kScanEnter = 0x1C;
inline constexpr uint8_t kScanLeftShift = 0x2A;
inline constexpr uint8_t kScanSpace = 0x39;
inline constexpr uint8_t kScanF1 = 0x3B;   // F1-F10: 3Bh-44h
inline constexpr uint8_t kScanF11 = 0x57;  // F11, F12: 57h, 58h
inline constexpr uint8_t kScanUp = 0x48;   // the arrows: after E0h
inline constexpr uint8_t kScanDown = 0x50;
inline constexpr uint8_t kScanLeft = 0x4B;
inline constexpr uint8_t kScanRight = 0x4D;

// Make code of a letter (either case) or a digit; nullopt for any other character.
std::optional<uint8_t> ScanCodeForChar(char c);

}  // namespace host

namespace host {

// A key's set-1 make code; extended keys are sent after the E0h prefix.
struct SetOneKey {
  uint8_t make = 0;
  bool extended = false;
};

// The set-1 key at a USB HID keyboard usage (the numbering SDL's scancodes follow); nullopt for
// keys the PC keyboard has no code for.
std::optional<SetOneKey> ScanCodeForUsbUsage(int usage);

}  // namespace host
