// Text from a user's file on its way into a message, and so to a terminal: nothing of it may act
// as a control or hide. Characters a terminal acts on or that show nothing (C0 and C1 controls,
// DEL, the zero-width and direction marks, the byte order mark) are written escaped, \x1B below
// 80h and \u009B above, and bytes that are not UTF-8 as \xNN; a CSI (U+009B, or the byte 9Bh of
// an 8-bit terminal) from a texts file, a module's name or a folder's is then only text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace texts {

// value in upper-case hex, zero-padded to `digits`: Hex(0x9B, 4) is "009B".
std::string Hex(uint32_t value, int digits);

// One character as a message shows it: as it is in UTF-8, or escaped.
std::string ShownCharacter(char32_t point);

// Appends text, read as UTF-8, to out as a message shows it, up to max_characters characters
// (a byte that is not UTF-8 counts as one); returns how many bytes of text that took.
size_t AppendShown(std::string_view text, std::string& out,
                   size_t max_characters = std::numeric_limits<size_t>::max());

}  // namespace texts
