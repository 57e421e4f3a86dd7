#include "player/player.h"

bool PlayerClockHooked = false;
platform::ExitProcedure PlayerSavedExitProc = nullptr;

void StartPlayer() {}
void HookPlayerClock(platform::InterruptHandler, uint16_t) {}
void PlayerClockTick() {}
void PlayRow() {}
void RestorePlayerClock() {}
void PlayerExitHook() {}
void ResetPlayerState() { PlayerClockHooked = false; PlayerSavedExitProc = nullptr; }
