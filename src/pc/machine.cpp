#include "pc/machine.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include "pc/bios.h"
#include "pc/cpu.h"
#include "pc/dos_files.h"
#include "pc/keyboard.h"
#include "pc/pic.h"
#include "pc/pit.h"

namespace pc {
namespace {

using platform::FarPtr;

// Conventional memory: 0000-03FFh vector table, 0400-04FFh BIOS data, DOS and the program's
// code and data up to 07000h; the heap is the free memory at the top, ending at A0000h where
// display memory begins. A heap larger than that space is cut to it.
constexpr uint32_t kHeapTop = 0xA0000;
constexpr uint32_t kLowestHeapBase = 0x07000;
// The program's interrupt handlers get addresses in one code segment, 16 bytes apart.
constexpr uint16_t kProgramCodeSegment = 0x0600;
constexpr uint16_t kFirstHandlerOffset = 0x0010;
constexpr uint32_t kDisplayStart = 0xA0000;
constexpr uint32_t kDisplayEnd = 0xC0000;
constexpr uint32_t kMemoryBytes = kAddressSpaceBytes + kGuardBytes;
constexpr Nanos kNever = std::numeric_limits<Nanos>::max();
// A stop waits for the program's own level (no handler active) but not for ever.
constexpr Nanos kStopGrace = 1 * kSecond;
// Real time: how far machine time may run ahead of the host clock between two retraces.
// A frame is 14.3 ms; the bound only matters if no retrace comes (it always does).
constexpr Nanos kMaxLead = 20 * kMillisecond;

enum PortDevice : uint8_t { kNone, kPic, kPit, kKeyboard, kVgaPort, kDmaPort, kDspPort };

// Thrown to unwind the program when it ends; caught in Run.
struct ProgramEnded {};
// Thrown when an exit procedure (or a handler while the chain runs) ends the program again:
// the chain goes on with the next procedure.
struct ExitProcedureEnded {};

Machine* g_current = nullptr;

Heap MakeHeap(uint32_t requested) {
  uint32_t bytes = std::min(requested & ~15u, kHeapTop - kLowestHeapBase);
  return Heap(kHeapTop - bytes, bytes);
}

}  // namespace

struct Machine::Impl {
  explicit Impl(const MachineConfig& c)
      : config(c),
        heap(MakeHeap(c.heap_bytes)),
        pit(scheduler, pic),
        keyboard(scheduler, pic),
        vga(scheduler, memory),
        dma(memory),
        files(c.dos_directory),
        cpu(*this) {
    if (config.sound_blaster) {
      dsp = std::make_unique<SbDsp>(scheduler, dma, pic, config.sound_blaster->base_port,
                                    config.sound_blaster->irq);
    }
    InitialiseBiosMemory(memory, config.start_time);
    RegisterCode(kBiosTimerAddress, &BiosTimerHandler);
    RegisterCode(kBiosKeyboardAddress, &BiosKeyboardHandler);
    RegisterCode(kBiosIretAddress, &BiosIretHandler);
    RegisterCode(kBiosHardwareIrqAddress, &BiosHardwareIrqHandler);
    ports.assign(65536, kNone);
    for (uint32_t p = 0; p < 65536; ++p) {
      auto port = static_cast<uint16_t>(p);
      PortDevice d = kNone;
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
      if (text_screen_callback) text_screen_callback(vga.TextRows());
    });
  }

  MachineConfig config;
  Scheduler scheduler;
  Memory memory;
  Heap heap;
  Pic8259 pic;
  Pit8253 pit;
  KeyboardController keyboard;
  Vga vga;
  Dma8237 dma;
  std::unique_ptr<SbDsp> dsp;
  DosFiles files;
  Cpu cpu;
  std::vector<uint8_t> ports;

  // Processor state.
  bool interrupt_flag = true;
  int handler_depth = 0;
  uint64_t delivered[8] = {};
  uint64_t delivered_total = 0;
  bool last_was_status_read = false;  // the previous platform call was a read of 3DAh

