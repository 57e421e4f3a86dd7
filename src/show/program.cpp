#include "show/program.h"

#include "datafile/data_file.h"
#include "datafile/module_loader.h"
#include "fx/pages.h"
#include "player/player.h"
#include "show/lifecycle.h"
#include "show/random.h"
#include "show/scene_script.h"
#include "sound/mixer.h"
#include "sound/sound_card.h"

void ResetProgramState() {
  ResetFxState();  // with the shared state
  ResetLifecycleState();
  ResetDataFileState();
  ResetSoundCardState();
  ResetMixerState();
  ResetModuleLoaderState();
  ResetPlayerState();
  ResetSceneState();
  SetRandomSeed(0);
}

void ProgramMain() {
  // A run starts from the initial values, however many runs came before in this process.
  ResetProgramState();
  SoundStartup();
  RunSceneScript();
}
