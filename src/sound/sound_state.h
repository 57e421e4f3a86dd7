// The sound card driver's module-level state: the card's half and the mixer's.
#pragma once

#include <cstdint>

#include "platform/platform.h"

inline constexpr uint16_t VoiceCount = 4;
inline constexpr uint16_t SampleSlots = 32;

// Every module-level variable of the sound driver, with its start value. `Sound = {}` puts all
// of them back (a second run of the program in the same process). The program uses them by
// their own names, references to these members declared in sound_card.h and mixer.h.
struct SoundState {
  // sound_card.h
  bool SoundOn = false;
  uint16_t PortDigit = 0;
  uint16_t IrqNumber = 0;
  bool SoundMemoryOk = true;
  uint16_t DspResetPort = 0;
  uint16_t DspReadPort = 0;
  uint16_t DspWritePort = 0;
  uint16_t DspWriteStatusPort = 0;
  uint16_t DspReadStatusPort = 0;
  uint8_t TimeConstant = 0;
  platform::FarPtr DmaBuffer = {};
  bool UpperHalf = false;
  platform::FarPtr OldIrqVector = {};
  platform::ExitProcedure PreviousExitHook = nullptr;
  bool IrqWasMasked = false;  // the line's mask bit before UnmaskIrq, put back at the end
  // mixer.h, in the order the driver declares them
  uint16_t VoiceVolume[VoiceCount + 1] = {};
  platform::FarPtr SampleData[SampleSlots + 1] = {};
  uint16_t SampleLength[SampleSlots + 1] = {};
  uint16_t SampleLoopStart[SampleSlots + 1] = {};
  uint16_t SampleLoopEnd[SampleSlots + 1] = {};
  uint16_t VoiceSample[VoiceCount + 1] = {};
  uint16_t VoicePos[VoiceCount + 1] = {};
  uint16_t VoiceStep[VoiceCount + 1] = {};
  uint16_t VoiceFrac[VoiceCount + 1] = {};
  bool VoiceLooping[VoiceCount + 1] = {};
  bool VoiceActive[VoiceCount + 1] = {};
};
extern SoundState Sound;
