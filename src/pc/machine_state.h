// The machine's state and the steps every operation is built of, shared by the files that
// carry out its jobs: wiring and Run (machine.cpp), the two clocks (clocks.cpp), interrupt points
// and delivery (interrupt_points.cpp), stopping and the exit chain (program_end.cpp),
// display-memory moves (display_memory.cpp), and the DOS and BIOS services. Not for callers
// outside src/pc.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos_files.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/platform_operations.h"

namespace pc {

// Thrown to unwind the program when it ends; caught in Run.
struct ProgramEnded {};
// Thrown when an exit procedure (or a handler while the chain runs) ends the program again:
// the chain goes on with the next procedure.
struct ExitProcedureEnded {};

struct Machine::Impl {
  explicit Impl(const MachineConfig& c);

  static constexpr Nanos kNever = std::numeric_limits<Nanos>::max();
  // A stop waits for the program's own level (no handler active) but not for ever.
  static constexpr Nanos kStopGrace = 1 * kSecond;
  // The same grace in host time, counted while machine time stands still: a loop that costs no
  // machine time (an unlimited display bus on the virtual clock) never reaches kStopGrace.
  static constexpr std::chrono::milliseconds kStuckStopGrace{300};
  // Real time: how far machine time may run ahead of the host clock between two retraces.
  // A frame is 14.3 ms; the bound only matters if no retrace comes (it always does).
  static constexpr Nanos kMaxLead = 20 * kMillisecond;
  // The program's interrupt handlers get addresses in one code segment, 16 bytes apart.
  static constexpr uint16_t kProgramCodeSegment = 0x0600;
  static constexpr uint16_t kFirstHandlerOffset = 0x0010;

  enum PortDevice : uint8_t { kNone, kPic, kPit, kKeyboard, kVgaPort, kDmaPort, kDspPort };

  MachineConfig config;
  Scheduler scheduler;
  Memory memory;
  Heap heap;
  InterruptControllers pic;
  Pit8253 pit;
  KeyboardController keyboard;
  Vga vga;
  Dma8237 dma;
  std::unique_ptr<SbDsp> dsp;
  DosFiles files;
  PlatformOperations operations;
  std::vector<uint8_t> ports;  // the device behind each I/O port

  // Processor state.
  bool interrupt_flag = true;
  int handler_depth = 0;
  uint64_t delivered[16] = {};
  uint64_t delivered_total = 0;
  bool last_was_status_read = false;  // the previous platform call was a read of 3DAh

  struct CodeEntry {
    FarPtr address;  // as first given out
    uint32_t physical;
    InterruptHandler handler;
  };
  std::vector<CodeEntry> code;
  uint16_t next_handler_offset = kFirstHandlerOffset;

  // Program end.
  ExitProcedure exit_procedure = nullptr;
  bool ending = false;
  int exit_code = 0;
  const char* pending_report = nullptr;

  std::atomic<bool> stop_requested{false};
  // A stop asked for by a signal handler: only atomics are touched there; CheckStop takes it.
  std::atomic<int> signalled_exit_code{-1};
  StopReason stop_reason = StopReason::kNone;
  int stop_exit_code = 0;
  Nanos stop_since = 0;
  // When machine time was last seen to move since the stop, on the host's clock.
  Nanos stuck_at = 0;
  std::chrono::steady_clock::time_point stuck_since;

  // Console.
  uint8_t text_attribute = 7;
  int pending_scan_code = -1;  // second half of an extended key for ReadKey

  // Host side.
  std::function<void(Nanos, std::string_view)> trace;
  std::function<void(Nanos, std::string_view)> violation_callback;
  uint64_t violations = 0;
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

  // --- Code addresses ----------------------------------------------------------------------
  void RegisterCode(FarPtr at, InterruptHandler handler) {
    code.push_back({at, PhysicalAddress(at), handler});
  }
  InterruptHandler HandlerAt(FarPtr at) const {
    uint32_t physical = PhysicalAddress(at);
    for (const auto& e : code)
      if (e.physical == physical) return e.handler;
    return nullptr;
  }
  FarPtr ReadVector(uint8_t v) const { return {memory.Read16(v * 4u + 2), memory.Read16(v * 4u)}; }

  // --- Trace -------------------------------------------------------------------------------
  template <typename... Args>
  void Trace(const char* format, Args... args) {
    char line[160];
    int n = std::snprintf(line, sizeof line, format, args...);
    if (n > 0)
      trace(Now(),
            std::string_view(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1)));
  }

  // A device's report of a use the real part would punish (see Machine::SetViolationCallback).
  void ReportViolation(std::string_view what);

  // --- Ports (machine.cpp) -----------------------------------------------------------------
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);

  // --- Clocks (clocks.cpp) -----------------------------------------------------------------
  void FollowHostClock() { scheduler.AdvanceTo(HostClockTime()); }
  // Real time: waits for the host clock to reach machine time t.
  void SleepUntil(Nanos t);
  std::chrono::steady_clock::time_point HostNow() const {
    return config.host_clock ? config.host_clock() : std::chrono::steady_clock::now();
  }
  // The machine time the host clock reads now.
  Nanos HostClockTime() const;
  bool MayRunAhead(Nanos t) const;
  // Moves machine time to t: at once on the virtual clock, by sleeping in real time (or at
  // once while it may run ahead).
  void WaitUntil(Nanos t);
  Nanos NextEvent() const { return scheduler.HasEvents() ? scheduler.NextEventTime() : kNever; }
  void SkipStatusPolls();

  // --- Interrupt points (interrupt_points.cpp) ---------------------------------------------
  // Charges cost (or reads the host clock), runs due events, honours a stop, delivers
  // interrupts. The fast path is a few compares.
  void InterruptPoint(Nanos cost) {
    last_was_status_read = false;
    if (RealTime()) {
      FollowHostClock();
    } else {
      scheduler.AdvanceTo(Now() + cost);
    }
    RunDueEventsAndInterrupts();
  }
  // At the current machine time: the due events, a stop, the interrupts the PIC lets through.
  void RunDueEventsAndInterrupts() {
    if (scheduler.Due()) scheduler.RunDue();
    if (stop_requested.load(std::memory_order_relaxed)) CheckStop();
    if (interrupt_flag && pic.AnyRequest()) DeliverInterrupts();
  }
  void DeliverInterrupts();
  // PUSHF + CALL FAR, or the CPU taking an interrupt: IF cleared for the call, restored after.
  void CallAsInterrupt(FarPtr at);

  // Runs time forward by `duration` inside one operation, with events and interrupts at their
  // own moments; progress(t) is told how far the operation has come before each.
  template <typename Progress>
  void PassTime(Nanos duration, Progress&& progress) {
    last_was_status_read = false;
    Nanos start = Now();
    Nanos target = start + duration;
    for (;;) {
      Nanos next = NextEvent();
      if (next > target) break;
      WaitUntil(next);
      progress(std::min(Now(), target) - start);
      RunDueEventsAndInterrupts();
    }
    WaitUntil(target);
    progress(duration);
    RunDueEventsAndInterrupts();
  }

  // --- Stopping and the exit chain (program_end.cpp) ---------------------------------------
  void CheckStop();
  void StartGrace();
  bool GraceOver();
  // Ends the program: the exit chain, then the report, then back to Run.
  [[noreturn]] void EndProgram(int code_value, const char* report);

  // --- Display-memory moves (display_memory.cpp) -------------------------------------------
  template <typename Emit>
  void StringStore(uint32_t physical, uint64_t count, Emit&& emit);
};

}  // namespace pc
