// Plays a data file on a fresh virtual PC with sound on, the way the fuzz target and the
// robustness tests both do: the sound prompt answered "s 2 7", the buffers, the picture block,
// the music load, the player started at once (no title), a few seconds of music with the
// mixer refilling the card, a few frames of the main loop with the scroller and its bars, then
// the ordinary end through EndShow. The machine's state is read before and after, so a caller
// can check that every ending gives the hardware back.
//
// No test framework here: the fuzz target links this without GoogleTest.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/random.h"
#include "datafile/module_loader.h"
#include "datafile/picture_block.h"
#include "fx/flames.h"
#include "fx/pages.h"
#include "fx/palette_fx.h"
#include "fx/scroller.h"
#include "pc/machine.h"
#include "pc/sb_dsp.h"
#include "platform/platform.h"
#include "show/invitation_text.h"
#include "show/lifecycle.h"
#include "show/music_startup.h"
#include "show/program.h"
#include "show/scene_script.h"
#include "sound/sound_card.h"

namespace robust {

inline constexpr pc::Nanos kMs = pc::kMillisecond;
inline constexpr int kHung = 124;  // exit code of a run the guard had to stop

// Scan codes (set 1).
inline constexpr uint8_t kKeyS = 0x1F;
inline constexpr uint8_t kKey2 = 0x03;
inline constexpr uint8_t kKey7 = 0x08;
inline constexpr uint8_t kKeySpace = 0x39;
inline constexpr uint8_t kKeyEsc = 0x01;
inline constexpr uint8_t kKeyN = 0x31;

// What the program must give back: the vectors it hooks, the timer, the interrupt mask, and the
// card halted with its speaker off.
struct HardwareState {
  platform::FarPtr timer_vector, keyboard_vector, tick_vector, card_vector;
  uint8_t pic_mask = 0;
  uint32_t pit_divisor = 0;
  bool dsp_playing = false;
  bool speaker_on = false;
  bool operator==(const HardwareState&) const = default;
};

inline HardwareState ReadHardwareState(pc::Machine& machine, int card_irq) {
  HardwareState s;
  s.timer_vector = machine.InterruptVector(0x08);
  s.keyboard_vector = machine.InterruptVector(0x09);
  s.tick_vector = machine.InterruptVector(0x1C);
  s.card_vector = machine.InterruptVector(static_cast<uint8_t>(card_irq + 8));
  s.pic_mask = machine.PicMask();
  s.pit_divisor = machine.PitDivisor();
  if (pc::SbDsp* dsp = machine.GetDsp()) {
    s.dsp_playing = dsp->Playing();
    s.speaker_on = dsp->SpeakerOn();
  }
  return s;
}

inline std::string Describe(const HardwareState& s) {
  auto far = [](platform::FarPtr p) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", p.segment, p.offset);
    return std::string(text);
  };
  return "int8=" + far(s.timer_vector) + " int9=" + far(s.keyboard_vector) +
         " int1C=" + far(s.tick_vector) + " card=" + far(s.card_vector) +
         " mask=" + std::to_string(s.pic_mask) + " pit=" + std::to_string(s.pit_divisor) +
         " playing=" + std::to_string(s.dsp_playing) + " speaker=" + std::to_string(s.speaker_on);
}

struct PlaySetup {
  pc::Nanos music_time = 2500 * kMs;  // music with the mixer only, after the player starts
  int frames = 6;                     // then frames of the main loop
  uint32_t heap_bytes = 560 * 1024;
  pc::Nanos guard = 60 * pc::kSecond;  // a run still going then has hung
  bool sound = true;                   // answer "s 2 7"; else "n"
  bool record_audio = false;
};

struct PlayResult {
  int exit_code = -1;
  HardwareState before, after;
  std::vector<std::string> text;  // every text row handed over, in order
  uint64_t bytes_played = 0;
  uint64_t card_irqs = 0;
  bool player_started = false;
  std::vector<uint8_t> audio;  // the card's bytes as played, when asked for

  bool HasText(std::string_view wanted) const {
    for (const auto& row : text) {
      if (row.find(wanted) != std::string::npos) return true;
    }
    return false;
  }
  // The hardware is back as it was (the hooks are released by EndShow, which a failed
  // allocation does not reach, but every allocation comes before the hooks).
  bool Restored() const { return after == before; }
};

namespace detail {

// The scene script's set-up without the title, then music and frames, then the ordinary end.
inline void PlayProgram(const PlaySetup& setup, bool& player_started) {
  ResetProgramState();
  player_started = false;
  SoundStartup();
  PrepareShow();
  StartMusic();
  player_started = SoundOn;
  const pc::Nanos until = pc::Machine::Current().Now() + setup.music_time;
  while (pc::Machine::Current().Now() < until) platform::Halt();
  for (int i = 0; i < setup.frames; ++i) {
    FlameRise();
    ClearBarArea();
    if (!SoundOn) RandomLevels();
    DrawScroller();
    if (!FadeDone) FadeInUpper();
    ShowPage();
  }
  EndShow();
}

}  // namespace detail

// Runs the program on `bytes` as karvonia.dat, in `folder` (a scratch folder the caller owns:
// the file is rewritten there).
inline PlayResult PlayDataFile(const std::filesystem::path& folder, const uint8_t* bytes,
                               size_t size, const PlaySetup& setup = {}) {
  {
    std::ofstream out(folder / "karvonia.dat", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  }
  pc::MachineConfig config;
  config.clock = pc::ClockKind::kVirtual;
  config.dos_directory = folder;
  config.heap_bytes = setup.heap_bytes;
  pc::Machine machine(config);
  // The prompt's answers, then a key now and then for a warning or a data error to take.
  const std::vector<uint8_t> answers =
      setup.sound ? std::vector<uint8_t>{kKeyS, kKey2, kKey7} : std::vector<uint8_t>{kKeyN};
  pc::Nanos at = 10 * kMs;
  for (uint8_t key : answers) {
    machine.ScheduleKey(at, key);
    machine.ScheduleKey(at + 50 * kMs, static_cast<uint8_t>(key | 0x80));
    at += 100 * kMs;
  }
  for (int i = 0; i < 8; ++i) {
    at += 400 * kMs;
    machine.ScheduleKey(at, kKeySpace);
    machine.ScheduleKey(at + 50 * kMs, kKeySpace | 0x80);
  }
  PlayResult result;
  machine.SetTextScreenCallback([&result](const std::vector<std::string>& rows) {
    result.text.insert(result.text.end(), rows.begin(), rows.end());
  });
  if (setup.record_audio) {
    machine.SetAudioCallback([&result](const uint8_t* data, size_t count, uint32_t, pc::Nanos) {
      result.audio.insert(result.audio.end(), data, data + count);
    });
  }
  machine.SetMaxTime(setup.guard, kHung);
  result.before = ReadHardwareState(machine, 7);
  result.exit_code =
      machine.Run([&setup, &result] { detail::PlayProgram(setup, result.player_started); });
  result.after = ReadHardwareState(machine, 7);
  if (pc::SbDsp* dsp = machine.GetDsp()) {
    result.bytes_played = dsp->BytesPlayed();
    result.card_irqs = dsp->IrqsRaised();
  }
  return result;
}

inline PlayResult PlayDataFile(const std::filesystem::path& folder,
                               const std::vector<uint8_t>& bytes, const PlaySetup& setup = {}) {
  return PlayDataFile(folder, bytes.data(), bytes.size(), setup);
}

}  // namespace robust
