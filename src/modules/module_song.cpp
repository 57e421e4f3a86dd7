/*
 * Packs and unpacks four-byte cells of a module held in memory, steps through its song row by row
 * and measures playing time from that walk. WalkSong hands the rows it visits to a callback;
 * TimeOfSong builds on it and reads the cells again to count ticks by its own rule. The cell
 * functions do not check offsets, so their caller must know the patterns are present. WalkSong
 * checks for them itself, but needs the header to be there.
 */
#include "modules/module_song.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

namespace dat {

size_t CellOffset(int pattern, int row, int channel) {
  return kModuleHeaderBytes + kPatternBytes * size_t(pattern) + 16 * size_t(row) +
         4 * size_t(channel);
}

// The sample number is split: its high nibble sits above the period in byte 0, its low one above
// the effect in byte 2. Bytes 11 AC 2C 20 give sample 18, period 428, effect C, parameter 20h.
Cell ReadCell(const std::vector<uint8_t>& module, size_t offset) {
  const uint8_t* b = module.data() + offset;
  return {(b[0] & 0xF0) | (b[2] >> 4), (b[0] & 0x0F) << 8 | b[1], b[2] & 0x0F, b[3]};
}

void WriteCell(std::vector<uint8_t>& module, size_t offset, const Cell& cell) {
  uint8_t* b = module.data() + offset;
  b[0] = uint8_t((cell.sample & 0xF0) | ((cell.period >> 8) & 0x0F));
  b[1] = uint8_t(cell.period & 0xFF);
  b[2] = uint8_t(((cell.sample & 0x0F) << 4) | (cell.effect & 0x0F));
  b[3] = uint8_t(cell.parameter);
}

bool IsEmptyEffect(const Cell& cell) { return cell.effect == 0 && cell.parameter == 0; }

std::string Position(int order, int row, int channel) {
  return std::to_string(order) + ":" + std::to_string(row) + ":" + std::to_string(channel);
}

std::string EffectText(int effect, int parameter) {
  char text[8];
  std::snprintf(text, sizeof text, "%X%02X", effect & 0x0F, parameter & 0xFF);
  return text;
}

int PatternsOfModule(const std::vector<uint8_t>& module) {
  int highest = 0;
  // Entries past the song's length count too: the samples start after their patterns as well.
  for (size_t i = 0; i < 128; ++i) highest = std::max<int>(highest, module[kOrderOffset + i]);
  return highest + 1;
}

size_t WalkSong(const std::vector<uint8_t>& module,
                const std::function<void(const RowVisit&)>& visit, bool* came_back) {
  if (came_back != nullptr) *came_back = false;
  constexpr size_t kMostVisits = size_t(1) << 20;  // a bound for songs that never settle
  const int patterns = PatternsOfModule(module);
  if (module.size() < kModuleHeaderBytes + kPatternBytes * size_t(patterns)) return 0;
  const int song_length = std::min<int>(module[kSongLengthOffset], 128);
  // The player's own counters wrap as 16-bit words do.
  uint16_t order = 0, row = 0;
  int speed = 6, tempo = kTrackerTempo;
  std::set<std::tuple<int, int, int, int>> seen;
  size_t visits = 0;
  while (visits < kMostVisits) {
    if (row >= 64) {
      row = 0;
      ++order;
    }
    if (order >= song_length) break;
    // Speed and tempo are part of the key because a row met again at another speed is not yet a
    // repeat.
    if (!seen.insert({order, row, speed, tempo}).second) {
      if (came_back != nullptr) *came_back = true;
      break;
    }
    RowVisit v;
    v.order = order;
    v.pattern = module[kOrderOffset + order];
    v.row = row;
    v.speed = speed;
    v.tempo = tempo;
    for (int c = 0; c < kChannels; ++c) {
      const Cell cell = ReadCell(module, CellOffset(v.pattern, v.row, c));
      switch (cell.effect) {
        case 0xF:
          if (cell.parameter >= 32) {
            tempo = cell.parameter;
          } else if (cell.parameter != 0) {
            speed = cell.parameter;
          }
          break;
        case 0xB:
          // The step after the visit takes row 63 to 64, which then becomes row 0 of the next
          // order, hence the minus one. B00 wraps order to FFFFh and comes out at 0.
          row = 63;
          order = uint16_t(cell.parameter - 1);
          break;
        case 0xD:
          // D00 wraps row to FFFFh and the step after the visit brings it to 0. After a B in an
          // earlier channel this lands on B's order, at D's row.
          ++order;
          row = uint16_t(10 * (cell.parameter >> 4) + (cell.parameter & 0x0F) - 1);
          break;
        default:
          break;
      }
    }
    v.speed_after = speed;
    v.tempo_after = tempo;
    visit(v);
    ++visits;
    ++row;
  }
  return visits;
}

SongTime TimeOfSong(const std::vector<uint8_t>& module) {
  SongTime time;
  long long ticks = 6;  // the first row comes on the sixth tick
  int speed = 6;
  std::map<int, long long> at_speed;  // ticks played at each speed
  WalkSong(
      module,
      [&](const RowVisit& v) {
        for (int c = 0; c < kChannels; ++c) {
          const Cell cell = ReadCell(module, CellOffset(v.pattern, v.row, c));
          // F7D counts as 125 ticks a row here, where WalkSong takes parameters from 32 up as
          // tempo.
          if (cell.effect == 0xF && cell.parameter != 0) speed = cell.parameter;
        }
        ticks += speed;
        at_speed[speed] += speed;
      },
      &time.loops);
  time.seconds = double(ticks) / 50;
  long long most = 0;
  for (const auto& [s, t] : at_speed) {
    if (t > most) {
      most = t;
      time.usual_ticks = s;
    }
  }
  return time;
}

// Speed 6 at tempo 150 gives 5 ticks; speed 1 at tempo 250 gives 0.5, rounded to 1. `tempo` must
// not be 0.
int TicksAtFiftyHertz(int speed, int tempo) {
  const long ticks = std::lround(double(speed) * kTrackerTempo / double(tempo));
  return int(std::clamp<long>(ticks, 1, 255));
}

std::string ListSome(const std::vector<std::string>& items, size_t most) {
  std::string out;
  const size_t shown = std::min(items.size(), most);
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  if (items.size() > shown) out += " and " + std::to_string(items.size() - shown) + " more";
  return out;
}

}  // namespace dat
