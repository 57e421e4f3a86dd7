// Each operation forwards to the processor of the machine that is running the program.
#include "platform/platform.h"

#include <cassert>

#include "pc/cpu.h"
#include "pc/machine.h"

namespace platform {
namespace {
inline pc::Machine::Cpu& Cpu() {
  assert(pc::Machine::Cpu::current && "a platform operation outside Machine::Run");
  return *pc::Machine::Cpu::current;
}
}  // namespace

uint8_t* HostPointer(FarPtr p) { return Cpu().HostPointer(p); }

void DisableInterrupts() { Cpu().DisableInterrupts(); }
void EnableInterrupts() { Cpu().EnableInterrupts(); }
bool InterruptsEnabled() { return Cpu().InterruptsEnabled(); }
void Halt() { Cpu().Halt(); }

uint8_t InPort(uint16_t port) { return Cpu().InPort(port); }
void OutPort(uint16_t port, uint8_t value) { Cpu().OutPort(port, value); }

FarPtr CodeAddress(InterruptHandler handler) { return Cpu().CodeAddress(handler); }
void CallInterruptHandler(FarPtr handler) { Cpu().CallInterruptHandler(handler); }
FarPtr GetInterruptVector(uint8_t vector) { return Cpu().GetInterruptVector(vector); }
void SetInterruptVector(uint8_t vector, FarPtr handler) {
  Cpu().SetInterruptVector(vector, handler);
}

ExitProcedure CurrentExitProcedure() { return Cpu().CurrentExitProcedure(); }
void SetCurrentExitProcedure(ExitProcedure procedure) { Cpu().SetCurrentExitProcedure(procedure); }
void EndProgram(uint8_t exit_code) { Cpu().EndProgram(exit_code); }

uint32_t LargestFreeBlock() { return Cpu().LargestFreeBlock(); }
FarPtr Allocate(uint32_t bytes) { return Cpu().Allocate(bytes); }
void Release(FarPtr block, uint32_t bytes) { Cpu().Release(block, bytes); }

bool OpenFile(std::string_view name, FileHandle& handle) { return Cpu().OpenFile(name, handle); }
bool SeekFile(FileHandle handle, uint32_t offset) { return Cpu().SeekFile(handle, offset); }
bool ReadFile(FileHandle handle, void* buffer, uint16_t count, uint16_t& bytes_read) {
  return Cpu().ReadFile(handle, buffer, count, bytes_read);
}
void CloseFile(FileHandle handle) { Cpu().CloseFile(handle); }

TimeOfDay GetTimeOfDay() { return Cpu().GetTimeOfDay(); }

void SetVideoMode(uint8_t mode) { Cpu().SetVideoMode(mode); }
void SetDacRegister(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  Cpu().SetDacRegister(index, red, green, blue);
}
void SetDacBlock(uint16_t first, uint16_t count, const uint8_t* rgb) {
  Cpu().SetDacBlock(first, count, rgb);
}

void ConsoleWrite(std::string_view text) { Cpu().ConsoleWrite(text); }
void ConsoleWriteLine(std::string_view text) { Cpu().ConsoleWriteLine(text); }
void SetTextColor(uint8_t color) { Cpu().SetTextColor(color); }
uint8_t CursorRow() { return Cpu().CursorRow(); }
uint8_t CursorColumn() { return Cpu().CursorColumn(); }
void MoveCursor(uint8_t column, uint8_t row) { Cpu().MoveCursor(column, row); }
char ReadKey() { return Cpu().ReadKey(); }
void Delay(uint16_t milliseconds) { Cpu().Delay(milliseconds); }

void MoveDwords(FarPtr destination, const void* source, uint32_t dword_count) {
  Cpu().MoveDwords(destination, source, dword_count);
}
void StoreWords(FarPtr destination, uint16_t value, uint32_t word_count) {
  Cpu().StoreWords(destination, value, word_count);
}
void StoreDwords(FarPtr destination, uint32_t value, uint32_t dword_count) {
  Cpu().StoreDwords(destination, value, dword_count);
}

}  // namespace platform
