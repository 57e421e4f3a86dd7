#include "show/music_startup.h"

// Placeholder until the music joins: the show runs silent.
void LoadMusic() {}
void StartMusic() {}