  struct CodeEntry {
    FarPtr address;  // as first given out
    uint32_t physical;
    platform::InterruptHandler handler;
  };
  std::vector<CodeEntry> code;
  uint16_t next_handler_offset = kFirstHandlerOffset;

  // Program end.
  platform::ExitProcedure exit_procedure = nullptr;
  bool ending = false;
  int exit_code = 0;
  const char* pending_report = nullptr;

  std::atomic<bool> stop_requested{false};
  StopReason stop_reason = StopReason::kNone;
  int stop_exit_code = 0;
  Nanos stop_since = 0;

  // Console.
  uint8_t text_attribute = 7;
  int pending_scan_code = -1;  // second half of an extended key for ReadKey

  // Host side.
  std::function<void(Nanos, std::string_view)> trace;
  std::function<void(const std::vector<std::string>&)> text_screen_callback;
  struct HostTask {
    Nanos start, period;
    uint64_t runs;
    std::function<void()> action;
  };
  std::vector<std::unique_ptr<HostTask>> host_tasks;
  std::chrono::steady_clock::time_point host_start;
  Nanos machine_at_host_start = 0;
  bool waiting_for_key = false;

  bool RealTime() const { return config.clock == ClockKind::kRealTime; }
  Nanos Now() const { return scheduler.Now(); }

  void RegisterCode(FarPtr at, platform::InterruptHandler handler) {
    code.push_back({at, platform::PhysicalAddress(at), handler});
  }
  platform::InterruptHandler Lookup(FarPtr at) const {
    uint32_t physical = platform::PhysicalAddress(at);
    for (const auto& e : code)
      if (e.physical == physical) return e.handler;
    return nullptr;
  }

  FarPtr ReadVector(uint8_t v) const { return {memory.Read16(v * 4u + 2), memory.Read16(v * 4u)}; }

