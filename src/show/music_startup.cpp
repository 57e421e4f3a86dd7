#include "show/music_startup.h"

#include "datafile/module_loader.h"
#include "platform/platform.h"
#include "player/player.h"
#include "sound/sound_card.h"

LoadMessage LoadMusic() {
  if (!SoundOn) return {};
  platform::ConsoleWriteLine("OK...");
  // The player's exit procedure is in the chain before the module is read, so an end from the
  // loader already passes through it (it finds the clock not hooked and passes on).
  PlayerClockHooked = false;
  PlayerSavedExitProc = platform::CurrentExitProcedure();
  platform::SetCurrentExitProcedure(PlayerExitHook);
  if (LoadMessage message = OpenModule(); message.length != 0) return message;
  if (LoadMessage message = LoadSamples(); message.length != 0) return message;
  LoadPatterns();
  return {};
}

void StartMusic() {
  if (SoundOn) StartPlayer();
}
