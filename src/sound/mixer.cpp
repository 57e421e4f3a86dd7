#include "sound/mixer.h"

void RegisterSample(uint16_t, uint16_t, uint16_t, uint16_t, platform::FarPtr) {}
void StartVoice(uint16_t, uint16_t, uint16_t, uint16_t) {}
void SetVoicePitch(uint16_t, uint16_t) {}
void SetVoiceVolume(uint16_t, uint16_t) {}
void MixHalf() {}
void ResetMixerState() {}