  // --- Trace -----------------------------------------------------------------------------
  template <typename... Args>
  void Trace(const char* format, Args... args) {
    char line[96];
    int n = std::snprintf(line, sizeof line, format, args...);
    if (n > 0)
      trace(Now(),
            std::string_view(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1)));
  }

  // --- Clocks ----------------------------------------------------------------------------
  void FollowHostClock() { scheduler.AdvanceTo(HostClockTime()); }
  void SleepUntil(Nanos t) {
    // The card's output due by now reaches the sink before the host waits, so a sink that
    // plays in real time gets each byte ahead of its moment, not one wait after it.
    if (dsp) dsp->Sync(Now());
    const auto at = host_start + std::chrono::nanoseconds(t - machine_at_host_start);
    if (config.sleep_until) {
      config.sleep_until(at);
    } else {
      std::this_thread::sleep_until(at);
    }
  }
  std::chrono::steady_clock::time_point HostNow() const {
    return config.host_clock ? config.host_clock() : std::chrono::steady_clock::now();
  }
  // The machine time the host clock reads now.
  Nanos HostClockTime() const {
    auto elapsed = HostNow() - host_start;
    return machine_at_host_start +
           std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  }
  // In real time the host only sees the machine at a retrace (the frame goes to the window
  // there), so between two retraces machine time may run ahead of the host clock: the timer
  // ticks, sound blocks and polls of one frame then cost one wake-up instead of one each. The
  // machine waits for the host clock before it reaches the next retrace, and never gets
  // further ahead than kMaxLead.
  bool MayRunAhead(Nanos t) const {
    return t < vga.NextRetraceStart() && t - HostClockTime() <= kMaxLead;
  }
  // Moves machine time to t: at once on the virtual clock, by sleeping in real time (or at
  // once while it may run ahead).
  void WaitUntil(Nanos t) {
    if (!RealTime()) {
      scheduler.AdvanceTo(t);
      return;
    }
    if (t == kNever) t = Now() + kMillisecond;
    if (MayRunAhead(t)) {
      scheduler.AdvanceTo(t);
      return;
    }
    SleepUntil(t);
    FollowHostClock();
  }
  Nanos NextEvent() const { return scheduler.HasEvents() ? scheduler.NextEventTime() : kNever; }

  // --- Interrupt points -------------------------------------------------------------------
  // Charges cost (or reads the host clock), runs due events, honours a stop, delivers
  // interrupts. The fast path is a few compares.
  void Point(Nanos cost) {
    last_was_status_read = false;
    if (RealTime()) {
      FollowHostClock();
    } else {
      scheduler.AdvanceTo(Now() + cost);
    }
    Settle();
  }
  void Settle() {
    if (scheduler.Due()) scheduler.RunDue();
    if (stop_requested.load(std::memory_order_relaxed)) CheckStop();
    if (interrupt_flag && pic.AnyRequest()) Deliver();
  }

  void Deliver() {
    while (interrupt_flag) {
      int irq = pic.Acknowledge();
      if (irq < 0) return;
      ++delivered[irq];
      ++delivered_total;
      auto vector = static_cast<uint8_t>(8 + irq);
      if (trace) Trace("irq %d -> vector %02x", irq, vector);
      CallAsInterrupt(ReadVector(vector));
    }
  }

  // PUSHF + CALL FAR, or the CPU taking an interrupt: IF cleared for the call, restored after.
  void CallAsInterrupt(FarPtr at) {
    platform::InterruptHandler handler = Lookup(at);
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

  // Runs time forward by `duration`, with events and interrupts at their own moments;
  // progress(t) is told how far the operation has come before each.
  template <typename Progress>
  void Spend(Nanos duration, Progress&& progress) {
    last_was_status_read = false;
    Nanos start = Now();
    Nanos target = start + duration;
    for (;;) {
      Nanos next = NextEvent();
      if (next > target) break;
      WaitUntil(next);
      progress(std::min(Now(), target) - start);
      Settle();
    }
    WaitUntil(target);
    progress(duration);
    Settle();
  }

  // A stop is taken at the program's own level, or inside a handler that has not returned for
  // kStopGrace. While the exit chain runs, an exit procedure that is still going kStopGrace
  // after the stop is cut short and the chain goes on, so no run can hang in its ending.
  void CheckStop() {
    if (ending) {
      if (Now() - stop_since < kStopGrace) return;
      stop_since = Now();
      throw ExitProcedureEnded{};
    }
    if (handler_depth > 0 && Now() - stop_since < kStopGrace) return;
    Terminate(stop_exit_code, nullptr);
  }

  // Ends the program: the exit chain, then the report, then back to Run.
  [[noreturn]] void Terminate(int code_value, const char* report) {
    if (ending) {
      exit_code = code_value;
      if (report) pending_report = report;
      throw ExitProcedureEnded{};
    }
    ending = true;
    exit_code = code_value;
    pending_report = report;
    stop_since = Now();
    while (exit_procedure) {
      platform::ExitProcedure procedure = exit_procedure;
      exit_procedure = nullptr;
      try {
        procedure();
      } catch (const ExitProcedureEnded&) {
      }
    }
    if (pending_report) {
      for (const char* c = pending_report; *c; ++c) vga.WriteTeletype(*c, text_attribute);
      vga.WriteTeletype('\r', text_attribute);
      vga.WriteTeletype('\n', text_attribute);
    }
    throw ProgramEnded{};
  }

  // --- Ports -----------------------------------------------------------------------------
  uint8_t ReadPort(uint16_t port) {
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
        return 0xFF;
    }
  }
  void WritePort(uint16_t port, uint8_t value) {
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

  // A repeated read of 3DAh: every poll before the next possible change (a retrace edge or any
  // event) would give the answer the previous one gave, so go straight to the first 1 us poll
  // slot at or after it. Events run and interrupts arrive there, exactly as with one poll at a
  // time.
  void SkipStatusPolls() {
    last_was_status_read = false;
    Nanos now = Now();
    Nanos step = config.costs.port_access;
    Nanos slot = now + step;
    Nanos limit = std::min(vga.NextStatusChange(now), NextEvent());
    if (stop_requested.load(std::memory_order_relaxed)) limit = slot;
    if (limit > slot && limit != kNever) {
      slot = step > 0 ? slot + (limit - slot + step - 1) / step * step : limit;
    }
    if (RealTime() && !MayRunAhead(slot)) {
      // Sleep until the slot and take the poll there, even if the host woke late: a late
      // wake-up must not make the program miss a retrace that is only 64 us long. The next
      // interrupt point catches up with the host clock.
      SleepUntil(slot);
    }
    scheduler.AdvanceTo(slot);
    Settle();
  }

  // --- Display-memory moves ----------------------------------------------------------------
  // Writes bytes [0, count) at physical through emit(offset, dst, n), costing the bytes that
  // fall in A0000h-BFFFFh at the bus rate; the bytes land progressively over that time.
  template <typename Emit>
  void StringStore(uint32_t physical, uint64_t count, Emit&& emit) {
    if (physical >= kMemoryBytes) physical %= kMemoryBytes;
    count = std::min<uint64_t>(count, kMemoryBytes - physical);  // never past the guard
    uint8_t* dst = memory.Data() + physical;
    uint64_t lo = std::max<uint64_t>(physical, kDisplayStart);
    uint64_t hi = std::min<uint64_t>(physical + count, kDisplayEnd);
    uint64_t display_bytes = hi > lo ? hi - lo : 0;
    uint64_t rate = config.costs.vga_bus_bytes_per_second;
    if (display_bytes == 0 || rate == 0) {
      emit(0, dst, count);
      Point(0);
      return;
    }
    auto duration = static_cast<Nanos>(
        (static_cast<unsigned __int128>(display_bytes) * kSecond + rate - 1) / rate);
    uint64_t done = 0;
    Spend(duration, [&](Nanos elapsed) {
      uint64_t upto = elapsed >= duration
                          ? count
                          : static_cast<uint64_t>(static_cast<unsigned __int128>(count) *
                                                  static_cast<uint64_t>(elapsed) /
                                                  static_cast<uint64_t>(duration));
      if (upto > done) {
        emit(done, dst + done, upto - done);
        done = upto;
      }
    });
  }
};

