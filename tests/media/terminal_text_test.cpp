#include "media/terminal_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using host::EscapeForTerminal;

TEST(TerminalText, ControlBytesAreWrittenEscaped) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Puerto : 220h", "Puerto : 220h"},
      {"\x1b[2J", "\\x1B[2J"},
      {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"line\nend\r", "line\\x0Aend\\x0D"},  // a newline from data is data too
      {"\t\x7f\x1f ~", "\\x09\\x7F\\x1F ~"},
      {"caf\xc3\xa9 \xe2\x99\xa5", "caf\xc3\xa9 \xe2\x99\xa5"},  // UTF-8 letters pass
      // C1 controls: a CSI in UTF-8, NEL, and the CSI byte of an 8-bit terminal (not UTF-8).
      {"\xc2\x9bK", "\\u009BK"},
      {"a\xc2\x85z", "a\\u0085z"},
      {"\x9bK", "\\x9BK"},
      // What would make a line read otherwise than it is: a direction override, a BOM.
      {"\xe2\x80\xaexyz\xef\xbb\xbf", "\\u202Exyz\\uFEFF"},
      // Bytes that are not UTF-8: alone, a sequence cut off, an overlong CSI.
      {"\xb0", "\\xB0"},
      {"end\xc3", "end\\xC3"},
      {"\xc0\x9b", "\\xC0\\x9B"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeForTerminal(c.in), c.out) << c.out;
}

// The text screen's bytes are code page 437: its upper half reaches the terminal as the
// characters the screen shows, never as a C1 control.
TEST(TerminalText, TextScreenRowsAreCodePage437InUtf8) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"OK...", "OK..."},
      {"C\xa2"
       "digo A\xa5O",
       "Código AÑO"},
      {"\x9bK", "¢K"},                            // not a CSI
      {"\xc2\x9b", "┬¢"},                         // not a CSI in UTF-8 either
      {"\xfe\xff", "■\u00a0"},                    // the last glyphs
      {"\x1b[2J\x03\x7f", "\\x1B[2J\\x03\\x7F"},  // controls stay escaped
  };
  for (const auto& c : cases) EXPECT_EQ(host::TextRowForTerminal(c.in), c.out) << c.out;
}

TEST(TerminalText, AFilteredStreamKeepsItsOwnLineEndsAndOrder) {
  std::ostringstream sink;
  {
    const host::TerminalSafeStream filter(sink);
    sink << "tag \"" << std::string("\x1b[2J") << "\"\n";
    sink.put('\x07');
    sink << 42 << '\n';
    sink << "name \xc2\x9b"
            "2J\xb0\n";
  }
  EXPECT_EQ(sink.str(), "tag \"\\x1B[2J\"\n\\x0742\nname \\u009B2J\\xB0\n");
  sink << "\x1b";  // the filter is gone with its object
  EXPECT_EQ(sink.str().back(), '\x1b');
}

}  // namespace
