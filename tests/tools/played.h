// What `karvonia-dat play` makes of a module, and measures of it: the tool's tests measure the
// intro's own sound against the tracker's rule.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "module_play.h"
#include "support/test_machine.h"

namespace tool_test {

inline constexpr double kCardRate = 22222;
inline constexpr double kClock = 3546895;

inline std::vector<int8_t> Concat(std::vector<int8_t> a, const std::vector<int8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Played {
  int code = -1;
  std::string out, err;
  std::vector<uint8_t> card;  // the WAV's bytes after its header
};

// `karvonia-dat play FILE --seconds N --wav OUT [--adapt]`, through the command's function.
inline Played Play(const std::vector<uint8_t>& file, bool adapt, double seconds) {
  karvonia_test::TestMachine folder;  // for its temporary folder
  const auto in = folder.DosDirectory() / "tune.mod";
  const auto wav = folder.DosDirectory() / "tune.wav";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  dat::PlayOptions options;
  options.path = in.string();
  options.seconds = seconds;
  options.wav_path = wav.string();
  options.adapt = adapt;
  std::ostringstream out, err;
  Played played;
  played.code = dat::RunPlay(options, out, err);
  played.out = out.str();
  played.err = err.str();
  std::ifstream w(wav, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(w), std::istreambuf_iterator<char>()};
  if (bytes.size() > 44) played.card.assign(bytes.begin() + 44, bytes.end());
  return played;
}

// Rising crossings of the window's middle level, with a little hysteresis.
inline size_t RisingCrossings(const std::vector<uint8_t>& card, double from_s, double to_s) {
  const size_t a = size_t(from_s * kCardRate), b = std::min(card.size(), size_t(to_s * kCardRate));
  if (a >= b) return 0;
  const auto [lo, hi] =
      std::minmax_element(card.begin() + std::ptrdiff_t(a), card.begin() + std::ptrdiff_t(b));
  const double middle = (double(*lo) + double(*hi)) / 2, margin = (double(*hi) - *lo) / 8;
  if (*hi - *lo < 4) return 0;
  size_t crossings = 0;
  bool low = card[a] < middle;
  for (size_t i = a; i < b; ++i) {
    if (low && card[i] > middle + margin) {
      ++crossings;
      low = false;
    } else if (!low && card[i] < middle - margin) {
      low = true;
    }
  }
  return crossings;
}

inline int PeakToPeak(const std::vector<uint8_t>& card, double from_s, double to_s) {
  const size_t a = size_t(from_s * kCardRate), b = std::min(card.size(), size_t(to_s * kCardRate));
  if (a >= b) return 0;
  const auto [lo, hi] =
      std::minmax_element(card.begin() + std::ptrdiff_t(a), card.begin() + std::ptrdiff_t(b));
  return *hi - *lo;
}

// The level below 20 Hz over the audible level, in [from_s, to_s): a 1/20 s moving average
// against what is left around it, both as RMS about the window's mean.
inline double LowToAudible(const std::vector<uint8_t>& card, double from_s, double to_s) {
  const size_t a = size_t(from_s * kCardRate), b = std::min(card.size(), size_t(to_s * kCardRate));
  const size_t width = size_t(kCardRate / 20);
  if (b <= a + 2 * width) return 0;
  std::vector<double> prefix(card.size() + 1, 0);
  for (size_t i = 0; i < card.size(); ++i) prefix[i + 1] = prefix[i] + card[i];
  double mean = 0, low = 0, audible = 0;
  for (size_t i = a; i < b; ++i) mean += card[i];
  mean /= double(b - a);
  for (size_t i = a; i < b; ++i) {
    const size_t lo = i >= width / 2 ? i - width / 2 : 0, hi = std::min(card.size(), lo + width);
    const double smooth = (prefix[hi] - prefix[lo]) / double(hi - lo);
    low += (smooth - mean) * (smooth - mean);
    audible += (card[i] - smooth) * (card[i] - smooth);
  }
  return audible > 0 ? std::sqrt(low / audible) : 0;
}

}  // namespace tool_test