// =============================================================================================
// Machine
// =============================================================================================

Machine::Machine(const MachineConfig& config) : impl_(std::make_unique<Impl>(config)) {}
Machine::~Machine() {
  if (g_current == this) g_current = nullptr;
  if (Cpu::current == &impl_->cpu) Cpu::current = nullptr;
}

Machine::Cpu* Machine::Cpu::current = nullptr;

Machine& Machine::Current() {
  assert(g_current && "no machine is running");
  return *g_current;
}
bool Machine::HasCurrent() { return g_current != nullptr; }

int Machine::Run(const std::function<void()>& program) {
  Impl& m = *impl_;
  // The platform operations address this machine for the length of the run, whatever way
  // it ends.
  struct Current {
    Machine* machine = g_current;
    Cpu* cpu = Cpu::current;
    ~Current() {
      g_current = machine;
      Cpu::current = cpu;
    }
  } previous;
  g_current = this;
  Cpu::current = &m.cpu;
  m.host_start = m.HostNow();
  m.machine_at_host_start = m.Now();
  m.ending = false;
  m.interrupt_flag = true;
  m.handler_depth = 0;
  try {
    program();
    m.Terminate(0, nullptr);
  } catch (const ProgramEnded&) {
  } catch (const ExitProcedureEnded&) {
  }
  m.handler_depth = 0;
  m.waiting_for_key = false;
  if (m.dsp) m.dsp->Sync(m.Now());
  if (m.text_screen_callback) m.text_screen_callback(m.vga.TextRows());
  return m.exit_code;
}

