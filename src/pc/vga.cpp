// VGA model (first cut: registers held, no timing yet).
#include "pc/vga.h"

#include <array>

namespace pc {

struct Vga::Impl {
  Impl(Scheduler& s, Memory& m) : scheduler(s), memory(m) {}
  Scheduler& scheduler;
  Memory& memory;
  FrameCallback frame_callback;
  std::function<void()> text_left_callback;
  uint8_t mode = 0x03;
  std::array<uint8_t, 768> dac{};
  uint8_t cursor_column = 0;
  uint8_t cursor_row = 0;
  uint64_t frames = 0;
};

Vga::Vga(Scheduler& scheduler, Memory& memory) : impl_(std::make_unique<Impl>(scheduler, memory)) {}
Vga::~Vga() = default;

void Vga::SetFrameCallback(FrameCallback callback) { impl_->frame_callback = std::move(callback); }
void Vga::SetTextScreenLeftCallback(std::function<void()> callback) {
  impl_->text_left_callback = std::move(callback);
}
bool Vga::HandlesPort(uint16_t port) const {
  return port == 0x3C7 || port == 0x3C8 || port == 0x3C9 || port == 0x3DA;
}
uint8_t Vga::ReadPort(uint16_t) { return 0; }
void Vga::WritePort(uint16_t, uint8_t) {}
Nanos Vga::NextStatusChange(Nanos now) const { return now; }
Nanos Vga::RetraceStart(uint64_t n) {
  return static_cast<Nanos>(static_cast<unsigned __int128>(n) * 359200u * 1000000000u / 25175000u);
}
void Vga::SetMode(uint8_t mode) { impl_->mode = mode; }
uint8_t Vga::Mode() const { return impl_->mode; }
void Vga::SetDacRegister(uint8_t, uint8_t, uint8_t, uint8_t) {}
void Vga::SetDacBlock(uint16_t, uint16_t, const uint8_t*) {}
const uint8_t* Vga::Dac() const { return impl_->dac.data(); }
void Vga::WriteTeletype(char, uint8_t) {}
void Vga::SetCursor(uint8_t column, uint8_t row) {
  impl_->cursor_column = column;
  impl_->cursor_row = row;
}
uint8_t Vga::CursorColumn() const { return impl_->cursor_column; }
uint8_t Vga::CursorRow() const { return impl_->cursor_row; }
std::vector<std::string> Vga::TextRows() const { return {}; }
uint64_t Vga::FramesTaken() const { return impl_->frames; }

}  // namespace pc
