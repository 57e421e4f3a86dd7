// A 31-sample four-channel module as a tracker reads it: cells, samples, and the song followed
// in play order, for the checks and the adaptation of modules that users bring.
//
// The walk moves through the order and the rows as the intro's player does (B and D as it
// takes them, the song's end where it stops) and keeps beside it what a tracker keeps: speed
// and tempo, and each channel's sample and volume.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modules/module_layout.h"

namespace dat {

inline constexpr uint32_t kTrackerClock = 3546895;  // a note's rate in Hz = clock / period
inline constexpr uint32_t kMixerTopRate = 22222;    // the intro's mixer plays no faster
inline constexpr int kLowestPlainPeriod = 160;      // 3546895 / 160 is just under 22222 Hz
inline constexpr int kTrackerTempo = 125;           // the tempo at which a tick is 1/50 s
inline constexpr int kChannels = 4;

struct Cell {
  int sample = 0;  // 0: none
  int period = 0;  // 0: none
  int effect = 0;
  int parameter = 0;
};

// The cell of `channel` (0 to 3) at `row` of `pattern` in a module in file form (patterns
// right after the 1084-byte header).
size_t CellOffset(int pattern, int row, int channel);
Cell ReadCell(const std::vector<uint8_t>& module, size_t offset);
void WriteCell(std::vector<uint8_t>& module, size_t offset, const Cell& cell);
bool IsEmptyEffect(const Cell& cell);

// "order:row:channel", counting orders and rows from 0 and channels from 1.
std::string Position(int order, int row, int channel);
// "C20", "F7D": an effect as trackers write it.
std::string EffectText(int effect, int parameter);

// The highest pattern the order table names, plus one: the patterns the file holds.
int PatternsOfModule(const std::vector<uint8_t>& module);

struct RowVisit {
  int order = 0;
  int pattern = 0;
  int row = 0;
  int speed = 6;        // ticks per row before this row's effects
  int tempo = 125;      // before this row's effects
  int speed_after = 6;  // after them: what the row lasts
  int tempo_after = 125;
};

// Calls `visit` for each row the intro would play, in play order, until the song ends or comes
// back to a row it has played in the same speed and tempo. Returns the rows visited.
// `came_back`, when given, tells whether the walk ended by coming back (the song loops).
size_t WalkSong(const std::vector<uint8_t>& module,
                const std::function<void(const RowVisit&)>& visit, bool* came_back = nullptr);

// The song as the intro's player takes it, rows of F ticks of 1/50 s: its length up to its end
// or its first return to a row it played in the same state, whether it returns, and the ticks
// per row that most of its time is played at.
struct SongTime {
  double seconds = 0;
  bool loops = false;
  int usual_ticks = 6;
};
SongTime TimeOfSong(const std::vector<uint8_t>& module);

// Ticks of 1/50 s that a row of `speed` ticks at `tempo` lasts in a tracker, rounded, at least 1.
int TicksAtFiftyHertz(int speed, int tempo);

// "a, b, c and 4 more": the first `most` items of a list.
std::string ListSome(const std::vector<std::string>& items, size_t most = 8);

}  // namespace dat