void Machine::Linger(Nanos duration) {
  Impl& m = *impl_;
  if (m.config.clock != ClockKind::kVirtual || duration <= 0) return;
  const Nanos end = m.scheduler.Now() + duration;
  while (m.scheduler.HasEvents() && m.scheduler.NextEventTime() <= end) {
    m.scheduler.AdvanceTo(m.scheduler.NextEventTime());
    m.scheduler.RunDue();
  }
  m.scheduler.AdvanceTo(end);
  if (m.dsp) m.dsp->Sync(m.scheduler.Now());
}

void Machine::SetFrameCallback(Vga::FrameCallback callback) {
  impl_->vga.SetFrameCallback(std::move(callback));
}
void Machine::SetAudioCallback(SbDsp::AudioCallback callback) {
  if (impl_->dsp) impl_->dsp->SetAudioCallback(std::move(callback));
}
void Machine::SetTraceCallback(std::function<void(Nanos, std::string_view)> callback) {
  impl_->trace = std::move(callback);
}
void Machine::SetTextScreenCallback(std::function<void(const std::vector<std::string>&)> callback) {
  impl_->text_screen_callback = std::move(callback);
}

void Machine::ScheduleKey(Nanos at, uint8_t scan_code) {
  impl_->scheduler.Schedule(at, [this, scan_code] { impl_->keyboard.Receive(scan_code); });
}
void Machine::PressKeyNow(uint8_t scan_code) { ScheduleKey(impl_->Now(), scan_code); }

void Machine::AddPeriodicHostTask(Nanos period, std::function<void()> action) {
  if (period <= 0 || !action) return;
  Impl& m = *impl_;
  auto task =
      std::make_unique<Impl::HostTask>(Impl::HostTask{m.Now(), period, 0, std::move(action)});
  Impl::HostTask* t = task.get();
  m.host_tasks.push_back(std::move(task));
  // Each run is placed from the start, so the period never drifts.
  struct Runner {
    Impl* m;
    Impl::HostTask* t;
    void Next() const {
      Runner self = *this;
      m->scheduler.Schedule(t->start + static_cast<Nanos>(t->runs + 1) * t->period, [self] {
        ++self.t->runs;
        self.t->action();
        self.Next();
      });
    }
  };
  Runner{&m, t}.Next();
}

void Machine::RequestStop(StopReason reason, int exit_code) {
  Impl& m = *impl_;
  if (m.stop_requested.load()) return;
  m.stop_reason = reason;
  m.stop_exit_code = exit_code;
  m.stop_since = m.Now();
  m.stop_requested.store(true);
}
StopReason Machine::StopRequested() const {
  return impl_->stop_requested.load() ? impl_->stop_reason : StopReason::kNone;
}
void Machine::SetMaxTime(Nanos limit, int exit_code) {
  impl_->scheduler.Schedule(limit,
                            [this, exit_code] { RequestStop(StopReason::kMaxTime, exit_code); });
}

Nanos Machine::Now() const { return impl_->Now(); }
bool Machine::WaitingForKey() const { return impl_->waiting_for_key; }
const MachineConfig& Machine::Config() const { return impl_->config; }
Scheduler& Machine::GetScheduler() { return impl_->scheduler; }
Memory& Machine::GetMemory() { return impl_->memory; }
Heap& Machine::GetHeap() { return impl_->heap; }
Vga& Machine::GetVga() { return impl_->vga; }
Dma8237& Machine::GetDma() { return impl_->dma; }
SbDsp* Machine::GetDsp() { return impl_->dsp.get(); }
Nanos Machine::HostClockTime() const {
  return impl_->RealTime() ? impl_->HostClockTime() : impl_->Now();
}
Pic8259& Machine::GetPic() { return impl_->pic; }
Pit8253& Machine::GetPit() { return impl_->pit; }
KeyboardController& Machine::GetKeyboard() { return impl_->keyboard; }
Machine::Cpu& Machine::GetCpu() { return impl_->cpu; }

