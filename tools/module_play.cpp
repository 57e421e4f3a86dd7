/*
 * Renders a module to a WAV file by running the show's own music program on a virtual PC. RunPlay
 * reads the input, lays it out if it is not yet a data file, works out the length, and writes the
 * image into a temporary folder that the machine sees as its DOS directory. Sound comes back
 * through a callback that appends to the WAV, and the run ends at a time limit. Only that ending
 * keeps the WAV; a signal or an early stop of the program abandons it. The command-line checks and
 * the text about the length are here too.
 */
#include "module_play.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <random>
#include <string_view>
#include <system_error>

#include "commands.h"
#include "data_file_image.h"
#include "datafile/data_file.h"
#include "frontend/stop_signals.h"
#include "media/wav_writer.h"
#include "modules/module_layout.h"
#include "modules/module_song.h"
#include "pc/machine.h"
#include "show/program.h"

namespace dat {
namespace {

constexpr uint8_t kEnterMake = 0x1C, kEnterBreak = 0x9C;

constexpr std::string_view kFolderPrefix = "karvonia-dat-play-";

// Folders that killed runs of play left in the temporary folder: ours (a folder, not a link,
// of this user), named after a process that no longer runs.
void RemoveStaleFolders(const std::filesystem::path& temp) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kFolderPrefix)) continue;
    const std::string rest = name.substr(kFolderPrefix.size());
    // strtol stops at the second dash: "1234-987" gives process 1234.
    const long pid = std::strtol(rest.c_str(), nullptr, 10);
    struct stat st {};
    // The order matters. Ids of 0 or less are dropped first, since kill would take them for
    // process groups. lstat looks at a link itself, not at its target. Signal 0 sends nothing and
    // only asks whether the process exists; errno is read straight after it, and any error but
    // ESRCH, such as a process of another user, leaves the folder alone.
    if (pid <= 0 || lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != getuid() || kill(pid_t(pid), 0) == 0 || errno != ESRCH)
      continue;
    std::error_code remove_ec;
    std::filesystem::remove_all(it->path(), remove_ec);
  }
}

// A folder of our own for the data file the machine mounts, removed once the card plays (the
// module is in memory then), or at the end.
struct TempFolder {
  std::filesystem::path path;
  // Does not throw when no folder can be made: path stays empty, and the caller has to test it.
  TempFolder() {
    std::error_code temp_ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(temp_ec);
    if (temp_ec) return;
    RemoveStaleFolders(temp);
    std::random_device rd;
    for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
      auto p = temp /
               (std::string(kFolderPrefix) + std::to_string(getpid()) + "-" + std::to_string(rd()));
      std::error_code ec;
      // create_directory returns false for a folder that already exists, so one made by somebody
      // else is not adopted; another random name is tried, up to 100 times.
      if (std::filesystem::create_directory(p, ec)) path = p;
    }
  }
  ~TempFolder() { Remove(); }
  // May be called again: path is cleared, so the destructor does nothing after an early removal.
  void Remove() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
    path.clear();
  }
};

}  // namespace

// The size test comes first, as the header reads need it. A large module file can pass the size
// and tag tests too; what tells it apart is that its header, patterns and samples together run
// past kModuleEnd, where the samples of a data file must end.
bool IsDataFileImage(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kDataFileBytes) return false;
  if (!IsAcceptedTag(bytes.data() + kTagOffset)) return false;
  size_t samples = 0;
  for (int i = 1; i <= kSampleCount; ++i)
    samples += 2 * size_t(ReadSampleRecord(bytes, i).length_words);
  const size_t patterns = size_t(PatternsOfModule(bytes));
  return kModuleHeaderBytes + kPatternBytes * patterns + samples <= kModuleEnd;
}

double SongSeconds(const std::vector<uint8_t>& module) { return TimeOfSong(module).seconds; }

