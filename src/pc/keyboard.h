// The keyboard controller as the program sees it: scan codes (set 1) at port 60h, IRQ 1 for
// each, and port B at 61h.
//
// Port 60h read: the current scan code (make code, or break code = make | 80h). Reading it
//                frees the output buffer; the next queued code arrives 1 ms later (the time
//                the keyboard takes to send a byte) and raises IRQ 1 again.
// Port 61h:      port B, read back as written; bit 7 is pulsed by handlers to acknowledge.
#pragma once

#include <cstdint>
#include <deque>

#include "pc/irq.h"
#include "pc/scheduler.h"

namespace pc {

class KeyboardController {
 public:
  static constexpr Nanos kByteTime = 1 * kMillisecond;

  KeyboardController(Scheduler& scheduler, IrqLines& irq);
  ~KeyboardController();
  KeyboardController(const KeyboardController&) = delete;
  KeyboardController& operator=(const KeyboardController&) = delete;

  // A code from the keyboard: current at once if the output buffer is free, else queued.
  void Receive(uint8_t scan_code);

  bool HandlesPort(uint16_t port) const { return port == 0x60 || port == 0x61; }
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);

  bool OutputFull() const { return output_full_; }
  size_t Queued() const { return queue_.size(); }

 private:
  void Deliver(uint8_t scan_code);

  Scheduler& scheduler_;
  IrqLines& irq_;
  uint8_t current_ = 0;
  bool output_full_ = false;
  bool next_scheduled_ = false;
  Scheduler::EventId next_event_ = 0;
  std::deque<uint8_t> queue_;
  uint8_t port_b_ = 0;
};

}  // namespace pc