platform::FarPtr Machine::InterruptVector(uint8_t vector) const {
  return impl_->ReadVector(vector);
}
uint8_t Machine::PicMask() const { return impl_->pic.Imr(); }
uint32_t Machine::PitDivisor() const { return impl_->pit.Divisor(); }
uint32_t Machine::BiosTickCount() const { return impl_->memory.Read32(kBdaTicks); }
uint16_t Machine::BiosKeyBufferCount() const { return KeyBufferCount(impl_->memory); }
uint64_t Machine::InterruptsDelivered(int irq) const {
  return irq >= 0 && irq < 8 ? impl_->delivered[irq] : 0;
}

// =============================================================================================
// Cpu: the program's operations
// =============================================================================================

using Cpu = Machine::Cpu;

void Cpu::DisableInterrupts() {
  m.Point(0);
  m.interrupt_flag = false;
}
void Cpu::EnableInterrupts() {
  m.interrupt_flag = true;
  m.Point(0);
}
bool Cpu::InterruptsEnabled() {
  m.Point(0);
  return m.interrupt_flag;
}

// HLT: an interrupt already pending is taken at once; otherwise the machine waits for the
// next event, runs it and delivers what it raised.
void Cpu::Halt() {
  uint64_t before = m.delivered_total;
  m.Point(0);
  if (m.delivered_total != before) return;
  Nanos next = m.NextEvent();
  if (next == kNever && !m.RealTime()) return;
  m.WaitUntil(next);
  m.Settle();
}

uint8_t Cpu::InPort(uint16_t port) {
  if (port == 0x3DA && m.last_was_status_read && m.config.skip_status_polls) {
    m.SkipStatusPolls();
  } else {
    m.Point(m.config.costs.port_access);
  }
  uint8_t value = m.ReadPort(port);
  if (m.trace) m.Trace("in %04x -> %02x", port, value);
  m.last_was_status_read = port == 0x3DA;
  return value;
}

void Cpu::OutPort(uint16_t port, uint8_t value) {
  m.Point(m.config.costs.port_access);
  if (m.trace) m.Trace("out %04x %02x", port, value);
  m.WritePort(port, value);
}

uint8_t* Cpu::HostPointer(FarPtr p) {
  m.Point(0);
  return m.memory.Data() + platform::PhysicalAddress(p);
}

FarPtr Cpu::CodeAddress(platform::InterruptHandler handler) {
  for (const auto& e : m.code) {
    if (e.handler == handler) return e.address;
  }
  // Not known yet: the next slot of the program's code segment.
  FarPtr at{kProgramCodeSegment, m.next_handler_offset};
  assert(m.next_handler_offset < 0xFFF0 && "too many interrupt handlers");
  m.next_handler_offset = static_cast<uint16_t>(m.next_handler_offset + 16);
  m.RegisterCode(at, handler);
  return at;
}

void Cpu::CallInterruptHandler(FarPtr handler) {
  m.Point(0);
  m.CallAsInterrupt(handler);
}

FarPtr Cpu::GetInterruptVector(uint8_t vector) {
  m.Point(m.config.costs.bios_or_dos_call);
  return m.ReadVector(vector);
}

void Cpu::SetInterruptVector(uint8_t vector, FarPtr handler) {
  m.Point(m.config.costs.bios_or_dos_call);
  if (m.trace) m.Trace("setvec %02x %04x:%04x", vector, handler.segment, handler.offset);
  m.memory.Write16(vector * 4u, handler.offset);
  m.memory.Write16(vector * 4u + 2, handler.segment);
}

platform::ExitProcedure Cpu::CurrentExitProcedure() {
  m.Point(0);
  return m.exit_procedure;
}
void Cpu::SetCurrentExitProcedure(platform::ExitProcedure procedure) {
  m.Point(0);
  m.exit_procedure = procedure;
}
void Cpu::EndProgram(uint8_t exit_code) {
  m.Point(m.config.costs.bios_or_dos_call);
  m.Terminate(exit_code, nullptr);
}

