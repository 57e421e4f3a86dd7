// The machine's wiring: the devices, the port table, the BIOS's code, and Run. Its other jobs
// are in their own files (see machine_state.h).
#include "pc/machine.h"

#include <algorithm>
#include <utility>

#include "pc/bios.h"
#include "pc/machine_state.h"

namespace pc {
namespace {

// Conventional memory: 0000-03FFh vector table, 0400-04FFh BIOS data, DOS and the program's
// code and data up to 07000h; the heap is the free memory at the top, ending at A0000h where
// display memory begins. A heap larger than that space is cut to it.
constexpr uint32_t kHeapTop = 0xA0000;
constexpr uint32_t kLowestHeapBase = 0x07000;

Heap MakeHeap(uint32_t requested) {
  // The size is rounded down to whole 16-byte paragraphs and cut to 99000h bytes (612 KB). The
  // default 560 KB is 8C000h, which puts the base at 14000h.
  uint32_t bytes = std::min(requested & ~15u, kHeapTop - kLowestHeapBase);
  return Heap(kHeapTop - bytes, bytes);
}

// One bit of the seed, well mixed, so that nearby seeds do not give the same state.
bool SeedBit(uint64_t seed) {
  // Without this addition, seed 0 would stay 0 through all the shifts and multiplications.
  uint64_t z = seed + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return ((z ^ (z >> 31)) & 1) != 0;
}

}  // namespace

Machine::Impl::Impl(const MachineConfig& c)
    : config(c),
      heap(MakeHeap(c.heap_bytes)),
      pit(scheduler, pic),
      keyboard(scheduler, pic),
      vga(scheduler, memory),
      dma(memory, SeedBit(c.seed)),
      files(c.dos_directory),
      operations(*this) {
  // With no card configured dsp stays null, and every later use outside the port switches tests
  // for that. It is built before the port table, which asks it for its ports.
  if (config.sound_blaster) {
    dsp = std::make_unique<SbDsp>(scheduler, dma, pic, config.sound_blaster->base_port,
                                  config.sound_blaster->irq);
    dsp->SetViolationCallback([this](std::string_view what) { ReportViolation(what); });
  }
  dma.SetViolationCallback([this](std::string_view what) { ReportViolation(what); });
  InitialiseBiosMemory(memory, config.start_time);
  // Ties each BIOS address to a host function, so that an interrupt whose vector names the address
  // finds something to call.
  RegisterCode(kBiosTimerAddress, &BiosTimerHandler);
  RegisterCode(kBiosKeyboardAddress, &BiosKeyboardHandler);
  RegisterCode(kBiosIretAddress, &BiosIretHandler);
  RegisterCode(kBiosHardwareIrqAddress, &BiosHardwareIrqHandler);
  RegisterCode(kBiosSecondIrqAddress, &BiosSecondIrqHandler);
  RegisterCode(kBiosIrq9RedirectAddress, &BiosIrq9RedirectHandler);
  ports.assign(65536, kNone);
  // The counter is wider than a port number because a 16-bit one would wrap from 65535 to 0 and
  // the loop would never end.
  for (uint32_t p = 0; p < 65536; ++p) {
    auto port = static_cast<uint16_t>(p);
    PortDevice d = kNone;
    // The first device to claim a port gets it, so this order decides any overlap; a sound card is
    // asked last and cannot take a port from the others.
    if (pic.HandlesPort(port))
      d = kPic;
    else if (pit.HandlesPort(port))
      d = kPit;
    else if (keyboard.HandlesPort(port))
      d = kKeyboard;
    else if (dma.HandlesPort(port))
      d = kDmaPort;
    else if (vga.HandlesPort(port))
      d = kVgaPort;
    else if (dsp && dsp->HandlesPort(port))
      d = kDspPort;
    ports[p] = d;
  }
  vga.SetTextScreenLeftCallback([this] {
    // The callback is looked up at each call, so it can be set or replaced after construction.
    if (text_screen_callback) text_screen_callback(vga.TextRows());
  });
}

void Machine::Impl::ReportViolation(std::string_view what) {
  // Counted whether or not strict is set; strict only decides if the use is traced and reported.
  ++violations;
  if (!config.strict) return;
  // The length is passed along because a string_view need not end in a zero byte.
  if (trace) Trace("strict %.*s", static_cast<int>(what.size()), what.data());
  if (violation_callback) violation_callback(Now(), what);
}

uint8_t Machine::Impl::ReadPort(uint16_t port) {
  // The table has an entry for all 65536 ports, so no range check is needed. The kDspPort entry
  // exists only when dsp does, which is why that case uses the pointer untested.
  switch (ports[port]) {
    case kPic:
      return pic.ReadPort(port);
    case kPit:
      return pit.ReadPort(port);
    case kKeyboard:
      return keyboard.ReadPort(port);
    case kVgaPort:
      return vga.ReadPort(port);
    case kDmaPort:
      return dma.ReadPort(port);
    case kDspPort:
      return dsp->ReadPort(port);  // takes the output bytes due by now first
    default:
      // A port that no device claims reads as all ones; writes to it are dropped in WritePort.
      return 0xFF;
  }
}

void Machine::Impl::WritePort(uint16_t port, uint8_t value) {
  switch (ports[port]) {
    case kPic:
      pic.WritePort(port, value);
      break;
    case kPit:
      pit.WritePort(port, value);
      break;
    case kKeyboard:
      keyboard.WritePort(port, value);
      break;
    case kVgaPort:
      vga.WritePort(port, value);
      break;
    case kDmaPort:
      dma.WritePort(port, value);
      break;
    case kDspPort:
      dsp->WritePort(port, value);
      break;
    default:
      break;
  }
}

// =============================================================================================
// Machine
// =============================================================================================

Machine::Machine(const MachineConfig& config)
    : impl_(std::make_unique<Impl>(config)), operations_(&impl_->operations) {}
Machine::~Machine() {
  if (current_ == this) current_ = nullptr;
}

int Machine::Run(const std::function<void()>& program) {
  Impl& m = *impl_;
  // The platform operations address this machine for the length of the run, whatever way
  // it ends.
  struct RestoreCurrent {
    // Holds the machine that was current before, so a run started inside another machine's run
    // gives the outer one back. Being a destructor, it also acts when an exception other than the
    // two caught below leaves Run.
    Machine* machine = current_;
    ~RestoreCurrent() { current_ = machine; }
  } previous;
  current_ = this;
  // Read next to the machine time below, so that the two values mark the same moment on both
  // clocks.
  m.host_start = m.HostNow();
  m.machine_at_host_start = m.Now();
  m.ending = false;
  m.interrupt_flag = true;
  m.handler_depth = 0;
  try {
    program();
    // A program that simply returns ends the same way as one that ends itself, with exit code 0.
    m.EndProgram(0, nullptr);
  } catch (const ProgramEnded&) {
  } catch (const ExitProcedureEnded&) {
  }
  // The program may have ended at any depth of calls, so the state it leaves is reset here before
  // the final flush.
  m.handler_depth = 0;
  m.waiting_for_key = false;
  // Brings the DSP up to the final machine time before Run returns.
  if (m.dsp) m.dsp->Sync(m.Now());
  if (m.text_screen_callback) m.text_screen_callback(m.vga.TextRows());
  return m.exit_code;
}

void Machine::Linger(Nanos duration) {
  Impl& m = *impl_;
  if (m.config.clock != ClockKind::kVirtual || duration <= 0) return;
  const Nanos end = m.scheduler.Now() + duration;
  // Steps from event to event so that each runs with the clock at its own due time, including
  // those scheduled by earlier ones. An event due exactly at the end still runs. RunDue is used
  // alone, without the delivery of interrupts.
  while (m.scheduler.HasEvents() && m.scheduler.NextEventTime() <= end) {
    m.scheduler.AdvanceTo(m.scheduler.NextEventTime());
    m.scheduler.RunDue();
  }
  // Covers the rest of the time after the last event, or all of it if there was none.
  m.scheduler.AdvanceTo(end);
  if (m.dsp) m.dsp->Sync(m.scheduler.Now());
}

void Machine::SetFrameCallback(Vga::FrameCallback callback) {
  impl_->vga.SetFrameCallback(std::move(callback));
}
void Machine::SetAudioCallback(SbDsp::AudioCallback callback) {
  // With no card the callback is dropped.
  if (impl_->dsp) impl_->dsp->SetAudioCallback(std::move(callback));
}
void Machine::SetTraceCallback(std::function<void(Nanos, std::string_view)> callback) {
  impl_->trace = std::move(callback);
}
void Machine::SetTextScreenCallback(std::function<void(const std::vector<std::string>&)> callback) {
  impl_->text_screen_callback = std::move(callback);
}

void Machine::SetViolationCallback(std::function<void(Nanos, std::string_view)> callback) {
  impl_->violation_callback = std::move(callback);
}

void Machine::ScheduleKey(Nanos at, uint8_t scan_code) {
  impl_->scheduler.Schedule(at, [this, scan_code] { impl_->keyboard.Receive(scan_code); });
}
// The key goes through the scheduler even when it is due now, so the controller receives it when
// due events next run and not inside this call.
void Machine::PressKeyNow(uint8_t scan_code) { ScheduleKey(impl_->Now(), scan_code); }

void Machine::AddPeriodicHostTask(Nanos period, std::function<void()> action) {
  // A period of zero would make every next run due at once, without end.
  if (period <= 0 || !action) return;
  Impl& m = *impl_;
  auto task =
      std::make_unique<Impl::HostTask>(Impl::HostTask{m.Now(), period, 0, std::move(action)});
  // host_tasks owns the task. The events keep this plain pointer, which stays good when the vector
  // grows because the task itself is allocated separately.
  Impl::HostTask* t = task.get();
  m.host_tasks.push_back(std::move(task));
  // Each run is placed from the start, so the period never drifts.
  struct Runner {
    Impl* m;
    Impl::HostTask* t;
    void Next() const {
      // The event needs its own copy, since the Runner that starts the chain is a temporary.
      Runner self = *this;
      m->scheduler.Schedule(t->start + static_cast<Nanos>(t->runs + 1) * t->period, [self] {
        // The count goes up before Next uses it. A task started at 5 ms with a period of 10 ms is
        // due at 15, 25 and 35 ms, even if one run comes late.
        ++self.t->runs;
        self.t->action();
        // The next run is scheduled only after the action returns, so an action that throws ends
        // the series.
        self.Next();
      });
    }
  };
  Runner{&m, t}.Next();
}

Nanos Machine::Now() const { return impl_->Now(); }
bool Machine::WaitingForKey() const { return impl_->waiting_for_key; }
bool Machine::KeyboardIdle() const {
  // A code waiting out its 1 ms byte time is still in the queue, so that gap does not count as
  // idle.
  return !impl_->keyboard.OutputFull() && impl_->keyboard.Queued() == 0;
}
Nanos Machine::HostClockTime() const {
  return impl_->RealTime() ? impl_->HostClockTime() : impl_->Now();
}
Memory& Machine::GetMemory() { return impl_->memory; }
Heap& Machine::GetHeap() { return impl_->heap; }
Vga& Machine::GetVga() { return impl_->vga; }
SbDsp* Machine::GetDsp() { return impl_->dsp.get(); }
InterruptControllers& Machine::GetPic() { return impl_->pic; }

FarPtr Machine::InterruptVector(uint8_t vector) const { return impl_->ReadVector(vector); }
uint8_t Machine::PicMask() const { return impl_->pic.First().Imr(); }
uint8_t Machine::SecondPicMask() const { return impl_->pic.Second().Imr(); }
uint32_t Machine::PitDivisor() const { return impl_->pit.Divisor(); }
// Read from the machine's memory, so a count that the program itself has written shows here.
uint32_t Machine::BiosTickCount() const { return impl_->memory.Read32(kBdaTicks); }
uint16_t Machine::BiosKeyBufferCount() const { return KeyBufferCount(impl_->memory); }
uint64_t Machine::InterruptsDelivered(int irq) const {
  // An IRQ number outside 0-15 gives 0 and does not index the array.
  return irq >= 0 && irq < 16 ? impl_->delivered[irq] : 0;
}
uint64_t Machine::Violations() const { return impl_->violations; }
uint8_t Machine::TextAttribute() const { return impl_->text_attribute; }

}  // namespace pc
