// The 8237 DMA controller (first one: channels 0-3, byte transfers) with its page registers.
//
// Ports: 00h-07h channel address/count (through the byte-pointer flip-flop), 08h status,
// 0Ah single mask, 0Bh mode, 0Ch clear flip-flop, 0Dh master clear, 0Fh all masks;
// page registers 87h (ch 0), 83h (ch 1), 81h (ch 2), 82h (ch 3).
#pragma once

#include <cstdint>
#include <memory>

#include "pc/memory.h"
#include "pc/violations.h"

namespace pc {

class Dma8237 {
 public:
  // The byte-pointer flip-flop's state at power-on is whatever the chip woke up with: a driver
  // must clear it (port 0Ch) before it writes an address or count.
  explicit Dma8237(Memory& memory, bool flip_flop_starts_high = false);
  ~Dma8237();

  bool HandlesPort(uint16_t port) const;
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);

  void SetViolationCallback(ViolationCallback callback);

  // What a device's DREQ for one byte of a read transfer (memory to device) gets on a channel:
  // false when the channel is masked. The address counts within its 64 KiB page under the page
  // register; at terminal count an auto-initialised channel reloads its base address and
  // count, any other masks itself. Single mode moves one byte. Demand mode moves bytes while
  // DREQ stays up, and a device that drops DREQ at each byte's acknowledge (as the card does)
  // gets one. Block mode moves every byte to terminal count at the one request, whatever the
  // device does: the device is left holding the last of them.
  bool ReadTransfer(int channel, uint8_t& byte);
  // What `count` such requests in a row get, into bytes[0 .. count): the number answered,
  // fewer than count when the channel is (or masks itself) masked on the way. The same bytes
  // and registers as ReadTransfer called that many times, moved a run at a time.
  uint32_t ReadTransfers(int channel, uint8_t* bytes, uint32_t count);

  // Register views for tests and the trace.
  uint32_t CurrentAddress(int channel) const;  // page << 16 | address
  uint16_t CurrentCount(int channel) const;
  uint16_t BaseCount(int channel) const;
  uint8_t Mode(int channel) const;
  bool Masked(int channel) const;

 private:
  // One transfer cycle; true when it was the terminal count.
  bool TransferOne(int channel, uint8_t& byte);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pc
