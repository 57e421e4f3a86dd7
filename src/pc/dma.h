// The 8237 DMA controller (first one: channels 0-3, byte transfers) with its page registers.
//
// Ports: 00h-07h channel address/count (through the byte-pointer flip-flop), 08h status,
// 0Ah single mask, 0Bh mode, 0Ch clear flip-flop, 0Dh master clear, 0Fh all masks;
// page registers 87h (ch 0), 83h (ch 1), 81h (ch 2), 82h (ch 3).
#pragma once

#include <cstdint>
#include <memory>

#include "pc/memory.h"

namespace pc {

class Dma8237 {
 public:
  explicit Dma8237(Memory& memory);
  ~Dma8237();

  bool HandlesPort(uint16_t port) const;
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);

  // One byte of a read transfer (memory to device) on a channel, as a device's DREQ gets it:
  // false when the channel is masked. The address counts within its 64 KiB page under the page
  // register; at terminal count an auto-initialised channel reloads its base address and
  // count, any other masks itself.
  bool ReadTransfer(int channel, uint8_t& byte);

  // Register views for tests and the trace.
  uint32_t CurrentAddress(int channel) const;  // page << 16 | address
  uint16_t CurrentCount(int channel) const;
  uint16_t BaseCount(int channel) const;
  uint8_t Mode(int channel) const;
  bool Masked(int channel) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pc
