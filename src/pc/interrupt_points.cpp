// Interrupt points and delivery: the processor's operations, each of which lets due events
// run and takes the interrupts the PIC lets through, as the CPU does between instructions.
#include <cassert>

#include "pc/machine_state.h"

namespace pc {

void Machine::Impl::DeliverInterrupts() {
  while (interrupt_flag) {
    int irq = pic.Acknowledge();
    if (irq < 0) return;
    ++delivered[irq];
    ++delivered_total;
    const uint8_t vector = InterruptControllers::VectorOf(irq);
    if (trace) Trace("irq %d -> vector %02x", irq, vector);
    CallAsInterrupt(ReadVector(vector));
  }
}

void Machine::Impl::CallAsInterrupt(FarPtr at) {
  InterruptHandler handler = HandlerAt(at);
  if (!handler) return;
  struct Restore {
    Impl& m;
    bool flag;
    ~Restore() {
      m.interrupt_flag = flag;
      --m.handler_depth;
    }
  } restore{*this, interrupt_flag};
  interrupt_flag = false;
  ++handler_depth;
  handler();
}

void PlatformOperations::DisableInterrupts() {
  m.InterruptPoint(0);
  m.interrupt_flag = false;
}
void PlatformOperations::EnableInterrupts() {
  m.interrupt_flag = true;
  m.InterruptPoint(0);
}
bool PlatformOperations::InterruptsEnabled() {
  m.InterruptPoint(0);
  return m.interrupt_flag;
}

// HLT: an interrupt already pending is taken at once; otherwise the machine waits for the
// next event, runs it and delivers what it raised.
void PlatformOperations::Halt() {
  uint64_t before = m.delivered_total;
  m.InterruptPoint(0);
  if (m.delivered_total != before) return;
  Nanos next = m.NextEvent();
  if (next == Machine::Impl::kNever && !m.RealTime()) return;
  m.WaitUntil(next);
  m.RunDueEventsAndInterrupts();
}

uint8_t PlatformOperations::InPort(uint16_t port) {
  if (port == 0x3DA && m.last_was_status_read && m.config.skip_status_polls) {
    m.SkipStatusPolls();
  } else {
    m.InterruptPoint(m.config.costs.port_access);
  }
  uint8_t value = m.ReadPort(port);
  if (m.trace) m.Trace("in %04x -> %02x", port, value);
  m.last_was_status_read = port == 0x3DA;
  return value;
}

void PlatformOperations::OutPort(uint16_t port, uint8_t value) {
  m.InterruptPoint(m.config.costs.port_access);
  if (m.trace) m.Trace("out %04x %02x", port, value);
  m.WritePort(port, value);
}

FarPtr PlatformOperations::CodeAddress(InterruptHandler handler) {
  for (const auto& e : m.code) {
    if (e.handler == handler) return e.address;
  }
  // Not known yet: the next slot of the program's code segment.
  FarPtr at{Machine::Impl::kProgramCodeSegment, m.next_handler_offset};
  assert(m.next_handler_offset < 0xFFF0 && "too many interrupt handlers");
  m.next_handler_offset = static_cast<uint16_t>(m.next_handler_offset + 16);
  m.RegisterCode(at, handler);
  return at;
}

void PlatformOperations::CallInterruptHandler(FarPtr handler) {
  m.InterruptPoint(0);
  m.CallAsInterrupt(handler);
}

}  // namespace pc
