// The sound card driver's software half: four voices over a table of registered samples.
#pragma once

#include <cstdint>

#include "platform/platform.h"

inline constexpr uint16_t MixRate = 22222;

void RegisterSample(uint16_t Number, uint16_t Length, uint16_t LoopStart, uint16_t LoopEnd,
                    platform::FarPtr Data);
void StartVoice(uint16_t Voice, uint16_t Sample, uint16_t Volume, uint16_t Frequency);
void SetVoicePitch(uint16_t Voice, uint16_t Frequency);
void SetVoiceVolume(uint16_t Voice, uint16_t Volume);
void MixHalf();

void ResetMixerState();
