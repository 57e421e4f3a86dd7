// 8237 DMA controller model (first cut: registers held, no transfers yet).
#include "pc/dma.h"

namespace pc {

struct Dma8237::Impl {
  explicit Impl(Memory& m) : memory(m) {}
  Memory& memory;
};

Dma8237::Dma8237(Memory& memory) : impl_(std::make_unique<Impl>(memory)) {}
Dma8237::~Dma8237() = default;

bool Dma8237::HandlesPort(uint16_t port) const {
  return port <= 0x0F || port == 0x87 || port == 0x83 || port == 0x81 || port == 0x82;
}
uint8_t Dma8237::ReadPort(uint16_t) { return 0; }
void Dma8237::WritePort(uint16_t, uint8_t) {}
bool Dma8237::ReadTransfer(int, uint8_t& byte) {
  byte = 0;
  return false;
}
uint32_t Dma8237::CurrentAddress(int) const { return 0; }
uint16_t Dma8237::CurrentCount(int) const { return 0; }
uint16_t Dma8237::BaseCount(int) const { return 0; }
uint8_t Dma8237::Mode(int) const { return 0; }
bool Dma8237::Masked(int) const { return true; }

}  // namespace pc