uint32_t Cpu::LargestFreeBlock() {
  m.Point(m.config.costs.bios_or_dos_call);
  return m.heap.LargestFreeBlock();
}

FarPtr Cpu::Allocate(uint32_t bytes) {
  m.Point(m.config.costs.bios_or_dos_call);
  auto block = m.heap.Allocate(bytes);
  if (!block) m.Terminate(203, "Runtime error 203: heap overflow");
  return {static_cast<uint16_t>(*block >> 4), static_cast<uint16_t>(*block & 15)};
}

void Cpu::Release(FarPtr block, uint32_t bytes) {
  m.Point(m.config.costs.bios_or_dos_call);
  m.heap.Release(platform::PhysicalAddress(block), bytes);
}

bool Cpu::OpenFile(std::string_view name, platform::FileHandle& handle) {
  m.Point(m.config.costs.bios_or_dos_call);
  auto h = m.files.Open(name);
  if (!h) return false;
  handle = *h;
  return true;
}
bool Cpu::SeekFile(platform::FileHandle handle, uint32_t offset) {
  m.Point(m.config.costs.bios_or_dos_call);
  return m.files.Seek(handle, offset);
}
bool Cpu::ReadFile(platform::FileHandle handle, void* buffer, uint16_t count,
                   uint16_t& bytes_read) {
  m.Point(m.config.costs.bios_or_dos_call);
  return m.files.Read(handle, static_cast<uint8_t*>(buffer), count, bytes_read);
}
void Cpu::CloseFile(platform::FileHandle handle) {
  m.Point(m.config.costs.bios_or_dos_call);
  m.files.Close(handle);
}

platform::TimeOfDay Cpu::GetTimeOfDay() {
  m.Point(m.config.costs.bios_or_dos_call);
  const platform::TimeOfDay& s = m.config.start_time;
  constexpr int64_t kDay = 24 * 3600 * 100;
  int64_t cs = ((s.hour * 60 + s.minute) * 60 + s.second) * int64_t{100} + s.hundredths;
  cs = (cs + m.Now() / (10 * kMillisecond)) % kDay;
  platform::TimeOfDay t;
  t.hundredths = static_cast<uint8_t>(cs % 100);
  t.second = static_cast<uint8_t>(cs / 100 % 60);
  t.minute = static_cast<uint8_t>(cs / 6000 % 60);
  t.hour = static_cast<uint8_t>(cs / 360000);
  return t;
}

void Cpu::SetVideoMode(uint8_t mode) {
  m.Point(m.config.costs.bios_or_dos_call);
  m.vga.SetMode(mode);
  m.memory.Write8(kBdaVideoMode, m.vga.Mode());
}
void Cpu::SetDacRegister(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  m.Point(m.config.costs.bios_or_dos_call);
  m.vga.SetDacRegister(index, red, green, blue);
}
void Cpu::SetDacBlock(uint16_t first, uint16_t count, const uint8_t* rgb) {
  m.Point(m.config.costs.bios_or_dos_call);
  m.vga.SetDacBlock(first, count, rgb);
}

