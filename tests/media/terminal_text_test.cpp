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
      {"caf\xc3\xa9 \xb0", "caf\xc3\xa9 \xb0"},  // bytes above 7Fh pass as they are
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeForTerminal(c.in), c.out) << c.out;
}

TEST(TerminalText, AFilteredStreamKeepsItsOwnLineEndsAndOrder) {
  std::ostringstream sink;
  {
    const host::TerminalSafeStream filter(sink);
    sink << "tag \"" << std::string("\x1b[2J") << "\"\n";
    sink.put('\x07');
    sink << 42 << '\n';
  }
  EXPECT_EQ(sink.str(), "tag \"\\x1B[2J\"\n\\x0742\n");
  sink << "\x1b";  // the filter is gone with its object
  EXPECT_EQ(sink.str().back(), '\x1b');
}

}  // namespace
