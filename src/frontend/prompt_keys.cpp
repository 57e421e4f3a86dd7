/*
 * Reads the cursor's row from text memory and compares it with the known questions to decide which
 * keys a front-end should offer.
 */
#include "frontend/prompt_keys.h"

#include <cctype>
#include <string_view>

#include "media/frame_render.h"
#include "sound/sound_prompt.h"

namespace frontend {

namespace {

// Physical address of the PC's colour text buffer.
constexpr uint32_t kTextMemory = 0xB8000;

std::string_view TrimmedRight(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// "sSnN" -> "s n esc": each answer once, as the key script names it.
std::string AnswerKeys(const SoundQuestion& question) {
  std::string keys;
  for (const char* c = question.answers; *c != '\0'; ++c) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    // Lowering comes first, so "s" and "S" count as one answer.
    if (keys.find(lower) != std::string::npos) continue;
    keys += lower;
    keys += ' ';
  }
  return keys + "esc";
}

}  // namespace

std::string KeysOffered(pc::Machine& machine) {
  pc::Vga& vga = machine.GetVga();
  // Tested before the wait, so the show offers "esc" even when no key is awaited.
  if (vga.Mode() == 0x13) return "esc";
  if (!machine.WaitingForKey()) return "";
  constexpr size_t kRowBytes = size_t{host::kTextColumns} * 2;  // character, attribute
  const uint8_t* row = machine.GetMemory().Data() + kTextMemory + vga.CursorRow() * kRowBytes;
  std::string text;
  for (size_t column = 0; column < size_t{host::kTextColumns}; ++column) {
    text += static_cast<char>(row[2 * column]);
  }
  for (const SoundQuestion& question : SoundQuestions) {
    // Both sides are trimmed because the row is padded with blanks; text after the question on the
    // row still matches.
    if (TrimmedRight(text).starts_with(TrimmedRight(question.line))) return AnswerKeys(question);
  }
  return "enter";
}

}  // namespace frontend