std::string PlayLengthLine(const SongTime& song, double asked) {
  char line[256];
  const char* once = song.loops ? "once through, to where it starts again" : "once through";
  if (asked > 0) {
    std::snprintf(line, sizeof line, "%.1f s asked; the song takes %.1f s %s", asked, song.seconds,
                  once);
  } else if (song.seconds + 1.0 <= kLongestDefaultPlay) {
    std::snprintf(line, sizeof line, "%.1f s: the song %s (%.1f s) and a second after",
                  song.seconds + 1.0, once, song.seconds);
  } else {
    std::snprintf(line, sizeof line,
                  "%.1f s, the most without --seconds: the song takes %.1f s %s, most of it in "
                  "rows of %d ticks (%.2f s a row); --seconds plays up to %d s",
                  kLongestDefaultPlay, song.seconds, once, song.usual_ticks,
                  song.usual_ticks / 50.0, int(kLongestPlay));
  }
  return line;
}

std::string CheckSeconds(const std::string& text) {
  // Decimal digits with perhaps a fraction: no sign, exponent, hex, "nan" or "inf", which a
  // number parser would take.
  const size_t dot = text.find('.');
  // "12.5" splits into "12" and "5". ".5" passes, while "5.", "." and an empty text are refused.
  // Without a dot the whole text is the first part.
  const std::string whole = text.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  auto digits = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction) ||
      (dot != std::string::npos && fraction.empty()))
    return "'" + text + "' is not a number of seconds like 30 or 12.5";
  if (std::strtod(text.c_str(), nullptr) > kLongestPlay)
    return "'" + text + "' is more than the " + std::to_string(int(kLongestPlay)) +
           " seconds that play renders at most";
  return "";
}

void AddPlayOptions(CLI::App& command, PlayOptions& options) {
  command.add_option("file", options.path, "a module file, or a data file")
      ->type_name("FILE")
      ->required();
  command
      .add_option("--seconds", options.seconds,
                  "seconds of sound (default: the song once through, at most 600)")
      ->check(CheckSeconds, "SECONDS");
  // CheckSeconds is used above as a CLI11 validator: an empty string accepts the value, and any
  // other text becomes the parse error.
  command.add_option("--wav", options.wav_path, "the WAV file to write (8-bit mono, 22222 Hz)")
      ->type_name("FILE")
      ->required();
  command.add_flag("--adapt", options.adapt, "a module file: adapted first, as build --adapt");
}

