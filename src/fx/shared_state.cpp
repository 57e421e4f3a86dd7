#include "fx/shared_state.h"

uint8_t TextFont[4096];
uint8_t FilePalette[768];
uint8_t LivePalette[768];
int16_t ChannelLevel[5];
bool FadeDone;

void ResetSharedState() {
  std::memset(TextFont, 0, sizeof TextFont);
  std::memset(FilePalette, 0, sizeof FilePalette);
  std::memset(LivePalette, 0, sizeof LivePalette);
  std::memset(ChannelLevel, 0, sizeof ChannelLevel);
  FadeDone = false;
}
