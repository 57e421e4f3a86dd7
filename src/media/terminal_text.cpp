/*
 * Turns text into a form a terminal shows without obeying it, either string by string or by
 * swapping a stream's buffer for a filter. Both ways end in texts::AppendShown; the filter passes
 * its result on to the buffer it replaced.
 */
#include "media/terminal_text.h"

#include <ostream>

#include "texts/code_page.h"
#include "texts/shown_text.h"

namespace host {

std::string EscapeForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  texts::AppendShown(text, out);
  return out;
}

std::string TextRowForTerminal(std::string_view codes) {
  std::string text;
  text.reserve(codes.size());
  for (const char c : codes) {
    const auto code = static_cast<uint8_t>(c);
    if (code < 0x80) {
      text += c;
    } else {
      // Converted to UTF-8 before escaping, since a lone upper-half byte would otherwise be
      // escaped as invalid.
      texts::AppendUtf8(texts::CodePointOf(code), text);
    }
  }
  return EscapeForTerminal(text);
}

// The old buffer is saved before the swap and put back by the destructor, so the stream must
// outlive this object.
TerminalSafeStream::TerminalSafeStream(std::ostream& stream)
    : stream_(stream), original_(stream.rdbuf()), filter_(original_) {
  stream_.rdbuf(&filter_);
}

TerminalSafeStream::~TerminalSafeStream() {
  stream_.flush();
  stream_.rdbuf(original_);
}

// Unbuffered: each byte, or run of bytes, goes straight on, so the filter keeps the order of
// the stream it stands in front of and needs no flush of its own.
TerminalSafeStream::Filter::int_type TerminalSafeStream::Filter::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize TerminalSafeStream::Filter::xsputn(const char* text, std::streamsize count) {
  std::string out;
  out.reserve(static_cast<size_t>(count));
  std::string_view rest(text, static_cast<size_t>(count));
  // Newlines are split out and added back untouched, because AppendShown would escape them.
  for (size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
    texts::AppendShown(rest.substr(0, nl), out);
    out += '\n';
  }
  texts::AppendShown(rest, out);
  const auto n = static_cast<std::streamsize>(out.size());
  // Success reports the caller's count, not the longer escaped length, which the stream would take
  // for a mismatch.
  return next_->sputn(out.data(), n) == n ? count : 0;
}

int TerminalSafeStream::Filter::sync() { return next_->pubsync(); }

}  // namespace host