void Cpu::ConsoleWrite(std::string_view text) {
  m.Point(m.config.costs.bios_or_dos_call);
  for (char c : text) m.vga.WriteTeletype(c, m.text_attribute);
}
void Cpu::ConsoleWriteLine(std::string_view text) {
  ConsoleWrite(text);
  m.vga.WriteTeletype('\r', m.text_attribute);
  m.vga.WriteTeletype('\n', m.text_attribute);
}
void Cpu::SetTextColor(uint8_t color) {
  m.Point(0);
  m.text_attribute = static_cast<uint8_t>((m.text_attribute & 0x70) | (color & 0x0F));
}
uint8_t Cpu::TextAttribute() const { return m.text_attribute; }
uint8_t Cpu::CursorRow() {
  m.Point(m.config.costs.bios_or_dos_call);
  return static_cast<uint8_t>(m.vga.CursorRow() + 1);
}
uint8_t Cpu::CursorColumn() {
  m.Point(m.config.costs.bios_or_dos_call);
  return static_cast<uint8_t>(m.vga.CursorColumn() + 1);
}
// Like the CRT unit, a position off the 80x25 screen is ignored.
void Cpu::MoveCursor(uint8_t column, uint8_t row) {
  m.Point(m.config.costs.bios_or_dos_call);
  if (column < 1 || column > 80 || row < 1 || row > 25) return;
  m.vga.SetCursor(static_cast<uint8_t>(column - 1), static_cast<uint8_t>(row - 1));
}

// int 16h, AH = 00h waits with interrupts enabled, as the BIOS does, so that the keyboard
// interrupt can fill the buffer.
char Cpu::ReadKey() {
  m.Point(m.config.costs.bios_or_dos_call);
  if (m.pending_scan_code >= 0) {
    char c = static_cast<char>(m.pending_scan_code);
    m.pending_scan_code = -1;
    return c;
  }
  bool saved = m.interrupt_flag;
  m.interrupt_flag = true;
  uint16_t key = 0;
  m.waiting_for_key = true;
  while (!KeyBufferPop(m.memory, key)) Halt();
  m.waiting_for_key = false;
  m.interrupt_flag = saved;
  uint8_t character = static_cast<uint8_t>(key);
  if (character == 0 || character == 0xE0) {
    m.pending_scan_code = key >> 8;
    return 0;
  }
  return static_cast<char>(character);
}

void Cpu::Delay(uint16_t milliseconds) {
  m.Spend(static_cast<Nanos>(milliseconds) * kMillisecond, [](Nanos) {});
}

void Cpu::MoveDwords(FarPtr destination, const void* source, uint32_t dword_count) {
  const auto* src = static_cast<const uint8_t*>(source);
  m.StringStore(
      platform::PhysicalAddress(destination), uint64_t{dword_count} * 4,
      [src](uint64_t offset, uint8_t* dst, uint64_t n) { std::memmove(dst, src + offset, n); });
}

// Byte k of the store is byte (k mod size) of the value, low byte first, wherever a piece of
// the store begins. A value of equal bytes is a memset; otherwise the bytes up to the next
// whole value go one by one and the rest is the value's bytes copied a unit at a time.
template <typename T>
static auto PatternFill(T value) {
  return [value](uint64_t offset, uint8_t* dst, uint64_t n) {
    uint8_t bytes[sizeof(T)];
    for (size_t k = 0; k < sizeof(T); ++k) bytes[k] = static_cast<uint8_t>(value >> (8 * k));
    constexpr T kOnes = static_cast<T>(static_cast<T>(~T{0}) / 0xFF);  // 0101h, 01010101h
    if (value == static_cast<T>(bytes[0] * kOnes)) {
      std::memset(dst, bytes[0], n);
      return;
    }
    uint64_t i = 0;
    for (; i < n && (offset + i) % sizeof(T) != 0; ++i) dst[i] = bytes[(offset + i) % sizeof(T)];
    for (; i + sizeof(T) <= n; i += sizeof(T)) std::memcpy(dst + i, bytes, sizeof(T));
    for (size_t k = 0; i < n; ++i, ++k) dst[i] = bytes[k];
  };
}

void Cpu::StoreWords(FarPtr destination, uint16_t value, uint32_t word_count) {
  m.StringStore(platform::PhysicalAddress(destination), uint64_t{word_count} * 2,
                PatternFill(value));
}
void Cpu::StoreDwords(FarPtr destination, uint32_t value, uint32_t dword_count) {
  m.StringStore(platform::PhysicalAddress(destination), uint64_t{dword_count} * 4,
                PatternFill(value));
}

}  // namespace pc
