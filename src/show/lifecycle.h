// The program's skeleton: start-up buffers, the keyboard and user-tick hooks, and the ways the
// program ends.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "platform/short_string.h"
#include "show/show_state.h"

inline auto& TickCount = Show.TickCount;    // user timer ticks, about 18.2 a second
inline auto& EscPressed = Show.EscPressed;  // set when Esc is released; never cleared
inline auto& HooksInstalled = Show.HooksInstalled;
inline auto& OldTickVector = Show.OldTickVector;
inline auto& OldKeyboardVector = Show.OldKeyboardVector;

void PrepareBuffers();
void InstallHooks();
void KeyboardHandler();  // vector 9
void TickHandler();      // vector 1Ch
[[noreturn]] void EndShow();
[[noreturn]] void ShowDataError(ShortString message);
// Ends the program through ShowDataError when a loader handed back a message; returns when the
// message is empty.
void EndOnDataError(const ShortString& message);
void PrintCredit();
