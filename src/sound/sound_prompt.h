// The sound prompt's questions, as the program asks them at start: the one table of their texts
// and answers, read by the prompt itself and by front-ends that offer the keys it takes.
#pragma once

#include <cstdint>

// The three questions of the sound prompt, in order: the line written (the first stays open for
// its answer; the others are whole lines, their answer typed over the '?' at answer_column) and
// the characters that answer it. Esc, at any of them, ends the program with exit code 0; any
// other key is ignored. Front-ends read this table to offer the keys a question takes.
struct SoundQuestion {
  const char* line;
  uint8_t answer_column;  // 0 for the first: the answer follows the text
  const char* answers;
};
inline constexpr SoundQuestion SoundQuestions[3] = {
    {"Sonido por SoundBlaster (s/n): ", 0, "sSnN"},
    {"      Puerto : 2?0h", 17, "0123456789"},
    {"         IRQ : ?", 16, "123456789"},
};
