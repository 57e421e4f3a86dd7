// The program's skeleton: start-up buffers, the keyboard and user-tick hooks, and the ways the
// program ends.
#pragma once

#include <cstdint>

#include "fx/shared_state.h"
#include "platform/platform.h"

extern volatile uint16_t TickCount;  // user timer ticks, about 18.2 a second
extern volatile bool EscPressed;     // set when Esc is released; never cleared
extern bool HooksInstalled;
extern platform::FarPtr OldTickVector;
extern platform::FarPtr OldKeyboardVector;

void PrepareBuffers();
void ReportLowMemory();
void InstallHooks();
void KeyboardHandler();  // vector 9
void TickHandler();      // vector 1Ch
[[noreturn]] void EndShow();
[[noreturn]] void ShowDataError(ShortString message);
void PrintCredit();

void ResetLifecycleState();
