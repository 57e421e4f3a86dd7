// Text on its way to a terminal. A byte below 20h, or 7Fh, is a control to a terminal: an Esc
// sequence from a data file's tag or a text screen's row could clear the screen, retitle the
// window or answer back. Such bytes are written escaped, as \x1B, instead.
#pragma once

#include <iosfwd>
#include <streambuf>
#include <string>
#include <string_view>

namespace host {

// The text with every byte below 20h and 7Fh written as \xHH; for text from data, to which
// the caller adds its own line ends.
std::string EscapeForTerminal(std::string_view text);

// Puts an escaping filter in front of a stream for as long as it lives: every byte written to
// the stream goes on escaped as above, except the newline, so a program's every message is safe
// whatever data it quotes.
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
