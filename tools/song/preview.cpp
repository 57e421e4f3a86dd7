/*
 * Renders a module to 8-bit sound and wraps such bytes as a WAV file. RenderPreview first converts
 * the sample data and then alternates between running due player ticks, which read pattern rows
 * into four voices, and mixing a block of output from those voices. Time is counted in output
 * bytes, so the result depends on the input alone.
 */
#include "song/preview.h"

#include <algorithm>
#include <array>

namespace song {
namespace {

struct Sample {
  const uint8_t* data = nullptr;  // unsigned bytes, the module's bytes 2 on
  uint32_t length = 0, loop_start = 0, loop_end = 0;
};

// Position in the sample is pos plus frac / 65536; step is what each output byte adds to frac.
// looping turns true once the sample has been played to its end.
struct Voice {
  bool active = false, looping = false;
  int sample = 0;
  uint32_t pos = 0, frac = 0, step = 0, volume = 0;
};

uint32_t Word(const std::vector<uint8_t>& m, size_t at) { return (m[at] << 8) | m[at + 1]; }

// The result stays below 65536 even at the ceiling (22222 gives 65535), so a voice moves on by at
// most one sample byte per output byte. 8287 Hz gives 24439. Zero is handled apart because the - 1
// would wrap.
uint32_t StepFor(uint32_t freq) {
  if (freq > kPreviewRateHz) freq = kPreviewRateHz;  // the mixer's ceiling
  return freq == 0 ? 0 : static_cast<uint32_t>((uint64_t{freq} * 65536 - 1) / kPreviewRateHz);
}

}  // namespace

std::vector<uint8_t> RenderPreview(const std::vector<uint8_t>& m, uint32_t seconds,
                                   unsigned channel_mask) {
  std::vector<uint8_t> out;
  if (m.size() < 1084) return out;
  int patterns = 0;
  // Looks at all 128 order entries, also those past the song's length, since the sample data
  // starts after the highest pattern named.
  for (int i = 0; i < 128; ++i) patterns = std::max(patterns, m[952 + i] + 1);
  // Load as the show's loader does: skip each sample's first two bytes,
  // signed to unsigned, loop start as read, length and loop end less 2.
  std::vector<uint8_t> bytes;
  std::array<Sample, 33> samples{};
  size_t at = 1084 + 1024 * static_cast<size_t>(patterns);
  std::vector<std::array<uint32_t, 4>> regs;
  bytes.reserve(m.size());
  for (int i = 1; i <= 31; ++i) {
    const size_t rec = 20 + 30 * (i - 1);
    const uint32_t len = (2 * Word(m, rec + 22)) & 0xFFFF;
    const uint32_t ls = (2 * Word(m, rec + 26)) & 0xFFFF;
    const uint32_t le = (ls + 2 * Word(m, rec + 28)) & 0xFFFF;
    // Offsets are kept here, not pointers: bytes can still grow and move until all samples are
    // loaded.
    regs.push_back({len, ls, le, static_cast<uint32_t>(bytes.size())});
    // Adding 128 turns signed into unsigned, so 0 becomes 128 and -1 becomes 127. Data missing
    // from the module is filled with the middle level.
    for (uint32_t b = 2; b < len; ++b)
      bytes.push_back(at + b < m.size() ? static_cast<uint8_t>(m[at + b] + 128) : 128);
    at += len;
  }
  for (int i = 1; i <= 31; ++i) {
    const auto& r = regs[i - 1];
    // Such a sample stays at length 0, and a voice started on it stops before reading anything.
    if (r[0] <= 2) continue;
    samples[i] = {bytes.data() + r[3], r[0] - 2, r[1], (r[2] - 2) & 0xFFFF};
  }

  std::array<Voice, 4> voices{};
  uint32_t speed = 6, tick_in_row = 0, row = 0, order_pos = 0;
  const uint32_t song_length = m[950];
  auto play_row = [&] {
    if (row == 64) {
      row = 0;
      ++order_pos;
    }
    // Past the song's end row no longer advances, so no new notes start while the voices sound on.
    if (order_pos >= song_length || order_pos >= 128) return;
    const uint32_t pat = m[952 + order_pos];
    const size_t base = 1084 + 1024 * size_t{pat} + 16 * size_t{row};
    if (pat >= static_cast<uint32_t>(patterns) || base + 16 > m.size()) return;
    for (int c = 0; c < 4; ++c) {
      const uint8_t* b = &m[base + 4 * c];
      // The number is split over two bytes: b[0] = 0x11 and b[2] = 0x2C give 0x10 | 0x02 = 18.
      const int s = (b[0] & 0xF0) | (b[2] >> 4);
      const uint32_t p = ((b[0] & 0x0F) << 8) | b[1];
      const uint32_t e = b[2] & 0x0F, x = b[3];
      const uint32_t f = p != 0 ? (3546895 / p) & 0xFFFF : 0;
      Voice& v = voices[c];
      // A sample number restarts the voice at full volume; a note alone only changes the pitch of
      // what is playing. Numbers above 32 fall back to the empty sample 0.
      if (s != 0) {
        v = Voice{true, false, s <= 32 ? s : 0, 0, 0, StepFor(f), 16};
      } else if (p != 0) {
        v.step = StepFor(f);
      }
      if (e == 0xC && x <= 16) v.volume = x;
      if (e == 0xF && x != 0) speed = x;
      // Jumps are set one step short because ++row follows: B05 leaves row 63 and position 4, so
      // the next call wraps to row 0 of position 5.
      if (e == 0xB) {
        row = 63;
        order_pos = (x - 1) & 0xFFFF;
      }
      if (e == 0xD) {
        ++order_pos;
        // The parameter is two decimal digits: 0x12 gives 11 here and row 12 after ++row. For 0
        // the value wraps and ++row brings it back to 0.
        row = 10 * (x >> 4) + (x & 15) - 1;
      }
    }
    ++row;
    if (row > 64) row = 64;  // a break past the pattern: next position
  };

  // Player ticks every 23863 timer clocks; output bytes at 1e6 / 45 Hz. The
  // mixer fills 256 bytes at a time, so a row's changes start at a block edge.
  const uint64_t total = uint64_t{seconds} * kPreviewRateHz;
  out.reserve(total);
  uint64_t next_tick_ns = 23863ull * 1000000000ull / 1193181ull;
  const uint64_t tick_ns = next_tick_ns;
  while (out.size() < total) {
    // One output byte lasts 45000 ns. A block of 256 takes 11.52 ms, shorter than a tick of nearly
    // 20 ms.
    const uint64_t now_ns = out.size() * 45000ull;
    while (next_tick_ns <= now_ns) {
      if (++tick_in_row >= speed) {
        tick_in_row = 0;
        play_row();
      }
      next_tick_ns += tick_ns;
    }
    for (int i = 0; i < 256 && out.size() < total; ++i) {
      uint32_t sum = 0;
      for (int c = 0; c < 4; ++c) {
        Voice& v = voices[c];
        if (!v.active) continue;
        const Sample& s = samples[v.sample];
        if (v.pos >= s.length) {
          v.active = false;
          continue;
        }
        // A muted channel skips only the sum; its position goes on so that it keeps time.
        if (channel_mask & (1u << c)) sum += s.data[v.pos] * v.volume;
        v.frac += v.step;
        if (v.frac >= 65536) {
          v.frac -= 65536;
          ++v.pos;
          // The first pass runs to the sample's end, beyond loop_end if there is more; from then
          // on loop_end sends it back. A loop start of 0 means no loop.
          if (v.looping && v.pos >= s.loop_end) v.pos = s.loop_start;
          if (v.pos >= s.length) {
            if (s.loop_start != 0) {
              v.pos = s.loop_start;
              v.looping = true;
            } else {
              v.active = false;
            }
          }
        }
      }
      // Four voices at 255 * 16 sum to 16320, which shifts down to 255, so the byte can't
      // overflow.
      out.push_back(static_cast<uint8_t>(sum >> 6));
    }
  }
  return out;
}

// RIFF layout: "RIFF" size "WAVE", "fmt " 16: format 1 (PCM), 1 channel, rate,
// bytes per second, block align 1, 8 bits; "data" size, the bytes. Little-endian.
std::vector<uint8_t> WavFile(const std::vector<uint8_t>& pcm, uint32_t rate_hz) {
  std::vector<uint8_t> f;
  f.reserve(44 + pcm.size());
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(t[i]));
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](uint32_t v) {
    f.push_back(static_cast<uint8_t>(v));
    f.push_back(static_cast<uint8_t>(v >> 8));
  };
  tag("RIFF");
  // The size counts what follows it: 4 for "WAVE", 8 + 16 for the format chunk and 8 for the data
  // header.
  u32(static_cast<uint32_t>(36 + pcm.size()));
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(rate_hz);
  u32(rate_hz);
  u16(1);
  u16(8);
  tag("data");
  u32(static_cast<uint32_t>(pcm.size()));
  for (uint8_t b : pcm) f.push_back(b);
  return f;
}

}  // namespace song
