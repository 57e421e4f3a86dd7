#include "sound/sound_card.h"

bool SoundOn = false;

void SoundStartup() { SoundOn = false; }
void SoundExitHook() {}
void ResetSoundCardState() { SoundOn = false; }
