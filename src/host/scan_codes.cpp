#include "host/scan_codes.h"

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
