// The program's whole view of the PC: the operations a real-mode DOS program has.
//
// Every operation forwards to the current virtual machine (pc::Machine::Current()) and is an
// interrupt point: before it returns, the machine runs every device event that is due and, while
// the interrupt flag is set, delivers the pending interrupt requests the PIC lets through, by
// calling the handler that the vector table names. Pure computation between two calls costs no
// machine time on the virtual clock.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/real_mode.h"

namespace platform {

// ---------------------------------------------------------------------------------------------
// Real-mode addresses
// ---------------------------------------------------------------------------------------------

// A far pointer. Physical address = segment * 16 + offset, within the 1 MiB address space.
using pc::FarPtr;
using pc::PhysicalAddress;

// The machine's bytes at p. Valid to the end of the 1 MiB address space (and the 64 KiB that
// real mode can reach past it, which the machine keeps as a guard).
uint8_t* HostPointer(FarPtr p);

// Segment A000h: the display memory of mode 13h (64000 bytes, one palette index per pixel).
inline constexpr FarPtr kDisplayMemory{0xA000, 0x0000};

// The first interrupt controller's ports as a program reaches them, and the end-of-interrupt
// command a handler sends it before it returns.
inline constexpr uint16_t kPicCommandPort = 0x20;
inline constexpr uint16_t kPicMaskPort = 0x21;
inline constexpr uint8_t kEndOfInterrupt = 0x20;

// ---------------------------------------------------------------------------------------------
// Processor
// ---------------------------------------------------------------------------------------------

void DisableInterrupts();  // CLI
void EnableInterrupts();   // STI; pending requests are taken here
bool InterruptsEnabled();  // the interrupt flag
void Halt();               // HLT: sleep until the next interrupt (or device event) has run

// ---------------------------------------------------------------------------------------------
// I/O ports (IN / OUT, one byte). Each access costs 1 us on the virtual clock.
// ---------------------------------------------------------------------------------------------

uint8_t InPort(uint16_t port);
void OutPort(uint16_t port, uint8_t value);

// ---------------------------------------------------------------------------------------------
// Interrupt handlers and vectors
// ---------------------------------------------------------------------------------------------

// An interrupt handler of the program. It is called with the interrupt flag clear; the flags
// (and so the interrupt flag) are restored when it returns, as IRET does.
using pc::InterruptHandler;

// The far code address at which the machine knows this handler: the same address every time
// for the same handler. This is what goes into the vector table.
FarPtr CodeAddress(InterruptHandler handler);

// PUSHF then CALL FAR: call the handler at this far address as the CPU calls an interrupt
// handler (interrupt flag cleared during the call, flags restored after). Used to chain to the
// handler a hook replaced. An address that holds no handler returns at once, like an IRET.
void CallInterruptHandler(FarPtr handler);

FarPtr GetInterruptVector(uint8_t vector);                // int 21h, AH = 35h
void SetInterruptVector(uint8_t vector, FarPtr handler);  // int 21h, AH = 25h

// ---------------------------------------------------------------------------------------------
// Program end and the exit procedure chain (the run-time library's ExitProc)
// ---------------------------------------------------------------------------------------------

using pc::ExitProcedure;

// The current exit procedure; nullptr when there is none.
ExitProcedure CurrentExitProcedure();
void SetCurrentExitProcedure(ExitProcedure procedure);

// Ends the program: runs the exit procedure chain (while there is a current exit procedure,
// take it, make the current one none, call it), then terminates with the exit code
// (int 21h, AH = 4Ch). Never returns.
[[noreturn]] void EndProgram(uint8_t exit_code);

// ---------------------------------------------------------------------------------------------
// DOS memory: the heap is the free conventional memory, first fit, 16-byte granularity.
// ---------------------------------------------------------------------------------------------

uint32_t LargestFreeBlock();  // MaxAvail, in bytes
// Allocates a block. When it cannot be met the program ends with run-time error 203: the exit
// chain runs, a one-line report naming 203 is written, exit code 203. Never returns null.
FarPtr Allocate(uint32_t bytes);
void Release(FarPtr block, uint32_t bytes);

// ---------------------------------------------------------------------------------------------
// DOS files: read-only access to the folder mounted as the current directory.
// Each returns false when DOS reports an error (carry set).
// ---------------------------------------------------------------------------------------------

using pc::FileHandle;

bool OpenFile(std::string_view name, FileHandle& handle);  // int 21h, AH = 3Dh, read access
bool SeekFile(FileHandle handle, uint32_t offset);         // int 21h, AH = 42h, from the start
// int 21h, AH = 3Fh. bytes_read may be less than count at the end of the file.
bool ReadFile(FileHandle handle, void* buffer, uint16_t count, uint16_t& bytes_read);
void CloseFile(FileHandle handle);  // int 21h, AH = 3Eh

// ---------------------------------------------------------------------------------------------
// DOS time of day (int 21h, AH = 2Ch)
// ---------------------------------------------------------------------------------------------

using pc::TimeOfDay;
TimeOfDay GetTimeOfDay();

// ---------------------------------------------------------------------------------------------
// Video BIOS (int 10h)
// ---------------------------------------------------------------------------------------------

void SetVideoMode(uint8_t mode);  // AH = 00h: 03h (80x25 text, cleared) or 13h (320x200x256)
void SetDacRegister(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);  // AX = 1010h
// AX = 1012h: DAC entries first .. first + count - 1 from rgb (3 bytes an entry, 6-bit values).
void SetDacBlock(uint16_t first, uint16_t count, const uint8_t* rgb);

// ---------------------------------------------------------------------------------------------
// Text console: writes at the cursor in the current text colour, as a CRT unit does.
// Rows and columns count from 1.
// ---------------------------------------------------------------------------------------------

void ConsoleWrite(std::string_view text);
void ConsoleWriteLine(std::string_view text = {});
void SetTextColor(uint8_t color);  // foreground 0..15 on black
uint8_t CursorRow();
uint8_t CursorColumn();
void MoveCursor(uint8_t column, uint8_t row);
// Waits for a key (BIOS int 16h) and returns its character without echo; an extended key
// returns 0 and its scan code on the next call.
char ReadKey();
void Delay(uint16_t milliseconds);

// ---------------------------------------------------------------------------------------------
// String moves and stores (REP MOVSD / STOSW / STOSD). Into display memory they cost their
// bytes at the modelled bus rate.
// ---------------------------------------------------------------------------------------------

void MoveDwords(FarPtr destination, const void* source, uint32_t dword_count);
void StoreWords(FarPtr destination, uint16_t value, uint32_t word_count);
void StoreDwords(FarPtr destination, uint32_t value, uint32_t dword_count);

}  // namespace platform
