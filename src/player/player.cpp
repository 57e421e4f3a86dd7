#include "player/player.h"

#include "datafile/module_loader.h"
#include "fx/scroller.h"
#include "sound/mixer.h"

PlayerState Player;

namespace {

constexpr uint32_t kPeriodClock = 3546895;  // rate in Hz = kPeriodClock / period
constexpr uint16_t kRowsPerPattern = 64;
constexpr uint16_t kOrderEntries = 128;
constexpr uint32_t kSongLengthOffset = 950;
constexpr int16_t kTopLevel = 24;
constexpr uint32_t kBiosTimerClocks = 65536;

// 8253 channel 0.
constexpr uint16_t kPitCommandPort = 0x43;
constexpr uint16_t kPitChannel0Port = 0x40;
constexpr uint8_t kPitChannel0Mode2 = 0x34;  // channel 0, low then high byte, rate generator

// Effects honoured by PlayRow.
constexpr uint8_t kPositionJump = 0x0B;
constexpr uint8_t kSetVolume = 0x0C;
constexpr uint8_t kPatternBreak = 0x0D;
constexpr uint8_t kSetSpeed = 0x0F;

// Channel 0 counts `divisor` input clocks a period from now on (0 stands for 65536).
void LoadTimerDivisor(uint16_t divisor) {
  platform::OutPort(kPitCommandPort, kPitChannel0Mode2);
  platform::OutPort(kPitChannel0Port, static_cast<uint8_t>(divisor & 0xFF));
  platform::OutPort(kPitChannel0Port, static_cast<uint8_t>(divisor >> 8));
}

// The number of order positions that play: the header's song length, at most the table's size.
uint16_t SongLength() {
  const uint16_t length = ModuleHeader[kSongLengthOffset];
  return length < kOrderEntries ? length : kOrderEntries;
}

// 3546895 div period; periods 1 to 54 give more than 16 bits and play at the top rate.
uint16_t FrequencyFromPeriod(uint16_t period) {
  const uint32_t rate = kPeriodClock / period;
  return rate > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(rate);
}

}  // namespace

int16_t NoteLevel(uint16_t frequency, uint16_t period) {
  const uint16_t level = static_cast<uint16_t>(frequency / 5000 + period / 15);
  return level > kTopLevel ? kTopLevel : static_cast<int16_t>(level);
}

void StartPlayer() {
  Speed = 6;
  Row = 0;
  OrderPos = 0;
  HookPlayerClock(PlayerClockTick, PlayerTickHz);
}

void HookPlayerClock(platform::InterruptHandler handler, uint16_t rate) {
  ClockAccumulator = 0;
  ClockDivisor = TimerInputHz / rate;
  OldTimerVector = platform::GetInterruptVector(8);
  platform::SetInterruptVector(8, platform::CodeAddress(handler));
  LoadTimerDivisor(static_cast<uint16_t>(ClockDivisor));
  PlayerClockHooked = true;
}

void PlayerClockTick() {
  ++TickInRow;
  if (TickInRow == Speed) {
    TickInRow = 0;
    PlayRow();
  }
  ClockAccumulator += ClockDivisor;
  if (ClockAccumulator >= kBiosTimerClocks) {
    ClockAccumulator -= kBiosTimerClocks;
    platform::CallInterruptHandler(OldTimerVector);  // the BIOS handler sends the EOI
  } else {
    platform::OutPort(platform::kPicCommandPort, platform::kEndOfInterrupt);
  }
}

// A cell of a pattern row, 4 bytes b0 b1 b2 b3:
//   sample number  (b0 & F0h) | (b2 >> 4)
//   period         (b0 & 0Fh) << 8 | b1
//   effect         b2 & 0Fh
//   parameter      b3
void PlayRow() {
  // Row 64 (or beyond, after a break past the pattern's end) goes on at row 0 of the next
  // position.
  if (Row >= kRowsPerPattern) {
    Row = 0;
    ++OrderPos;
  }
  if (OrderPos >= SongLength()) return;  // the song has ended
  const uint8_t* pattern = PatternBlocks[OrderTable[OrderPos]];
  if (pattern == nullptr) return;  // a pattern that was never loaded ends the song here
  const uint8_t* row = pattern + 16 * Row;

  for (uint16_t c = 1; c <= 4; ++c) {
    const uint8_t* cell = row + 4 * (c - 1);
    const uint16_t sample = static_cast<uint16_t>((cell[0] & 0xF0) | (cell[2] >> 4));
    const uint16_t period = static_cast<uint16_t>((cell[0] & 0x0F) << 8 | cell[1]);
    const uint8_t effect = cell[2] & 0x0F;
    const uint8_t parameter = cell[3];

    uint16_t frequency = 0;
    if (period != 0) {
      frequency = FrequencyFromPeriod(period);
      ChannelFrequency[c] = frequency;
    }
    if (sample != 0) {
      // Without a period the note takes the channel's last rate.
      StartVoice(c, sample, 64, ChannelFrequency[c]);
    } else if (period != 0) {
      SetVoicePitch(c, frequency);
    }

    ChannelLevel[c] = NextChannelLevel(ChannelLevel[c], NoteLevel(frequency, period));

    switch (effect) {
      case kSetVolume:
        SetVoiceVolume(c, parameter);
        break;
      case kSetSpeed:
        if (parameter != 0) Speed = parameter;
        break;
      case kPositionJump:
        Row = kRowsPerPattern - 1;
        OrderPos = static_cast<uint16_t>(parameter - 1);
        break;
      case kPatternBreak:
        ++OrderPos;
        Row = static_cast<uint16_t>(10 * (parameter >> 4) + (parameter & 0x0F) - 1);
        break;
      default:
        break;
    }
  }
  ++Row;
}

void RestorePlayerClock() {
  LoadTimerDivisor(0);  // the BIOS rate, 18.2 a second
  platform::SetInterruptVector(8, OldTimerVector);
}

void PlayerExitHook() {
  if (PlayerClockHooked) RestorePlayerClock();
  platform::SetCurrentExitProcedure(PlayerSavedExitProc);
}
