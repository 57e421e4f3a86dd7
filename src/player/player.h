// The pattern player and its 50 Hz clock on the system timer.
//
// Once started, the player runs inside the timer interrupt: every Speed ticks PlayRow plays one
// row of the current pattern on the four voices and sets ChannelLevel. The BIOS timer handler
// still gets one call per 65536 timer input clocks, so the time of day keeps its pace.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Every module-level variable of the player, with its start value. `Player = {}` puts all of
// them back (a second run of the program in the same process). The program uses them by their
// own names, the references below.
struct PlayerState {
  uint16_t Speed = 6;
  uint16_t TickInRow = 0;
  uint16_t Row = 0;
  uint16_t OrderPos = 0;
  uint32_t ClockDivisor = 0;
  uint32_t ClockAccumulator = 0;
  platform::FarPtr OldTimerVector = {};
  uint16_t ChannelFrequency[5] = {};
  bool PlayerClockHooked = false;
  platform::ExitProcedure PlayerSavedExitProc = nullptr;
};
extern PlayerState Player;

inline auto& Speed = Player.Speed;          // ticks per row
inline auto& TickInRow = Player.TickInRow;  // ticks since the last row
inline auto& Row = Player.Row;  // the row to play next; 64 and above: row 0 of the next position
inline auto& OrderPos = Player.OrderPos;                  // the position in OrderTable being played
inline auto& ClockDivisor = Player.ClockDivisor;          // timer input clocks per player tick
inline auto& ClockAccumulator = Player.ClockAccumulator;  // clocks not yet passed to the BIOS
inline auto& OldTimerVector = Player.OldTimerVector;
inline auto& ChannelFrequency = Player.ChannelFrequency;  // each channel's last rate, in Hz

inline auto& PlayerClockHooked = Player.PlayerClockHooked;
inline auto& PlayerSavedExitProc = Player.PlayerSavedExitProc;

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
