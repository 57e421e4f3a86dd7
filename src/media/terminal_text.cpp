#include "media/terminal_text.h"

#include <ostream>

namespace host {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

std::string EscapeForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (IsControl(u)) {
      AppendEscaped(out, u);
    } else {
      out += c;
    }
  }
  return out;
}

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
  for (std::streamsize i = 0; i < count; ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (IsControl(u) && u != '\n') {
      AppendEscaped(out, u);
    } else {
      out += text[i];
    }
  }
  const auto n = static_cast<std::streamsize>(out.size());
  return next_->sputn(out.data(), n) == n ? count : 0;
}

int TerminalSafeStream::Filter::sync() { return next_->pubsync(); }

}  // namespace host
