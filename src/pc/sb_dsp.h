// Sound Blaster DSP 2.0 at a base port and IRQ line.
//
// base+6   write: reset (1 then 0); AAh is then readable at base+0Ah
// base+0Ah read:  data
// base+0Ch write: command or data; read: bit 7 set while busy (the first read after a write,
//          within a short while of it); a byte written while busy is lost
// base+0Eh read:  bit 7 set when data is available; the read acknowledges the 8-bit IRQ
// Commands: 40h tc (time constant), 48h lo hi (block size - 1), 1Ch (8-bit auto-init DMA
// output), D0h (halt DMA), D1h (speaker on), D3h (speaker off), E1h (version: 2, 0).
//
// Output: one byte every (256 - tc) us, each read over DMA at its own moment; the IRQ is raised
// when the block's last byte has played. Bytes are read lazily (Sync) but never before their
// time. A reset pulse shorter than 3 us is not answered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "pc/dma.h"
#include "pc/irq.h"
#include "pc/scheduler.h"
#include "pc/time.h"
#include "pc/violations.h"

namespace pc {

class SbDsp {
 public:
  // Bytes as played, in order: data, count, the rate in whole Hz, machine time of the first.
  using AudioCallback = std::function<void(const uint8_t*, size_t, uint32_t, Nanos)>;

  SbDsp(Scheduler& scheduler, Dma8237& dma, IrqLines& irq, uint16_t base_port, int irq_line,
        int dma_channel = 1);
  ~SbDsp();

  void SetAudioCallback(AudioCallback callback);
  void SetViolationCallback(ViolationCallback callback);

  bool HandlesPort(uint16_t port) const;
  // Both first take the output bytes due by the scheduler's time.
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);

  // Takes every output byte due at or before now.
  void Sync(Nanos now);

  bool SpeakerOn() const;
  bool Playing() const;  // auto-init output running (not halted, not reset)
  uint8_t TimeConstant() const;
  uint64_t BytesPlayed() const;  // bytes taken over DMA, also those while the speaker is off
  uint64_t IrqsRaised() const;   // rising edges of the IRQ line
  uint64_t BytesLostWhileBusy() const;
  uint64_t ResetsUnanswered() const;  // pulses too short to reset the DSP

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pc
