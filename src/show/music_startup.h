// The two places where the music joins the scene script; both do nothing unless SoundOn.
#pragma once

// In text mode, after the picture block: "OK...", the player's exit procedure, the module.
void LoadMusic();
// After the logo's last wait: the player starts.
void StartMusic();
