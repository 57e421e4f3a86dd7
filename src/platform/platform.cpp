// Each operation forwards to the machine that is running the program.
#include "platform/platform.h"

#include "pc/machine.h"
#include "pc/platform_operations.h"

namespace platform {
namespace {
// Looked up afresh on each call and never cached, so a wrapper reaches whichever machine is
// current at that moment.
inline pc::PlatformOperations& Machine() { return pc::Machine::Current().Operations(); }
}  // namespace

// Reads and writes through the returned pointer bypass the machine: they cost no clock time and
// are no interrupt point.
uint8_t* HostPointer(FarPtr p) { return Machine().HostPointer(p); }

// Handlers run inside these calls, so state shared with one needs the flag clear across an update
// that spans several calls.
void DisableInterrupts() { Machine().DisableInterrupts(); }
void EnableInterrupts() { Machine().EnableInterrupts(); }
bool InterruptsEnabled() { return Machine().InterruptsEnabled(); }
void Halt() { Machine().Halt(); }

uint8_t InPort(uint16_t port) { return Machine().InPort(port); }
// A timer divisor sent low byte then high is two calls, and a handler may run between them while
// interrupts are enabled.
void OutPort(uint16_t port, uint8_t value) { Machine().OutPort(port, value); }

FarPtr CodeAddress(InterruptHandler handler) { return Machine().CodeAddress(handler); }
void CallInterruptHandler(FarPtr handler) { Machine().CallInterruptHandler(handler); }
FarPtr GetInterruptVector(uint8_t vector) { return Machine().GetInterruptVector(vector); }
// The old vector is not handed back, so a hook that chains or restores must fetch it first.
void SetInterruptVector(uint8_t vector, FarPtr handler) {
  Machine().SetInterruptVector(vector, handler);
}

ExitProcedure CurrentExitProcedure() { return Machine().CurrentExitProcedure(); }
// Replaces the current procedure without linking to it; a hook saves the previous one and sets it
// again when it runs, or the chain stops there.
void SetCurrentExitProcedure(ExitProcedure procedure) {
  Machine().SetCurrentExitProcedure(procedure);
}
// Declared noreturn, so the machine's call must not come back here.
void EndProgram(uint8_t exit_code) { Machine().EndProgram(exit_code); }

uint32_t LargestFreeBlock() { return Machine().LargestFreeBlock(); }
FarPtr Allocate(uint32_t bytes) { return Machine().Allocate(bytes); }
void Release(FarPtr block, uint32_t bytes) { Machine().Release(block, bytes); }

bool OpenFile(std::string_view name, FileHandle& handle) {
  return Machine().OpenFile(name, handle);
}
bool SeekFile(FileHandle handle, uint32_t offset) { return Machine().SeekFile(handle, offset); }
// A short read still returns true, so callers check bytes_read too; the 16-bit count limits one
// call to 65535 bytes.
bool ReadFile(FileHandle handle, void* buffer, uint16_t count, uint16_t& bytes_read) {
  return Machine().ReadFile(handle, buffer, count, bytes_read);
}
void CloseFile(FileHandle handle) { Machine().CloseFile(handle); }

TimeOfDay GetTimeOfDay() { return Machine().GetTimeOfDay(); }

void SetVideoMode(uint8_t mode) { Machine().SetVideoMode(mode); }
void SetDacRegister(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  Machine().SetDacRegister(index, red, green, blue);
}
// Reads 3 * count bytes from rgb: first 16 and count 16 take 48 bytes for entries 16 to 31.
void SetDacBlock(uint16_t first, uint16_t count, const uint8_t* rgb) {
  Machine().SetDacBlock(first, count, rgb);
}

void ConsoleWrite(std::string_view text) { Machine().ConsoleWrite(text); }
void ConsoleWriteLine(std::string_view text) { Machine().ConsoleWriteLine(text); }
void SetTextColor(uint8_t color) { Machine().SetTextColor(color); }
uint8_t CursorRow() { return Machine().CursorRow(); }
uint8_t CursorColumn() { return Machine().CursorColumn(); }
void MoveCursor(uint8_t column, uint8_t row) { Machine().MoveCursor(column, row); }
char ReadKey() { return Machine().ReadKey(); }
void Delay(uint16_t milliseconds) { Machine().Delay(milliseconds); }

// Counts dwords, not bytes: 16000 fill the 64000 bytes of a mode 13h screen.
void MoveDwords(FarPtr destination, const void* source, uint32_t dword_count) {
  Machine().MoveDwords(destination, source, dword_count);
}
void StoreWords(FarPtr destination, uint16_t value, uint32_t word_count) {
  Machine().StoreWords(destination, value, word_count);
}
void StoreDwords(FarPtr destination, uint32_t value, uint32_t dword_count) {
  Machine().StoreDwords(destination, value, dword_count);
}

}  // namespace platform
