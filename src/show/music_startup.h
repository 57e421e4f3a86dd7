// The two places where the music joins the scene script; both do nothing unless SoundOn.
#pragma once

#include "datafile/data_file.h"

// In text mode, after the picture block: "OK...", the player's exit procedure, the module.
// Returns the loader's message that ends the program, or an empty one.
LoadMessage LoadMusic();
// After the logo's last wait: the player starts.
void StartMusic();
