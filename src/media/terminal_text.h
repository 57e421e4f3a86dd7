// Text on its way to a terminal. A control byte (below 20h, 7Fh) or a C1 control (U+0080 to
// U+009F in UTF-8, or the bytes 80h to 9Fh of an 8-bit terminal) could clear the screen,
// retitle the window or answer back when it comes from a data file's tag, a texts file's line
// or a folder's name. Such characters are written escaped, as \x1B or \u009B, as the texts
// check's messages write them (texts/shown_text.h); so are bytes that are not UTF-8.
#pragma once

#include <iosfwd>
#include <streambuf>
#include <string>
#include <string_view>

namespace host {

// The text, read as UTF-8, with every control and every byte that is not UTF-8 written escaped;
// for text from data, to which the caller adds its own line ends.
std::string EscapeForTerminal(std::string_view text);

// A row of the text screen, whose bytes are code page 437 characters: the upper half (an 'é'
// at 82h, a '¢' at 9Bh) written as those characters in UTF-8, the controls below 20h and 7Fh
// escaped as above (the screen shows them as symbols, a terminal would obey them).
std::string TextRowForTerminal(std::string_view codes);

// Puts an escaping filter in front of a stream for as long as it lives: every byte written to
// the stream goes on escaped as above, except the newline, so a program's every message is safe
// whatever data it quotes. Each write is read as UTF-8 on its own: a character split between two
// writes is shown as its bytes, escaped.
class TerminalSafeStream {
 public:
  explicit TerminalSafeStream(std::ostream& stream);
  ~TerminalSafeStream();
  TerminalSafeStream(const TerminalSafeStream&) = delete;
  TerminalSafeStream& operator=(const TerminalSafeStream&) = delete;

 private:
  class Filter : public std::streambuf {
   public:
    explicit Filter(std::streambuf* next) : next_(next) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

   private:
    std::streambuf* next_;
  };

  std::ostream& stream_;
  std::streambuf* original_;
  Filter filter_;
};

}  // namespace host
