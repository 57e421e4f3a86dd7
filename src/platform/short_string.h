// The program's string: what the language of the DOS program gives it beside the platform's
// operations, so every folder of the program can pass one without depending on another.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

// A length-prefixed string of at most 255 single-byte characters, passed by value.
struct ShortString {
  uint8_t length = 0;
  char chars[255] = {};

  ShortString() = default;
  ShortString(const char* text) : ShortString(std::string_view(text)) {}  // NOLINT: literals
  ShortString(std::string_view text) {                                    // NOLINT
    length = static_cast<uint8_t>(text.size() > 255 ? 255 : text.size());
    std::memcpy(chars, text.data(), length);
  }
  std::string_view View() const { return {chars, length}; }
  // Characters count from 1, as the program counts them.
  char& At(int position) { return chars[position - 1]; }
  char At(int position) const { return chars[position - 1]; }
};
