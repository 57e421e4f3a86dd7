// TestMachine: runs program code on a fresh virtual PC, for every subsystem's tests.
//
//   karvonia_test::TestMachine m;
//   m.config.heap_bytes = 80000;              // edit the config before the first Run/machine()
//   m.WriteDosFile("karvonia.dat", bytes);    // files of the mounted DOS directory (a temp dir)
//   m.ScheduleKeyPress(2 * pc::kSecond, 0x01); // Esc: make now, break 100 ms later
//   int code = m.Run([] { ... platform calls ... });
//   m.machine().InterruptVector(9); m.TextScreens(); m.Trace(); m.Audio(); m.Frames();
//
// Defaults: the virtual clock (deterministic), the config's defaults (card at 220h IRQ 7, 560K
// heap, 12:00:00), and a guard that stops a run still going after max_time of machine time
// (one hour unless set) with exit code kTimedOut, so a faulty program cannot hang a test.
// The trace, frames and audio are recorded only when asked for before the run (RecordTrace,
// RecordFrames, RecordAudio); text screens always are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/frame.h"
#include "pc/machine.h"
#include "pc/time.h"

namespace karvonia_test {

class TestMachine {
 public:
  static constexpr int kTimedOut = 124;

  TestMachine();
  ~TestMachine();
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  // Used when the machine is built (at the first machine() or Run()); later edits do nothing.
  pc::MachineConfig config;
  pc::Nanos max_time = 3600 * pc::kSecond;

  // The mounted DOS directory, a fresh temporary folder removed with the fixture.
  const std::filesystem::path& DosDirectory() const { return dir_; }
  void WriteDosFile(std::string_view name, const std::vector<uint8_t>& bytes);
  void WriteDosFile(std::string_view name, std::string_view bytes);

  // What to record during the run.
  void RecordTrace() { record_trace_ = true; }
  void RecordFrames(uint64_t every_nth = 1) { frame_every_ = every_nth ? every_nth : 1; }
  void RecordAudio() { record_audio_ = true; }

  // Key events on the machine clock: one code, or a press (make, then break after hold).
  void ScheduleKey(pc::Nanos at, uint8_t scan_code);
  void ScheduleKeyPress(pc::Nanos at, uint8_t make_code, pc::Nanos hold = 100 * pc::kMillisecond);

  // Runs the program on the machine and returns its exit code.
  int Run(const std::function<void()>& program);

  pc::Machine& machine();

  // Every text screen handed over (each time text mode was left, and at the end of the run).
  const std::vector<std::vector<std::string>>& TextScreens() const { return text_screens_; }
  // All text-screen rows handed over, in order, as one list.
  std::vector<std::string> AllTextRows() const;
  // "time_ns line" per trace line.
  const std::vector<std::string>& Trace() const { return trace_; }
  const std::vector<pc::Frame>& Frames() const { return frames_; }
  const std::vector<uint8_t>& Audio() const { return audio_; }
  uint32_t AudioRateHz() const { return audio_rate_hz_; }

 private:
  void Build();

  std::filesystem::path dir_;
  std::unique_ptr<pc::Machine> machine_;
  bool record_trace_ = false;
  bool record_audio_ = false;
  uint64_t frame_every_ = 0;
  std::vector<std::vector<std::string>> text_screens_;
  std::vector<std::string> trace_;
  std::vector<pc::Frame> frames_;
  std::vector<uint8_t> audio_;
  uint32_t audio_rate_hz_ = 0;
  struct PendingKey {
    pc::Nanos at;
    uint8_t code;
  };
  std::vector<PendingKey> keys_;
};

// The karvonia.dat that the build made from assets/; empty when there is none.
std::vector<uint8_t> BuiltDataFile();

}  // namespace karvonia_test
