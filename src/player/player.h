// The pattern player and its 50 Hz clock on the system timer.
//
// Once started, the player runs inside the timer interrupt: every Speed ticks PlayRow plays one
// row of the current pattern on the four voices and sets ChannelLevel. The BIOS timer handler
// still gets one call per 65536 timer input clocks, so the time of day keeps its pace.
#pragma once

#include <cstdint>

#include "platform/platform.h"

extern uint16_t Speed;             // ticks per row
extern uint16_t TickInRow;         // ticks since the last row
extern uint16_t Row;               // the row to play next; 64 and above: row 0 of the next position
extern uint16_t OrderPos;          // the position in OrderTable being played
extern uint32_t ClockDivisor;      // timer input clocks per player tick
extern uint32_t ClockAccumulator;  // input clocks not yet passed on to the BIOS handler
extern platform::FarPtr OldTimerVector;
extern uint16_t ChannelFrequency[5];  // the last rate each channel was given, in Hz

extern bool PlayerClockHooked;
extern platform::ExitProcedure PlayerSavedExitProc;

inline constexpr uint32_t TimerInputHz = 1193181;
inline constexpr uint16_t PlayerTickHz = 50;

void StartPlayer();
void HookPlayerClock(platform::InterruptHandler handler, uint16_t rate);
void PlayerClockTick();
void PlayRow();
void RestorePlayerClock();
void PlayerExitHook();

// The channel's level for a note of this rate and period: f div 5000 + p div 15, at most 24.
int16_t NoteLevel(uint16_t frequency, uint16_t period);
// A bar falls by 4 a row towards a lower level and jumps up to a higher one; never below 0.
int16_t NextChannelLevel(int16_t current, int16_t level);

void ResetPlayerState();
