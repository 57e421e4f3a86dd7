// The pattern player and its 50 Hz clock on the system timer.
#pragma once

#include <cstdint>

#include "platform/platform.h"

extern bool PlayerClockHooked;
extern platform::ExitProcedure PlayerSavedExitProc;

void StartPlayer();
void HookPlayerClock(platform::InterruptHandler handler, uint16_t rate);
void PlayerClockTick();
void PlayRow();
void RestorePlayerClock();
void PlayerExitHook();

void ResetPlayerState();