int RunPlay(const PlayOptions& options, std::ostream& out, std::ostream& err) {
  const std::string& name = options.path;
  auto fail = [&](const std::string& message) {
    err << "karvonia-dat: error: " << message << "\n";
    return 1;
  };
  // Tested again here for options that were filled in without going through the command line.
  if (options.seconds < 0 || options.seconds > kLongestPlay)
    return fail("--seconds " + std::to_string(options.seconds) + " is outside 0 to " +
                std::to_string(int(kLongestPlay)));
  std::vector<uint8_t> bytes;
  std::string read_error;
  if (!ReadWholeFile(name, bytes, &read_error)) return fail(read_error);

  std::vector<uint8_t> data_file;
  // Asked before any layout, because a data file also carries an accepted module tag and would
  // otherwise be laid out as a module file.
  if (IsDataFileImage(bytes)) {
    if (options.adapt)
      return fail(name +
                  ": a data file, whose module is played as it stands; --adapt takes a "
                  "module file");
    data_file = std::move(bytes);
    out << name << ": a data file; its module as the intro plays it\n";
  } else {
    LayoutOptions layout;
    layout.adapt = options.adapt;
    LaidOutModule laid = LayOutModule(bytes, layout);
    for (const std::string& c : laid.changes) out << name << ": " << c << "\n";
    for (const std::string& w : laid.warnings)
      err << "karvonia-dat: warning: " << name << ": " << w << "\n";
    if (!laid.errors.empty()) {
      for (const std::string& e : laid.errors)
        err << "karvonia-dat: error: " << name << ": " << e << "\n";
      return 1;
    }
    data_file = std::move(laid.bytes);  // the module part is all the music load reads
  }

  double seconds = options.seconds;
  const SongTime song = TimeOfSong(data_file);
  // Zero stands for no --seconds: the song and one second more, at most 600 s.
  if (seconds == 0) seconds = std::min(song.seconds + 1.0, kLongestDefaultPlay);
  out << PlayLengthLine(song, options.seconds) << "\n";

  TempFolder folder;
  if (folder.path.empty()) return fail("cannot make a temporary folder for the data file");
  if (!WriteWholeFile((folder.path / kDataFileName).string(), data_file))
    return fail("cannot write the data file into " + folder.path.string());
  // A copy, because folder.path is cleared when the folder is removed during the run.
  const std::filesystem::path dos_directory = folder.path;

  const std::filesystem::path target(options.wav_path);
  std::error_code ec;
  // Found out before the run, so a hopeless target does not cost a whole rendering.
  if (std::filesystem::is_directory(target, ec))
    return fail("cannot write " + options.wav_path + ": it is a folder");
  // Written under a temporary name and put in place only when complete.
  host::WavWriter wav;
  std::string error;
  if (!wav.Open(target, 22222, &error)) return fail(error);

  pc::MachineConfig config;
  config.clock = pc::ClockKind::kVirtual;
  config.dos_directory = dos_directory;
  pc::Machine machine(config);
  uint64_t wanted = 0, written = 0;
  bool write_failed = false;
  machine.SetAudioCallback([&](const uint8_t* data, size_t count, uint32_t rate, pc::Nanos) {
    // The first block of sound settles the number of samples, as the card's rate is known only
    // now: 30 s at 22222 Hz are 666660 samples.
    if (wanted == 0) {
      wanted = uint64_t(std::llround(seconds * rate));
      // The card plays: the module is loaded, and nothing reads the data file again. Its
      // folder goes at once, so a kill later in the run leaves nothing behind.
      folder.Remove();
    }
    // Cuts the last block so that the file does not exceed the wanted length; blocks after that
    // are dropped, as are those after a failed write, while the machine runs on to its time limit.
    const size_t take = size_t(std::min<uint64_t>(count, wanted - written));
    if (take == 0 || write_failed) return;
    if (!wav.Append(data, take, rate, &error)) write_failed = true;
    written += take;
  });
  std::vector<std::vector<std::string>> screens;
  machine.SetTextScreenCallback(
      [&](const std::vector<std::string>& rows) { screens.push_back(rows); });
  // A message of the loader waits for a key: one is there.
  machine.ScheduleKey(pc::kMillisecond, kEnterMake);
  machine.ScheduleKey(2 * pc::kMillisecond, kEnterBreak);
  constexpr int kEndedByTime = 0;
  // The limit is in virtual time, which also passes while the program loads, hence the extra tenth
  // of a second: 30 s of sound stop at 30.1 s.
  machine.SetMaxTime(pc::Nanos(std::llround((seconds + 0.1) * 1e9)), kEndedByTime);
  frontend::StopOnSignals signals;
  signals.Attach(&machine);
  const int code = machine.Run(MusicMain);
  // Detached as soon as the run ends, so that a late signal no longer reaches the machine.
  signals.Attach(nullptr);
  const pc::StopReason why = machine.StopRequested();

  auto discard = [&] { wav.Abandon(); };
  if (why == pc::StopReason::kHostQuit) {
    discard();
    err << "karvonia-dat: stopped; " << options.wav_path << " not written\n";
    return code;
  }
  // Reaching the time limit is the only good ending; any other means that the program stopped by
  // itself.
  if (why != pc::StopReason::kMaxTime) {
    discard();
    // The program's message: the first screen with more than the music load's "OK...".
    std::string said;
    for (const auto& rows : screens) {
      for (const std::string& row : rows)
        if (row != "OK...") said += (said.empty() ? "" : " / ") + row;
      if (!said.empty()) break;
    }
    return fail(name + ": the intro stopped before the music played" +
                (said.empty() ? std::string() : ": \"" + said + "\""));
  }
  // After a failed write Close is not called, so error still holds the message from Append.
  if (write_failed || !wav.Close(&error)) {
    discard();
    return fail(error);
  }
  char line[160];
  // The seconds come from the samples written, not from those asked for.
  std::snprintf(line, sizeof line, " (%.1f s, %llu bytes at %u Hz)", double(written) / wav.RateHz(),
                (unsigned long long)written, wav.RateHz());
  out << "wrote " << options.wav_path << line << "\n";
  return 0;
}

}  // namespace dat
