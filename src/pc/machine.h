// The virtual PC: memory, scheduler and clock, PIC, PIT, keyboard, VGA, DMA, the Sound Blaster
// DSP, and the BIOS and DOS services. The platform operations (src/platform) forward to the
// current machine; the host (src/host) builds one, attaches its sinks and runs the program.
//
// Execution model: the program runs on the host thread that calls Run(). Every platform call is
// an interrupt point: the call's cost is charged (virtual clock) or the host clock is read (real
// time), every due device event runs, and while IF is set the PIC's highest request above
// everything in service is delivered by calling the handler the vector table names.
#pragma once

#include <cassert>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dma.h"
#include "pc/frame.h"
#include "pc/memory.h"
#include "pc/real_mode.h"
#include "pc/sb_dsp.h"
#include "pc/scheduler.h"
#include "pc/time.h"
#include "pc/vga.h"

namespace pc {

class InterruptControllers;
class PlatformOperations;

// Costs of the virtual clock, in one place.
struct Costs {
  Nanos port_access = 1 * kMicrosecond;
  Nanos bios_or_dos_call = 10 * kMicrosecond;
  // Display-memory bandwidth in bytes per second; 0 = unlimited (moves cost nothing).
  uint64_t vga_bus_bytes_per_second = 4'000'000;
};

enum class ClockKind {
  kVirtual,   // deterministic: time moves only by modelled costs; Halt jumps to the next event
  kRealTime,  // machine time follows the host's monotonic clock (up to a frame ahead); Halt sleeps
};

struct SoundBlasterConfig {
  uint16_t base_port = 0x220;
  int irq = 7;  // a line of the bus, 2-15 (2 arrives as IRQ 9 on the second controller)
};

struct MachineConfig {
  ClockKind clock = ClockKind::kVirtual;
  Costs costs;
  uint32_t heap_bytes = 560 * 1024;  // free conventional memory of a typical DOS machine
  std::optional<SoundBlasterConfig> sound_blaster = SoundBlasterConfig{};  // nullopt: no card
  TimeOfDay start_time{12, 0, 0, 0};
  std::filesystem::path dos_directory = ".";
  // Virtual clock: a poll of 3DAh whose answer cannot change before the next retrace edge or
  // event jumps there at once (see PlatformOperations::InPort). Off only to check the equivalence.
  bool skip_status_polls = true;
  // Real time: how the machine waits for a moment of the host's steady clock. Unset, the thread
  // sleeps; a front-end that must hand its thread back while waiting (a web page) yields here.
  std::function<void(std::chrono::steady_clock::time_point)> sleep_until;
  // Real time: the host clock that machine time follows. Unset, the steady clock; a front-end
  // that must not catch up on time it was away (a hidden web page) supplies one that skips it.
  std::function<std::chrono::steady_clock::time_point()> host_clock;
  // The run's seed: what the parts that wake up in no defined state (the DMA controller's
  // byte-pointer flip-flop) wake up with. The same seed gives the same machine.
  uint64_t seed = 0;
  // Every use of a device that the real part would punish or that works only by luck (see
  // SetViolationCallback) also goes to the trace as a line "strict ...".
  bool strict = false;
};

// Why a run ended early from outside the program.
enum class StopReason { kNone, kHostQuit, kMaxTime };

class Machine {
 public:
  explicit Machine(const MachineConfig& config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine that the platform operations address (the one inside Run()).
  static Machine& Current() {
    assert(current_ && "no machine is running");
    return *current_;
  }

  // Runs the program (its entry function) to its end and returns its exit code. A stop request
  // ends it at the next interrupt point: the exit procedure chain runs and Run returns
  // StopExitCode(). Events, frames and audio are flushed before returning.
  int Run(const std::function<void()>& program);

  // After Run: the devices run on for `duration` of machine time with the CPU halted and no
  // interrupt taken, as after a program's end at the DOS prompt, so that recorded outputs show
  // the last screen (the closing lines) for a while. Virtual clock only.
  void Linger(Nanos duration);

  // --- Host side -------------------------------------------------------------------------
  void SetFrameCallback(Vga::FrameCallback callback);
  void SetAudioCallback(SbDsp::AudioCallback callback);
  // A line per port access, interrupt delivered and vector set, with machine time.
  void SetTraceCallback(std::function<void(Nanos, std::string_view)> callback);
  // Called each time the text screen is left (a mode set) and when the program ends, with the
  // non-blank rows of the text screen, trailing blanks trimmed.
  void SetTextScreenCallback(std::function<void(const std::vector<std::string>&)> callback);
  // With MachineConfig::strict: each such use, with its machine time. The devices behave as the
  // real parts do whether or not anyone listens: a byte written to the DSP while it is busy is
  // lost, a reset pulse under 3 us gets no answer, block-mode DMA moves its whole count at once.
  void SetViolationCallback(std::function<void(Nanos, std::string_view)> callback);

  // Key events: at a machine time (headless scripts, tests) or now (the window's pump).
  void ScheduleKey(Nanos at, uint8_t scan_code);
  void PressKeyNow(uint8_t scan_code);

  // Runs `action` every `period` of machine time, on both clocks (the window's event pump and
  // presenting in real time; progress lines headless).
  void AddPeriodicHostTask(Nanos period, std::function<void()> action);

  // Ends the run at the next interrupt point (safe to call from a signal handler's flag check
  // or from a host task): the exit chain runs and Run() returns exit_code.
  void RequestStop(StopReason reason, int exit_code);
  // The same for a signal handler (async-signal-safe: it only stores atomics); the stop's
  // reason is kHostQuit. It is taken at the next interrupt point whatever machine time does.
  void RequestStopFromSignal(int exit_code);
  StopReason StopRequested() const;
  // Ends a virtual-clock run that is still going at this machine time.
  void SetMaxTime(Nanos limit, int exit_code);

  // --- State, for the host, the trace and tests -------------------------------------------
  Nanos Now() const;
  // True while the program waits in the BIOS for a key (the buffer is empty).
  bool WaitingForKey() const;
  // True when the keyboard controller holds no scan code, none waiting to be read nor queued.
  bool KeyboardIdle() const;
  // The machine time that the host clock reads now (real time; Now() on the virtual clock).
  // In real time Now() runs ahead of it by up to a frame between retraces.
  Nanos HostClockTime() const;
  Memory& GetMemory();
  Heap& GetHeap();
  Vga& GetVga();
  SbDsp* GetDsp();                 // null with no card
  InterruptControllers& GetPic();  // both 8259s

  FarPtr InterruptVector(uint8_t vector) const;  // read from 0000:vector*4
  uint8_t PicMask() const;                       // the first controller's (port 21h)
  uint8_t SecondPicMask() const;                 // the second controller's (port A1h)
  uint32_t PitDivisor() const;                   // channel 0, 65536 for a loaded 0
  uint32_t BiosTickCount() const;                // 0040:006Ch
  uint16_t BiosKeyBufferCount() const;           // keys waiting in the BIOS buffer
  uint64_t InterruptsDelivered(int irq) const;   // IRQ 0-15
  uint64_t Violations() const;                   // uses of a device counted as above, strict or not
  uint8_t TextAttribute() const;                 // the console's current colour

  // What the platform operations (src/platform) and the BIOS's own handlers call.
  PlatformOperations& Operations() { return *operations_; }

 private:
  friend class PlatformOperations;
  struct Impl;

  static inline Machine* current_ = nullptr;  // the machine inside Run(), or none
  std::unique_ptr<Impl> impl_;
  PlatformOperations* operations_;  // inside *impl_
};

}  // namespace pc
