// libFuzzer target: the input bytes are a texts file (karvonia --texts, check-texts, the web
// page), read and checked against the real font. Beyond the sanitizers' own reports: the
// messages stay few and short whatever the file holds, none could reach a terminal as a
// control, and a file that passes gives texts the show can stand.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "media/text_font.h"
#include "texts/code_page.h"
#include "texts/texts_file.h"
#include "texts/texts_output.h"

namespace {

void Fail(const char* what, const std::string& message) {
  std::fprintf(stderr, "karvonia-fuzz: %s: %s\n", what, message.c_str());
  std::abort();
}

// UTF-8 with no C0 or C1 control, DEL or byte order mark in it.
bool SafeForATerminal(std::string_view text) {
  while (!text.empty()) {
    const texts::Utf8Char c = texts::TakeUtf8(text);
    if (!c.point) return false;
    const char32_t p = *c.point;
    if (p < 0x20 || (p >= 0x7F && p < 0xA0) || p == 0xFEFF) return false;
    text.remove_prefix(c.taken);
  }
  return true;
}

void CheckMessages(const std::vector<std::string>& messages) {
  // At most 30 of each kind and the line that counts the rest.
  if (messages.size() > 31) Fail("too many messages", messages.back());
  for (const std::string& m : messages) {
    if (m.size() > 1200) Fail("a message too long", m.substr(0, 200));
    if (!SafeForATerminal(m)) Fail("a message a terminal would act on", m);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const texts::Font font = [] {
    texts::Font f{};
    std::memcpy(f.data(), kTextModeFont, f.size());
    return f;
  }();
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const texts::Checked checked = texts::ReadTexts(file, "fuzz.txt", font);
  CheckMessages(checked.errors);
  CheckMessages(checked.warnings);
  if (checked.ok()) {
    const size_t lines = checked.texts.lines.size();
    if (lines % 4 != 0 || lines < 4 || lines > 252) Fail("passed with", std::to_string(lines));
    if (checked.texts.ScrollerText().size() > 255) Fail("passed with a scroller of", "> 255");
    auto shown = std::make_unique<ShowTexts>();
    texts::FillShowTexts(checked.texts, *shown);
  }
  return 0;
}
