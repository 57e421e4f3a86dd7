// karvonia-dat play: a module, or a data file's module, as the intro plays it, to a WAV file.
//
// Not a second player: the program's own loader, pattern player and mixer run on the virtual
// PC with the card at 220h, IRQ 7, as in a show answered "s 2 7", and the card's bytes are
// written as they come out (8-bit unsigned mono at the card's rate, as `karvonia --wav`).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "modules/module_song.h"

namespace CLI {
class App;
}

namespace dat {

struct PlayOptions {
  std::string path;      // a module file, or a data file
  double seconds = 0;    // 0: the song's own length, at most kLongestDefaultPlay
  std::string wav_path;  // where the card's output goes
  bool adapt = false;    // a module file: adapted first, as build --adapt does
};

inline constexpr double kLongestDefaultPlay = 600;
inline constexpr double kLongestPlay = 3600;

// Whether the bytes are a data file (a module laid out to end at the picture block, and the
// block after it) rather than a module file.
bool IsDataFileImage(const std::vector<uint8_t>& bytes);

// Seconds the intro's player takes over the song of a module in file or data-file form, up to
// its end or its first return to a row it played in the same state.
double SongSeconds(const std::vector<uint8_t>& module);

// "" for a --seconds that play takes (decimal, 0 to kLongestPlay), else what is wrong with it.
std::string CheckSeconds(const std::string& text);

// What `play` says it plays: `asked` seconds (0: the song's own length, at most
// kLongestDefaultPlay), against the song's length and whether it loops.
std::string PlayLengthLine(const SongTime& song, double asked);

// The command line of `play`, defined here to keep main.cpp small.
void AddPlayOptions(CLI::App& command, PlayOptions& options);

// Returns the exit code: 0 written, 1 failed (the reason written to err), 130 stopped by a signal.
int RunPlay(const PlayOptions& options, std::ostream& out, std::ostream& err);

}  // namespace dat
