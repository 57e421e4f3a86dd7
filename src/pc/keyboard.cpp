/*
 * Passes scan codes to the program one at a time through a single output byte. Receive fills that
 * byte or queues the code; reading port 60h empties it and schedules the next queued code, whose
 * event calls Deliver.
 */
#include "pc/keyboard.h"

namespace pc {

KeyboardController::KeyboardController(Scheduler& scheduler, IrqLines& irq)
    : scheduler_(scheduler), irq_(irq) {}

// The pending event captures this object, so it must not outlive it.
KeyboardController::~KeyboardController() { scheduler_.Cancel(next_event_); }

void KeyboardController::Deliver(uint8_t scan_code) {
  current_ = scan_code;
  output_full_ = true;
  // Lowering first gives a rising edge even if the line is still high.
  irq_.LowerIrq(1);
  irq_.RaiseIrq(1);
}

void KeyboardController::Receive(uint8_t scan_code) {
  // During the 1 ms gap the buffer is free but a code is on its way; a new one must queue or it
  // would overtake.
  if (!output_full_ && !next_scheduled_ && queue_.empty()) {
    Deliver(scan_code);
  } else {
    queue_.push_back(scan_code);
  }
}

uint8_t KeyboardController::ReadPort(uint16_t port) {
  if (port == 0x61) return port_b_;
  if (output_full_) {
    output_full_ = false;
    irq_.LowerIrq(1);
    if (!queue_.empty() && !next_scheduled_) {
      next_scheduled_ = true;
      next_event_ = scheduler_.Schedule(scheduler_.Now() + kByteTime, [this] {
        next_scheduled_ = false;
        uint8_t code = queue_.front();
        queue_.pop_front();
        Deliver(code);
      });
    }
  }
  // With the buffer already empty, a read repeats the last code and has no other effect.
  return current_;
}

void KeyboardController::WritePort(uint16_t port, uint8_t value) {
  if (port == 0x61) port_b_ = value;
}

}  // namespace pc
