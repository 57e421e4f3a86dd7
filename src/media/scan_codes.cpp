#include "media/scan_codes.h"

namespace host {

namespace {

// Set-1 make codes by key position: the digit row, then the three letter rows.
//   02..0Bh  1 2 3 4 5 6 7 8 9 0
//   10..19h  q w e r t y u i o p
//   1E..26h  a s d f g h j k l
//   2C..32h  z x c v b n m
constexpr uint8_t kLetterCodes[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // a..m
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // n..z
};

}  // namespace

std::optional<uint8_t> ScanCodeForChar(char c) {
  if (c >= 'a' && c <= 'z') return kLetterCodes[c - 'a'];
  if (c >= 'A' && c <= 'Z') return kLetterCodes[c - 'A'];
  if (c == '0') return 0x0B;
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(0x02 + (c - '1'));
  return std::nullopt;
}

}  // namespace host

namespace host {

namespace {

// USB HID keyboard usage -> set-1 make code, E0h-prefixed where marked.
struct UsageEntry {
  uint8_t usage;
  uint8_t make;
  bool extended;
};
constexpr UsageEntry kUsageTable[] = {
    {40, 0x1C, false},  {41, 0x01, false},  {42, 0x0E, false},
    {43, 0x0F, false},  // enter esc bksp tab
    {44, 0x39, false},  {45, 0x0C, false},  {46, 0x0D, false},
    {47, 0x1A, false},  // space - = [
    {48, 0x1B, false},  {49, 0x2B, false},  {50, 0x2B, false},
    {51, 0x27, false},  // ] \ # ;
    {52, 0x28, false},  {53, 0x29, false},  {54, 0x33, false},
    {55, 0x34, false},                      // ' ` , .
    {56, 0x35, false},  {57, 0x3A, false},  // / caps
    {58, 0x3B, false},  {59, 0x3C, false},  {60, 0x3D, false},
    {61, 0x3E, false},  // F1-F4
    {62, 0x3F, false},  {63, 0x40, false},  {64, 0x41, false},
    {65, 0x42, false},  // F5-F8
    {66, 0x43, false},  {67, 0x44, false},  {68, 0x57, false},
    {69, 0x58, false},  // F9-F12
    {71, 0x46, false},  // scroll lock
    {73, 0x52, true},   {74, 0x47, true},   {75, 0x49, true},
    {76, 0x53, true},  // ins home pgup del
    {77, 0x4F, true},   {78, 0x51, true},   {79, 0x4D, true},
    {80, 0x4B, true},  // end pgdn right left
    {81, 0x50, true},   {82, 0x48, true},   {83, 0x45, false},
    {84, 0x35, true},  // down up numlock kp/
    {85, 0x37, false},  {86, 0x4A, false},  {87, 0x4E, false},
    {88, 0x1C, true},  // kp* kp- kp+ kpenter
    {89, 0x4F, false},  {90, 0x50, false},  {91, 0x51, false},
    {92, 0x4B, false},  // kp1-kp4
    {93, 0x4C, false},  {94, 0x4D, false},  {95, 0x47, false},
    {96, 0x48, false},  // kp5-kp8
    {97, 0x49, false},  {98, 0x52, false},  {99, 0x53, false},
    {100, 0x56, false},                                          // kp9 kp0 kp. <>
    {224, 0x1D, false}, {225, 0x2A, false}, {226, 0x38, false},  // lctrl lshift lalt
    {228, 0x1D, true},  {229, 0x36, false}, {230, 0x38, true},   // rctrl rshift ralt
};

// Letters a..z are usages 4..29 and digits 1..9, 0 are 30..39.
constexpr char kUsageLetters[] = "abcdefghijklmnopqrstuvwxyz1234567890";

}  // namespace

std::optional<SetOneKey> ScanCodeForUsbUsage(int usage) {
  if (usage >= 4 && usage <= 39)
    return SetOneKey{*ScanCodeForChar(kUsageLetters[usage - 4]), false};
  for (const auto& e : kUsageTable) {
    if (e.usage == usage) return SetOneKey{e.make, e.extended};
  }
  return std::nullopt;
}

}  // namespace host
