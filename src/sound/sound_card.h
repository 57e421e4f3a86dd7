// The sound card driver's hardware half: the prompt, bring-up and teardown of the card.
#pragma once

#include <cstdint>

extern bool SoundOn;  // true exactly when the card has been started

void SoundStartup();  // the program's very first step
void SoundExitHook();

void ResetSoundCardState();
