#include "show/program.h"

#include "datafile/data_file.h"
#include "fx/shared_state.h"
#include "player/player.h"
#include "show/scene_script.h"
#include "show/show_state.h"
#include "sound/sound_card.h"
#include "sound/sound_state.h"

void ResetProgramState() {
  Show = {};
  Fx = {};
  Player = {};
  Sound = {};
  DataFiles = {};
}

void ProgramMain() {
  // A run starts from the initial values, however many runs came before in this process.
  ResetProgramState();
  SoundStartup();
  RunSceneScript();
}
