#include "pc/pic.h"

namespace pc {

void Pic8259::RaiseIrq(int line) {
  if (line < 0 || line > 7) return;
  uint8_t bit = static_cast<uint8_t>(1u << line);
  if (!(line_level_ & bit)) irr_ |= bit;
  line_level_ |= bit;
}

void Pic8259::LowerIrq(int line) {
  if (line < 0 || line > 7) return;
  line_level_ &= static_cast<uint8_t>(~(1u << line));
}

uint8_t Pic8259::ReadPort(uint16_t port) {
  if (port == base_ + 1) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::WritePort(uint16_t port, uint8_t value) {
  if (port == base_) {
    if (value & 0x10) {  // ICW1: reset to a clean state, ICW2 (and ICW3/4) follow on 21h
      imr_ = 0;
      isr_ = 0;
      irr_ = 0;
      read_isr_ = false;
      expect_icw3_ = (value & 0x02) == 0;
      expect_icw4_ = value & 0x01;
      init_step_ = 2;
      return;
    }
    if ((value & 0x18) == 0x08) {  // OCW3
      if ((value & 0x03) == 0x02) read_isr_ = false;
      if ((value & 0x03) == 0x03) read_isr_ = true;
      return;
    }
    // OCW2
    uint8_t command = value & 0xE0;
    if (command == 0x20) {  // non-specific EOI
      for (int i = 0; i < 8; ++i) {
        if (isr_ & (1u << i)) {
          isr_ &= static_cast<uint8_t>(~(1u << i));
          break;
        }
      }
    } else if (command == 0x60) {  // specific EOI
      isr_ &= static_cast<uint8_t>(~(1u << (value & 7)));
    }
    return;
  }
  // Data port. ICW2 (the vector base) and ICW3 (the cascade wiring) are taken and kept as the
  // AT's: the vector bases stay 08h and 70h, the second controller on line 2.
  if (init_step_ == 2) {
    init_step_ = expect_icw3_ ? 3 : expect_icw4_ ? 4 : 0;
    return;
  }
  if (init_step_ == 3) {
    init_step_ = expect_icw4_ ? 4 : 0;
    return;
  }
  if (init_step_ == 4) {
    init_step_ = 0;
    return;
  }
  imr_ = value;
}

int Pic8259::PendingIrq() const {
  uint8_t request = irr_ & ~imr_;
  if (!request) return -1;
  for (int i = 0; i < 8; ++i) {
    uint8_t bit = static_cast<uint8_t>(1u << i);
    if (isr_ & bit) return -1;  // something of this or higher priority is in service
    if (request & bit) return i;
  }
  return -1;
}

int Pic8259::Acknowledge() {
  int line = PendingIrq();
  if (line < 0) return -1;
  uint8_t bit = static_cast<uint8_t>(1u << line);
  irr_ &= static_cast<uint8_t>(~bit);
  isr_ |= bit;
  return line;
}

void InterruptControllers::RaiseIrq(int line) {
  if (line == kCascadeLine) line = 9;  // the bus's IRQ 2 is wired to the second controller
  if (line < 0 || line > 15) return;
  if (line < 8) {
    first_.RaiseIrq(line);
    return;
  }
  second_.RaiseIrq(line - 8);
  UpdateCascade();
}

void InterruptControllers::LowerIrq(int line) {
  if (line == kCascadeLine) line = 9;
  if (line < 0 || line > 15) return;
  if (line < 8) {
    first_.LowerIrq(line);
    return;
  }
  second_.LowerIrq(line - 8);
  UpdateCascade();
}

uint8_t InterruptControllers::ReadPort(uint16_t port) {
  return first_.HandlesPort(port) ? first_.ReadPort(port) : second_.ReadPort(port);
}

void InterruptControllers::WritePort(uint16_t port, uint8_t value) {
  if (first_.HandlesPort(port)) {
    first_.WritePort(port, value);
    return;
  }
  second_.WritePort(port, value);
  UpdateCascade();
}

int InterruptControllers::Acknowledge() {
  const int line = first_.Acknowledge();
  if (line != kCascadeLine) return line;
  const int second_line = second_.Acknowledge();
  UpdateCascade();
  return second_line < 0 ? 15 : 8 + second_line;
}

void InterruptControllers::UpdateCascade() {
  if (second_.PendingIrq() >= 0) {
    first_.RaiseIrq(kCascadeLine);
  } else {
    first_.LowerIrq(kCascadeLine);
  }
}

}  // namespace pc
