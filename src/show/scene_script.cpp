#include "show/scene_script.h"

#include <array>
#include <cstring>

#include "base/random.h"
#include "datafile/picture_block.h"
#include "fx/flames.h"
#include "fx/pages.h"
#include "fx/palette_fx.h"
#include "fx/scroller.h"
#include "fx/text.h"
#include "show/invitation_text.h"
#include "show/lifecycle.h"
#include "show/music_startup.h"
#include "sound/sound_card.h"

namespace {

constexpr uint8_t BurningColour = 100;   // at or below the flames' threshold: it burns
constexpr uint8_t StandingColour = 128;  // above it: the flames leave it alone
constexpr uint8_t DimColour = 20;
constexpr uint8_t Erase = 0;

// A busy wait on the user tick; Halt rests until the next interrupt.
void WaitTicks(uint16_t ticks) {
  TickCount = 0;
  while (TickCount < ticks) platform::Halt();
}

void DrawCurrentLine(uint8_t colour) {
  const LinePosition& at = LinePositions[LineRow];
  DrawText2x(at.x, at.y, Texts().InvitationLines[LineIndex], colour);
}

// The part of a frame that the main loop and the closing share; a silent show moves the bars
// at random, with sound the player sets them.
void DrawFlamesAndScroller() {
  FlameRise();
  ClearBarArea();
  if (!SoundOn) RandomLevels();
  DrawScroller();
}

}  // namespace

void RunSceneScript() {
  PrepareShow();
  PlayTitle();
  RunMainLoop();
  PlayClosing();
}

void PrepareShow() {
  Randomize();
  PrepareBuffers();
  EndOnDataError(LoadPictureBlock());
  FadeDone = false;
  EndOnDataError(LoadMusic());
  BuildWaveTables();
  BuildGlyphTable();
  ScrollPixel = kFirstScrollPixel;
  ScrollIndex = 1;
  ScrollText = Texts().ScrollerText;
  SprinkleSpaces();
  InstallHooks();
  platform::SetVideoMode(0x13);
  ClearPage(WorkPageAddress);
  ClearPage(Screen);
  // The title is drawn in the file's colours 0 to 126; 127 and 128 stay black, and everything in
  // 129 to 255 (the scroller and its bars) starts black and fades in with the main loop.
  std::memset(LivePalette + 3 * 129, 0, 3 * 127);
  std::memcpy(LivePalette, FilePalette, 3 * 127);
  UploadPalette(0, 256, LivePalette);
}

void PlayTitle() {
  const ShowTexts& texts = Texts();
  DrawText2x(0, 20, texts.Makers, BurningColour);
  DrawText2x(0, 65, texts.Invites, BurningColour);
  for (int i = 0; i < 3; ++i) FlameRise();
  DrawText2x(0, 19, texts.Makers, Erase);
  DrawText2x(0, 64, texts.Invites, Erase);
  FlameRise();
  ShowPage();
  DrawText2x(0, 19, texts.Makers, DimColour);
  DrawText2x(0, 64, texts.Invites, DimColour);
  WaitTicks(72);
  TickCount = 0;
  do {
    FlameBlur();
    ShowPage();
  } while (TickCount < 24);
  ClearPage(WorkPageAddress);
  DrawText3x(0, 20, texts.LogoName, BurningColour);
  DrawText3x(0, 65, texts.LogoYear, BurningColour);
  FlameRise();
  FlameRise();
  DrawText3x(0, 20, texts.LogoName, Erase);
  DrawText3x(0, 65, texts.LogoYear, Erase);
  FlameRise();
  ShowPage();
  DrawText3x(0, 20, texts.LogoName, BurningColour);
  DrawText3x(0, 65, texts.LogoYear, Erase);
  FlameRise();
  FlameRise();
  WaitTicks(64);
  StartMusic();
  ShowPage();
  TickCount = 0;
  do {
    FlameRise();
    WaitRetrace();
    ShowPage();
  } while (TickCount < 80);
}

void StepInvitation() {
  if (TickCount >= 16 && !LineMelted) {
    DrawCurrentLine(BurningColour);
    LineShown = false;
    LineMelted = true;
    TickCount = 0;
    if (++LineIndex > Texts().InvitationLineCount) LineIndex = 1;
    if (++LineRow > 4) LineRow = 1;
  }
  if (TickCount >= 8 && !LineShown) {
    DrawCurrentLine(StandingColour);
    LineShown = true;
    LineMelted = false;
    TickCount = 0;
    LineFade = 0;
  }
  if (LineShown) {
    LineFade = LineFade + 7 > 63 ? 63 : LineFade + 7;
    platform::SetDacRegister(StandingColour, LineFade, LineFade, LineFade / 2);
  }
}

void RunMainLoop() {
  for (;;) {
    DrawFlamesAndScroller();
    if (!FadeDone) FadeInUpper();
    ShowPage();
    StepInvitation();
    if (EscPressed) return;
  }
}

void PlayClosing() {
  if (!LineMelted) DrawCurrentLine(BurningColour);
  FadeDone = false;
  do {
    DrawFlamesAndScroller();
    FadeOutAll();
    ShowPage();
  } while (!FadeDone);
  EndShow();
}
