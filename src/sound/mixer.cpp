#include "sound/mixer.h"

#include <algorithm>

#include "sound/sound_card.h"

namespace {

constexpr uint16_t kHalfBytes = 256;

bool ValidVoice(uint16_t voice) { return voice >= 1 && voice <= VoiceCount; }
bool ValidSample(uint16_t sample) { return sample >= 1 && sample <= SampleSlots; }

}  // namespace

uint16_t StepFromFrequency(uint16_t Frequency) {
  // Above MixRate the quotient no longer fits 16 bits; such a voice plays at the output rate.
  if (Frequency >= MixRate) return 65535;
  const int32_t product = static_cast<int32_t>(Frequency) * 65536 - 1;
  return static_cast<uint16_t>(product / MixRate);  // truncates toward zero: 0 Hz gives 0
}

void RegisterSample(uint16_t Number, uint16_t Length, uint16_t LoopStart, uint16_t LoopEnd,
                    platform::FarPtr Data) {
  if (!ValidSample(Number)) return;
  SampleData[Number] = Data;
  SampleLength[Number] = Length;
  SampleLoopStart[Number] = LoopStart;
  SampleLoopEnd[Number] = LoopEnd;
}

// Each voice operation returns with interrupts enabled, whatever they were at the call, also
// when its voice number names no voice.
void StartVoice(uint16_t Voice, uint16_t Sample, uint16_t Volume, uint16_t Frequency) {
  const uint16_t step = StepFromFrequency(Frequency);
  platform::DisableInterrupts();
  if (ValidVoice(Voice)) {
    VoiceActive[Voice] = true;
    VoiceLooping[Voice] = false;
    VoiceSample[Voice] = Sample;
    VoiceStep[Voice] = step;
    VoiceVolume[Voice] = Volume <= FullVolume ? Volume : FullVolume;
    VoiceFrac[Voice] = 0;
    VoicePos[Voice] = 0;
  }
  platform::EnableInterrupts();
}

void SetVoicePitch(uint16_t Voice, uint16_t Frequency) {
  const uint16_t step = StepFromFrequency(Frequency);
  platform::DisableInterrupts();
  if (ValidVoice(Voice)) VoiceStep[Voice] = step;
  platform::EnableInterrupts();
}

void SetVoiceVolume(uint16_t Voice, uint16_t Volume) {
  platform::DisableInterrupts();
  if (ValidVoice(Voice) && Volume <= FullVolume) VoiceVolume[Voice] = Volume;
  platform::EnableInterrupts();
}

// Voices do not interact inside a byte, so each one is run over the whole half in turn; the sum
// per output byte is the same as mixing byte by byte.
void MixHalf() {
  uint16_t sum[kHalfBytes] = {};
  for (uint16_t v = 1; v <= VoiceCount; ++v) {
    if (!VoiceActive[v]) continue;
    const uint16_t s = VoiceSample[v];
    // A sample number outside the table reads as a sample of length 0: the voice falls silent.
    const bool known = ValidSample(s);
    const uint16_t length = known ? SampleLength[s] : 0;
    const uint16_t loop_start = known ? SampleLoopStart[s] : 0;
    const uint16_t loop_end = known ? SampleLoopEnd[s] : 0;
    const uint8_t* data = length != 0 ? platform::HostPointer(SampleData[s]) : nullptr;
    const uint16_t volume = VoiceVolume[v];
    const uint16_t step = VoiceStep[v];
    uint16_t pos = VoicePos[v];
    uint16_t frac = VoiceFrac[v];
    bool looping = VoiceLooping[v];
    bool active = true;
    // In runs: each ends at the carry that brings pos to where the loop or the end acts (the
    // loop's end when looping, else the sample's end; the next position if already past it).
    // Inside a run the position of byte t is pos + ((frac + t * step) >> 16), independent of
    // the other bytes.
    uint32_t i = 0;
    while (i < kHalfBytes) {
      if (pos >= length) {
        active = false;
        break;
      }
      const uint16_t acts_at = looping && loop_end < length ? loop_end : length;
      const uint32_t carries = acts_at > pos ? acts_at - pos : 1;
      // Bytes up to and including that carry (a step of 0 never carries).
      uint32_t until = UINT32_MAX;
      if (step != 0) until = (carries * 65536u - frac + step - 1) / step;
      const uint32_t n = std::min<uint32_t>(kHalfBytes - i, until);
      const uint8_t* at = data + pos;
      for (uint32_t t = 0; t < n; ++t) {
        sum[i + t] = static_cast<uint16_t>(sum[i + t] + at[(frac + t * step) >> 16] * volume);
      }
      const uint32_t advanced = frac + n * step;
      pos = static_cast<uint16_t>(pos + (advanced >> 16));
      frac = static_cast<uint16_t>(advanced);
      i += n;
      if (n == until) {
        if (looping && pos >= loop_end) pos = loop_start;
        if (pos >= length) {
          if (loop_start != 0) {
            pos = loop_start;
            looping = true;
          } else {
            active = false;
            break;
          }
        }
      }
    }
    VoicePos[v] = pos;
    VoiceFrac[v] = frac;
    VoiceLooping[v] = looping;
    VoiceActive[v] = active;
  }
  uint8_t* out = platform::HostPointer(DmaBuffer) + (UpperHalf ? kHalfBytes : 0);
  for (uint16_t i = 0; i < kHalfBytes; ++i) out[i] = static_cast<uint8_t>(sum[i] >> 6);
}

void ClearMixerTables() {
  for (uint16_t s = 0; s <= SampleSlots; ++s) {
    SampleData[s] = {};
    SampleLength[s] = 0;
    SampleLoopStart[s] = 0;
    SampleLoopEnd[s] = 0;
  }
  for (uint16_t v = 0; v <= VoiceCount; ++v) {
    VoiceVolume[v] = 0;
    VoiceSample[v] = 0;
    VoicePos[v] = 0;
    VoiceStep[v] = 0;
    VoiceFrac[v] = 0;
    VoiceLooping[v] = false;
    VoiceActive[v] = false;
  }
}
