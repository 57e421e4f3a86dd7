// A listening aid for song authors: plays a four-channel module the way the
// show's player and mixer do (50 ticks a second, rate = 3546895 / period,
// B, C, D and F effects, four voices of unsigned bytes times volume 0-16,
// sum / 64) and returns the output bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace song {

constexpr uint32_t kPreviewRateHz = 22222;

// 8-bit unsigned mono at kPreviewRateHz. channel_mask bit c (0-3) keeps
// channel c + 1; muted channels still run but add nothing. The module's
// sample data is taken to follow its patterns directly (patterns = highest
// order entry + 1), as in a module straight from BuildModuleFromText.
std::vector<uint8_t> RenderPreview(const std::vector<uint8_t>& module, uint32_t seconds,
                                   unsigned channel_mask = 0xF);

// A WAV file (RIFF, PCM, mono, 8-bit unsigned) holding the given bytes.
std::vector<uint8_t> WavFile(const std::vector<uint8_t>& pcm, uint32_t rate_hz = kPreviewRateHz);

}  // namespace song
