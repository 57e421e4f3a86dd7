/*
 * Turns glyph codes into Unicode code points by table and back by search, and moves code points in
 * and out of UTF-8. Text comes in through TakeUtf8, one character a call, and CodeOf then looks
 * for its glyph; ToUtf8 goes the other way, through CodePointOf and AppendUtf8. The tables are
 * constant and no function keeps state, so calls may come in any order.
 */
#include "texts/code_page.h"

#include <array>

namespace texts {
namespace {

// The symbols of codes 1 to 31, 127, and the upper half 128 to 255.
constexpr std::array<char32_t, 32> kLow = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char32_t kHouse = 0x2302;
// Indexed by code minus 128: moving an entry changes both directions, since CodeOf searches
// through CodePointOf.
constexpr std::array<char32_t, 128> kHigh = {
    // 80h
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5,
    // 90h
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192,
    // A0h
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // B0h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510,
    // C0h
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567,
    // D0h
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588,
    0x2584, 0x258C, 0x2590, 0x2580,
    // E0h
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229,
    // F0h
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

char32_t CodePointOf(uint8_t code) {
  if (code < 32) return kLow[code];
  if (code == 127) return kHouse;
  if (code < 128) return code;
  return kHigh[code - 128];
}

// Codes 32 to 126 equal their code points and need no search. A control point such as U+0007 gives
// nullopt, because glyph 7 shows U+2022.
std::optional<uint8_t> CodeOf(char32_t point) {
  if (point < 127 && point >= 32) return static_cast<uint8_t>(point);
  if (point == 0) return 0;
  for (int code = 1; code < 256; ++code) {
    if ((code < 32 || code >= 127) && CodePointOf(static_cast<uint8_t>(code)) == point)
      return static_cast<uint8_t>(code);
  }
  return std::nullopt;
}

Utf8Char TakeUtf8(std::string_view text) {
  if (text.empty()) return {std::nullopt, 0};
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  size_t length = 0;
  char32_t point = 0;
  // The smallest point that needs this many bytes; anything below it is an overlong form. For C3
  // 91 the lead leaves 3, and (3 << 6) | 11h is D1h, which is above 80h and so accepted.
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, point = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, point = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, point = lead & 0x07, least = 0x10000;
  } else {
    return {std::nullopt, 1};  // a continuation byte, or no UTF-8 lead at all
  }
  for (size_t i = 1; i < length; ++i) {
    // Only the bytes that fitted are stepped over. In E2 41 that is one, so the 'A' is still read
    // as a character of its own.
    if (i >= text.size() || (byte(i) & 0xC0) != 0x80) return {std::nullopt, i};
    point = (point << 6) | (byte(i) & 0x3F);
  }
  // The lead test lets F5h to F7h through; their points start at 140000h and are refused here.
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
    return {std::nullopt, length};
  return {point, length};
}

// Encodes the point as given, without a test for surrogates or the upper limit. U+2302 takes the
// three-byte branch and becomes E2 8C 82.
void AppendUtf8(char32_t point, std::string& out) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

std::string ToUtf8(std::string_view codes) {
  std::string out;
  for (char c : codes) AppendUtf8(CodePointOf(static_cast<uint8_t>(c)), out);
  return out;
}

}  // namespace texts
