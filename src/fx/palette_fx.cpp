#include "fx/palette_fx.h"

#include "base/random.h"
#include "fx/pages.h"
#include "fx/scroller.h"

void FadeInUpper() {
  FadeDone = true;
  for (int i = 3 * 129; i < 768; ++i) {
    const uint8_t target = FilePalette[i];
    uint8_t& live = LivePalette[i];
    if (target > live) {
      FadeDone = false;
      live = static_cast<uint8_t>(live + (target - live) / 25 + 1);
    }
  }
  WaitRetrace();
  UploadPalette(129, 127, LivePalette);
}

void FadeOutAll() {
  FadeDone = true;
  for (uint8_t& v : LivePalette) {
    if (v > 0) {
      FadeDone = false;
      v = v > 3 ? static_cast<uint8_t>(v - 3) : 0;
    }
  }
  // Entry 128 is faded with the rest but never sent: the scene script drives it.
  WaitRetrace();
  UploadPalette(0, 128, LivePalette);
  WaitRetrace();
  UploadPalette(129, 127, LivePalette);
}

// The bars rise and fall by the same rule as with the music, towards a random level.
void RandomLevels() {
  for (int k = 1; k <= 4; ++k) {
    ChannelLevel[k] = NextChannelLevel(ChannelLevel[k], static_cast<int16_t>(Random(24)));
  }
}
