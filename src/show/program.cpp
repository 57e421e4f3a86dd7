/*
 * Runs the whole intro or only its music; both entries reset the shared state, then settle
 * SoundOn, which the later music steps test.
 */
#include "show/program.h"

#include "base/base_state.h"
#include "datafile/data_file.h"
#include "fx/fx_state.h"
#include "player/player.h"
#include "show/lifecycle.h"
#include "show/music_startup.h"
#include "show/scene_script.h"
#include "show/show_state.h"
#include "sound/sound_card.h"
#include "sound/sound_state.h"

void ResetProgramState() {
  Show = {};
  Base = {};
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

ProgramStatus QueryProgram() { return {SoundOn, PortDigit, IrqNumber}; }

void MusicMain() {
  ResetProgramState();
  // Base port 200h + 16 * 2 = 220h; IRQ 7 uses vector 15.
  PortDigit = 2;
  IrqNumber = 7;
  SoundOn = true;
  InitSoundDriver();
  // InitSoundDriver has replaced SoundOn with the outcome of starting the card.
  if (!SoundOn) platform::EndProgram(1);
  PrepareBuffers();
  EndOnDataError(LoadMusic());
  StartMusic();
  // Interrupts wake each Halt; SoundIrqHandler keeps refilling the DMA buffer meanwhile.
  for (;;) platform::Halt();
}
