/*
 * Writes text for messages with escapes in place of characters that act or hide. AppendShown takes
 * the text apart with TakeUtf8 and passes what is not plain ASCII to ShownCharacter, which asks
 * Unprintable and spells escapes with Hex.
 */
#include "texts/shown_text.h"

#include "texts/code_page.h"

namespace texts {
namespace {

bool Unprintable(char32_t point) {
  return point < 0x20 || (point >= 0x7F && point < 0xA0) || (point >= 0x200B && point <= 0x200F) ||
         (point >= 0x2028 && point <= 0x202E) || (point >= 0x2060 && point <= 0x206F) ||
         point == 0xFEFF || (point >= 0xFFF9 && point <= 0xFFFB);
}

}  // namespace

// Fills from the right, so digits beyond the width are lost: Hex(0x1234, 2) is "34".
std::string Hex(uint32_t value, int digits) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string s(size_t(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) s[size_t(i)] = kDigits[value & 15];
  return s;
}

std::string ShownCharacter(char32_t point) {
  if (!Unprintable(point)) {
    std::string out;
    AppendUtf8(point, out);
    return out;
  }
  // Four digits are enough, as Unprintable accepts nothing above FFFBh.
  return point < 0x80 ? "\\x" + Hex(point, 2) : "\\u" + Hex(point, 4);
}

size_t AppendShown(std::string_view text, std::string& out, size_t max_characters) {
  const size_t size = text.size();
  for (size_t shown = 0; !text.empty() && shown < max_characters; ++shown) {
    const Utf8Char c = TakeUtf8(text);
    if (!c.point) {
      out += "\\x" + Hex(static_cast<uint8_t>(text[0]), 2);
      // Steps one byte, not `taken`, so that each byte of a broken sequence is shown: a cut-off E2
      // 82 gives \xE2\x82.
      text.remove_prefix(1);
    } else if (*c.point < 0x80 && !Unprintable(*c.point)) {
      out += text[0];  // the common case, without a string of its own
      text.remove_prefix(1);
    } else {
      out += ShownCharacter(*c.point);
      text.remove_prefix(c.taken);
    }
  }
  return size - text.size();
}

}  // namespace texts
