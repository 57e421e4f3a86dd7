// The processor and firmware as the program reaches them: what src/platform forwards to, and
// what the machine's own BIOS handlers use. Every operation here is an interrupt point (see
// machine.h); the costs charged on the virtual clock are those of Costs.
//
// The operations are defined by job: the processor's (interrupt_points.cpp), the DOS services
// (dos_services.cpp), the BIOS and console services (bios_services.cpp), the program's end
// (program_end.cpp) and the string moves and stores (display_memory.cpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/machine.h"
#include "pc/real_mode.h"

namespace pc {

class PlatformOperations {
 public:
  explicit PlatformOperations(Machine::Impl& machine) : m(machine) {}

  // Processor.
  void DisableInterrupts();
  void EnableInterrupts();
  bool InterruptsEnabled();
  void Halt();
  uint8_t InPort(uint16_t port);
  void OutPort(uint16_t port, uint8_t value);
  uint8_t* HostPointer(FarPtr p);

  // Code addresses and vectors.
  FarPtr CodeAddress(InterruptHandler handler);
  void CallInterruptHandler(FarPtr handler);
  FarPtr GetInterruptVector(uint8_t vector);
  void SetInterruptVector(uint8_t vector, FarPtr handler);

  // Program end.
  ExitProcedure CurrentExitProcedure();
  void SetCurrentExitProcedure(ExitProcedure procedure);
  [[noreturn]] void EndProgram(uint8_t exit_code);

  // DOS.
  uint32_t LargestFreeBlock();
  FarPtr Allocate(uint32_t bytes);
  void Release(FarPtr block, uint32_t bytes);
  bool OpenFile(std::string_view name, FileHandle& handle);
  bool SeekFile(FileHandle handle, uint32_t offset);
  bool ReadFile(FileHandle handle, void* buffer, uint16_t count, uint16_t& bytes_read);
  void CloseFile(FileHandle handle);
  TimeOfDay GetTimeOfDay();

  // Video BIOS and the console.
  void SetVideoMode(uint8_t mode);
  void SetDacRegister(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
  void SetDacBlock(uint16_t first, uint16_t count, const uint8_t* rgb);
  void ConsoleWrite(std::string_view text);
  void ConsoleWriteLine(std::string_view text);
  void SetTextColor(uint8_t color);
  uint8_t CursorRow();
  uint8_t CursorColumn();
  void MoveCursor(uint8_t column, uint8_t row);
  char ReadKey();
  void Delay(uint16_t milliseconds);

  // String moves and stores.
  void MoveDwords(FarPtr destination, const void* source, uint32_t dword_count);
  void StoreWords(FarPtr destination, uint16_t value, uint32_t word_count);
  void StoreDwords(FarPtr destination, uint32_t value, uint32_t dword_count);

 private:
  Machine::Impl& m;
};

}  // namespace pc
