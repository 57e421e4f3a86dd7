// The processor and firmware as the program reaches them: what src/platform forwards to, and
// what the machine's own BIOS handlers use. Every operation here is an interrupt point (see
// machine.h); the costs charged on the virtual clock are those of Costs.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/machine.h"
#include "platform/platform.h"

namespace pc {

struct Machine::Cpu {
  explicit Cpu(Machine::Impl& impl) : m(impl) {}

  // The processor of the machine inside Run(), for the platform operations.
  static Cpu* current;

  // Processor.
  void DisableInterrupts();
  void EnableInterrupts();
  bool InterruptsEnabled();
  void Halt();
  uint8_t InPort(uint16_t port);
  void OutPort(uint16_t port, uint8_t value);
  uint8_t* HostPointer(platform::FarPtr p);

  // Code addresses and vectors.
  platform::FarPtr CodeAddress(platform::InterruptHandler handler);
  void CallInterruptHandler(platform::FarPtr handler);
  platform::FarPtr GetInterruptVector(uint8_t vector);
  void SetInterruptVector(uint8_t vector, platform::FarPtr handler);

  // Program end.
  platform::ExitProcedure CurrentExitProcedure();
  void SetCurrentExitProcedure(platform::ExitProcedure procedure);
  [[noreturn]] void EndProgram(uint8_t exit_code);

  // DOS.
  uint32_t LargestFreeBlock();
  platform::FarPtr Allocate(uint32_t bytes);
  void Release(platform::FarPtr block, uint32_t bytes);
  bool OpenFile(std::string_view name, platform::FileHandle& handle);
  bool SeekFile(platform::FileHandle handle, uint32_t offset);
  bool ReadFile(platform::FileHandle handle, void* buffer, uint16_t count, uint16_t& bytes_read);
  void CloseFile(platform::FileHandle handle);
  platform::TimeOfDay GetTimeOfDay();

  // Video BIOS and the console.
  void SetVideoMode(uint8_t mode);
  void SetDacRegister(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
  void SetDacBlock(uint16_t first, uint16_t count, const uint8_t* rgb);
  void ConsoleWrite(std::string_view text);
  void ConsoleWriteLine(std::string_view text);
  void SetTextColor(uint8_t color);
  uint8_t TextAttribute() const;
  uint8_t CursorRow();
  uint8_t CursorColumn();
  void MoveCursor(uint8_t column, uint8_t row);
  char ReadKey();
  void Delay(uint16_t milliseconds);

  // String moves and stores.
  void MoveDwords(platform::FarPtr destination, const void* source, uint32_t dword_count);
  void StoreWords(platform::FarPtr destination, uint16_t value, uint32_t word_count);
  void StoreDwords(platform::FarPtr destination, uint32_t value, uint32_t dword_count);

  Machine::Impl& m;
};

}  // namespace pc
