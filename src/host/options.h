// The command line: every option of the karvonia binary, parsed with CLI11, and the parsers of
// the values it takes (durations, memory sizes, the card, the time of day, key scripts).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/key_script.h"
#include "pc/machine.h"
#include "pc/time.h"
#include "platform/platform.h"

namespace host {

struct Options {
  bool headless = false;
  bool verbose = false;
  std::vector<frontend::ScriptedKey> keys;
  std::string keys_text;
  std::optional<pc::Nanos> max_time;  // unset: 30 minutes headless, none in a window
  std::optional<pc::SoundBlasterConfig> sound_blaster = pc::SoundBlasterConfig{};
  uint32_t memory_bytes = 560 * 1024;
  std::optional<platform::TimeOfDay> start_time;  // unset: the host's (window) or 12:00:00
  std::optional<std::filesystem::path> dir;
  std::optional<std::filesystem::path> texts;
  std::optional<std::filesystem::path> wav;
  std::optional<std::filesystem::path> wav_line;
  std::optional<std::filesystem::path> frames;
  bool overwrite = false;
  std::optional<std::filesystem::path> video;
  int video_scale = 2;  // the video is 320 * video_scale by 200 * video_scale
  std::optional<std::filesystem::path> contact_sheet;
  pc::Nanos sheet_every = 2 * pc::kSecond;
  std::optional<std::filesystem::path> trace;
  uint64_t vga_bus_bytes_per_second = 4'000'000;
  int scale = 3;
  bool fullscreen = false;
  bool strict = false;
};

inline constexpr pc::Nanos kDefaultHeadlessMaxTime = 30 * 60 * pc::kSecond;

// What parsing the command line gives: options to run with, or an exit code (0 after --help
// or --version, 2 for a bad command line) with the text to print.
struct ParseResult {
  std::optional<Options> options;
  int exit_code = 0;
  std::string out;    // for standard output (--help, --version)
  std::string error;  // one line for standard error
};

ParseResult ParseCommandLine(int argc, const char* const* argv);

// Value parsers; each returns nullopt (and says why in *why) for a value it refuses.
// Times ("250ms", "90s", "1m30s") and the key script are frontend/key_script.h's.
// "79999" bytes, "560K" (1024 bytes a K); at most 640K.
std::optional<uint32_t> ParseMemorySize(std::string_view text, std::string* why = nullptr);
// "220,7": hex port (200..2F0, a multiple of 10h), decimal IRQ (2..7, 9..15); "none": no card
// (*card left empty). False for anything else.
bool ParseSoundBlaster(std::string_view text, std::optional<pc::SoundBlasterConfig>* card,
                       std::string* why = nullptr);

// Why a show answered "s" runs silent when the answers (port 200h + 16 * digit, IRQ 1 to 9) do
// not name the card the machine has (`--sb`): the program finds no card, or waits on a line the
// card does not raise. Nothing when they match (IRQ 2 names a card on 2 or 9, the same line of
// an AT), or for IRQ 1, of which the host tells on its own.
std::optional<std::string> SoundAnswersMismatch(int port_digit, int irq,
                                                const std::optional<pc::SoundBlasterConfig>& card);
// "HH:MM:SS", 24-hour.
std::optional<platform::TimeOfDay> ParseTimeOfDay(std::string_view text,
                                                  std::string* why = nullptr);

// "1h02m03.250s"-style text for a machine time, as progress lines and the contact sheet show it.
std::string FormatMachineTime(pc::Nanos t);

}  // namespace host
