// The sound card driver's software half: four voices over a table of registered samples.
//
// Voices count from 1 to 4 and samples from 1 to 32; entry 0 of each table is never used. The
// sample bytes are 8-bit unsigned with 128 as the zero level; an output byte is the sum over the
// active voices of sample byte times volume (0..16), divided by 64, so 0 is silence.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "sound/sound_state.h"

inline constexpr uint16_t MixRate = 22222;
inline constexpr uint16_t FullVolume = 16;

// The voice and sample tables, in the order the driver declares them.
inline auto& VoiceVolume = Sound.VoiceVolume;
inline auto& SampleData = Sound.SampleData;
inline auto& SampleLength = Sound.SampleLength;        // 0: not registered
inline auto& SampleLoopStart = Sound.SampleLoopStart;  // 0: no loop
inline auto& SampleLoopEnd = Sound.SampleLoopEnd;
inline auto& VoiceSample = Sound.VoiceSample;
inline auto& VoicePos = Sound.VoicePos;
inline auto& VoiceStep = Sound.VoiceStep;  // 1/65536 byte per output byte
inline auto& VoiceFrac = Sound.VoiceFrac;
inline auto& VoiceLooping = Sound.VoiceLooping;
inline auto& VoiceActive = Sound.VoiceActive;

// A number outside 1..32 registers nothing. The bytes stay the caller's for the whole program.
void RegisterSample(uint16_t Number, uint16_t Length, uint16_t LoopStart, uint16_t LoopEnd,
                    platform::FarPtr Data);
// The three voice operations disable interrupts for their update and enable them on return. A
// voice number outside 1..4 changes nothing. A sample number outside 1..32 gives a silent voice.
void StartVoice(uint16_t Voice, uint16_t Sample, uint16_t Volume, uint16_t Frequency);
void SetVoicePitch(uint16_t Voice, uint16_t Frequency);
void SetVoiceVolume(uint16_t Voice, uint16_t Volume);
// Fills the half of DmaBuffer that UpperHalf names with the next 256 output bytes. Runs inside
// the card's interrupt.
void MixHalf();

// (Frequency * 65536 - 1) div 22222; rates above 22222 Hz play at 22222 Hz (65535).
uint16_t StepFromFrequency(uint16_t Frequency);
// Sets every entry of the sample and voice tables to zero.
void ClearMixerTables();
