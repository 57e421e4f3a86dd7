#include "sound/mixer.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KARVONIA_MIXER_X86 1
#endif

#include "sound/sound_card.h"

namespace {

constexpr uint16_t kHalfBytes = 256;

bool ValidVoice(uint16_t voice) { return voice >= 1 && voice <= VoiceCount; }
bool ValidSample(uint16_t sample) { return sample >= 1 && sample <= SampleSlots; }

// Adds n bytes of one voice into sum: byte t is at[(frac + t * step) >> 16] times the volume.
void AddRun(uint16_t* sum, const uint8_t* at, uint32_t frac, uint32_t step, uint16_t volume,
            uint32_t n) {
  for (uint32_t t = 0; t < n; ++t) {
    sum[t] = static_cast<uint16_t>(sum[t] + at[(frac + t * step) >> 16] * volume);
  }
}

#ifdef KARVONIA_MIXER_X86
// The same eight bytes at a time: a step is under one byte, so the eight positions lie within
// eight bytes of the first, and one 16-byte load with a byte shuffle fetches them. Blocks stop
// where that load would pass the sample's last byte (`readable` bytes from `at` are the
// sample's); the rest goes byte by byte.
__attribute__((target("sse4.1"))) void AddRunSse41(uint16_t* sum, const uint8_t* at, uint32_t frac,
                                                   uint32_t step, uint16_t volume, uint32_t n,
                                                   uint32_t readable) {
  const auto s = static_cast<int>(step);
  const __m128i steps_low = _mm_setr_epi32(0, s, 2 * s, 3 * s);
  const __m128i steps_high = _mm_setr_epi32(4 * s, 5 * s, 6 * s, 7 * s);
  const __m128i gain = _mm_set1_epi16(static_cast<int16_t>(volume));
  uint32_t t = 0;
  for (; t + 8 <= n; t += 8) {
    const uint32_t f = frac + t * step;
    const uint32_t first = f >> 16;
    if (first + 16 > readable) break;
    const __m128i base = _mm_set1_epi32(static_cast<int>(f));
    const __m128i low = _mm_srli_epi32(_mm_add_epi32(base, steps_low), 16);
    const __m128i high = _mm_srli_epi32(_mm_add_epi32(base, steps_high), 16);
    const __m128i apart =
        _mm_sub_epi16(_mm_packs_epi32(low, high), _mm_set1_epi16(static_cast<int16_t>(first)));
    const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + first));
    const __m128i bytes = _mm_shuffle_epi8(source, _mm_packus_epi16(apart, apart));
    const __m128i levels = _mm_mullo_epi16(_mm_cvtepu8_epi16(bytes), gain);
    __m128i* out = reinterpret_cast<__m128i*>(sum + t);
    _mm_storeu_si128(out, _mm_add_epi16(_mm_loadu_si128(out), levels));
  }
  AddRun(sum + t, at, frac + t * step, step, volume, n - t);
}
#endif

// The widest form this processor runs.
void AddVoiceRun(uint16_t* sum, const uint8_t* at, uint32_t frac, uint32_t step, uint16_t volume,
                 uint32_t n, uint32_t readable) {
#ifdef KARVONIA_MIXER_X86
  static const bool sse41 = __builtin_cpu_supports("sse4.1");
  if (sse41) return AddRunSse41(sum, at, frac, step, volume, n, readable);
#endif
  (void)readable;
  AddRun(sum, at, frac, step, volume, n);
}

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
      AddVoiceRun(sum + i, data + pos, frac, step, volume, n, length - pos);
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
