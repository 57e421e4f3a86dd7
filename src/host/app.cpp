#include "host/app.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "format/data_file_format.h"
#include "frontend/key_script.h"
#include "frontend/line_audio.h"
#include "frontend/stop_signals.h"
#include "host/audio_output.h"
#include "host/data_file_check.h"
#include "host/outputs.h"
#include "host/quiet_libraries.h"
#include "host/sdl_library.h"
#include "host/window.h"
#include "media/terminal_text.h"
#include "media/texts_option.h"
#include "pc/machine.h"
#include "show/program.h"

namespace host {

namespace {

constexpr const char* kDataFileName = data_format::kFileName;
// How often the host looks at signals and output failures, in machine time.
constexpr pc::Nanos kWatchPeriod = 20 * pc::kMillisecond;
// How long a recording keeps the closing text screen after the program has ended.
constexpr pc::Nanos kClosingScreenLinger = 2 * pc::kSecond;
// How often the window's events are taken, in machine time: like the watch above, it runs
// within a frame's work, so it costs the host no wake-up of its own.
constexpr pc::Nanos kPumpPeriod = 20 * pc::kMillisecond;
constexpr pc::Nanos kProgressPeriod = 100 * pc::kMillisecond;

std::optional<std::filesystem::path> BinaryFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

// The installed data folder, found from the binary's own folder (../share/karvonia for the
// usual layout) so that a relocated prefix works.
std::filesystem::path InstalledDataFolder(const std::optional<std::filesystem::path>& binary) {
  if (!binary) return {};
  return (*binary / KARVONIA_DATA_FROM_BIN).lexically_normal();
}

// Headless, the key script is the only keyboard. Once its last key has gone in and the
// keyboard has nothing left to send, a program waiting in the BIOS for a key (the buffer empty)
// can never go on.
bool WaitsForAKeyThatWillNotCome(const pc::Machine& machine, pc::Nanos last_scripted_key) {
  return machine.WaitingForKey() && machine.Now() > last_scripted_key && machine.KeyboardIdle();
}

platform::TimeOfDay HostTimeOfDay() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return {static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
          static_cast<uint8_t>(local.tm_sec), static_cast<uint8_t>(ms / 10)};
}

// The progress line on standard error, shown only on a terminal.
class Progress {
 public:
  Progress(bool enabled, pc::Nanos max_time) : enabled_(enabled), max_time_(max_time) {}
  void Show(pc::Nanos machine_time, uint64_t frames) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    shown_ = true;
    std::fprintf(stderr,
                 "\rkarvonia: %s of machine time (--max-time %s), %llu frames written\033[K",
                 FormatMachineTime(machine_time).c_str(), FormatMachineTime(max_time_).c_str(),
                 static_cast<unsigned long long>(frames));
    std::fflush(stderr);
  }
  void Clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  bool enabled_;
  pc::Nanos max_time_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

std::vector<std::filesystem::path> DataFolderCandidates(
    const std::optional<std::filesystem::path>& dir, const std::filesystem::path& current,
    const std::optional<std::filesystem::path>& binary_folder,
    const std::filesystem::path& data_folder) {
  if (dir) return {*dir};
  std::vector<std::filesystem::path> folders = {current};
  if (binary_folder) folders.push_back(*binary_folder);
  folders.push_back(data_folder);
  return folders;
}

std::filesystem::path ChooseDosDirectory(const std::optional<std::filesystem::path>& dir,
                                         const std::filesystem::path& current,
                                         const std::optional<std::filesystem::path>& binary_folder,
                                         const std::filesystem::path& data_folder) {
  if (dir) return *dir;
  std::error_code ec;
  for (const auto& folder : DataFolderCandidates(dir, current, binary_folder, data_folder))
    if (std::filesystem::is_regular_file(folder / kDataFileName, ec)) return folder;
  return current;
}

std::string ViolationLine(pc::Nanos t, std::string_view what) {
  char at[48];
  std::snprintf(at, sizeof at, " at %lld.%06lld s", static_cast<long long>(t / pc::kSecond),
                static_cast<long long>(t % pc::kSecond / pc::kMicrosecond));
  return std::string(what) + at;
}

int ExitCodeOfRun(int program_code, bool strict, uint64_t violations) {
  return strict && violations > 0 && program_code == 0 ? kExitStrict : program_code;
}

namespace {

// The machine's set-up from the options: the clock, the card, memory, time of day and seed,
// and the folder mounted as the DOS directory (with a warning when karvonia.dat looks wrong).
pc::MachineConfig MachineConfigFor(const Options& options) {
  std::error_code ec;
  const std::filesystem::path current = std::filesystem::current_path(ec);
  pc::MachineConfig config;
  config.clock = options.headless ? pc::ClockKind::kVirtual : pc::ClockKind::kRealTime;
  config.costs.vga_bus_bytes_per_second = options.vga_bus_bytes_per_second;
  config.heap_bytes = options.memory_bytes;
  config.sound_blaster = options.sound_blaster;
  config.start_time = options.start_time ? *options.start_time
                      : options.headless ? platform::TimeOfDay{12, 0, 0, 0}
                                         : HostTimeOfDay();
  // The run's seed follows the time of day at the start, as the program's own random numbers do:
  // the same in every headless run with the same --time, different from run to run in a window.
  const pc::TimeOfDay& start = config.start_time;
  config.seed = ((start.hour * 60u + start.minute) * 60u + start.second) * 100u + start.hundredths;
  config.strict = options.strict;
  const std::filesystem::path here = ec ? std::filesystem::path(".") : current;
  const auto binary_folder = BinaryFolder();
  const auto data_folder = InstalledDataFolder(binary_folder);
  config.dos_directory = ChooseDosDirectory(options.dir, here, binary_folder, data_folder);
  const auto looked_in = DataFolderCandidates(options.dir, here, binary_folder, data_folder);
  if (auto warning = CheckDataFile(config.dos_directory, looked_in))
    std::fprintf(stderr, "karvonia: %s\n", warning->c_str());
  return config;
}

// --texts, read before anything opens: a file that fails its checks is a bad command line.
// Returns the exit code that ends the run there, if any.
std::optional<int> LoadTextsOption(const Options& options, const pc::MachineConfig& config,
                                   const frontend::StopOnSignals& signals, LoadedTexts& texts) {
  if (!options.texts) return std::nullopt;
  texts = LoadTextsFile(*options.texts, config.dos_directory / kDataFileName);
  // A signal while a pipe was being read ends the run as a signal does.
  if (signals.Signal() != 0) return 128 + signals.Signal();
  for (const std::string& w : texts.warnings)
    std::fprintf(stderr, "karvonia: warning: %s\n", w.c_str());
  for (const std::string& e : texts.errors)
    std::fprintf(stderr, "karvonia: --texts: %s\n", e.c_str());
  if (!texts.texts) return kExitUsage;
  return std::nullopt;
}

// One run of the machine with everything attached to it: the window and its speaker, the
// outputs, the terminal's text, the watches that end it.
class Run {
 public:
  Run(const Options& options, frontend::StopOnSignals& signals)
      : options_(options), signals_(signals) {}

  // The window first: without a display nothing else is started. Returns the exit code that
  // ends the run there, if any.
  std::optional<int> OpenWindow() {
    if (options_.headless) return std::nullopt;
    if (!options_.verbose) QuietLibraryMessages();
    window_ = std::make_unique<Window>();
    std::string error;
    if (!window_->Open(options_, &error)) {
      std::fprintf(stderr, "karvonia: %s\n", error.c_str());
      return kExitHostFailure;
    }
    audio_ = std::make_unique<AudioOutput>();
    if (!audio_->Open(&error)) {
      std::fprintf(stderr, "karvonia: %s; running without sound\n", error.c_str());
      audio_.reset();
    }
    return std::nullopt;
  }

  std::optional<int> OpenOutputs() {
    if (!outputs_.Open(options_)) {
      std::fprintf(stderr, "karvonia: %s\n", outputs_.Error().c_str());
      return kExitHostFailure;
    }
    outputs_.SetStopFlag(signals_.Flag());
    return std::nullopt;
  }

  int Play(const pc::MachineConfig& config, const ShowTexts* texts) {
    pc::Machine machine(config);
    struct Attached {
      explicit Attached(frontend::StopOnSignals& s, pc::Machine* m) : signals(s) { s.Attach(m); }
      ~Attached() { signals.Attach(nullptr); }
      frontend::StopOnSignals& signals;
    } attached(signals_, &machine);
    Progress progress(options_.headless && outputs_.WritesAnything() && isatty(STDERR_FILENO),
                      max_time_);
    AttachSinks(machine, progress);
    frontend::ScheduleKeys(machine, options_.keys);
    AddWatches(machine, progress);

    const ScopedTexts texts_in_use(texts);
    const int code = machine.Run(ProgramMain);
    // A recording of a show that ended by itself keeps its closing screen for a moment, as the
    // screen stayed at the DOS prompt.
    if (options_.headless && outputs_.WantsFrames() &&
        machine.StopRequested() == pc::StopReason::kNone) {
      machine.Linger(kClosingScreenLinger);
    }
    progress.Clear();
    if (window_) window_->Present();
    const bool outputs_ok = outputs_.Finish();
    if (outputs_ok) {
      for (const std::string& note : outputs_.Notes())
        std::fprintf(stderr, "karvonia: %s\n", note.c_str());
    }
    TellFigures(machine);
    CloseWindow();
    return ExitCode(machine, code, outputs_ok);
  }

 private:
  // The terminal's text, the frames, the card's sound and the trace, each to what wants it.
  void AttachSinks(pc::Machine& machine, Progress& progress) {
    // When an output is standard output, it carries only that output: the text goes to stderr.
    std::FILE* text_out = outputs_.UsesStandardOutput() ? stderr : stdout;
    machine.SetTextScreenCallback(
        [this, &progress, text_out](const std::vector<std::string>& rows) {
          progress.Clear();
          TellWhySilent();
          // The screen's code page 437 in UTF-8; a control byte, which the screen shows as
          // its glyph and the terminal would obey, escaped.
          for (const auto& row : rows) {
            std::fputs(TextRowForTerminal(row).c_str(), text_out);
            std::fputc('\n', text_out);
          }
          std::fflush(text_out);
        });
    if (outputs_.WantsFrames() || window_ || options_.verbose) {
      machine.SetFrameCallback([this](const pc::Frame& frame) {
        ++frames_seen_;
        outputs_.OnFrame(frame);
        if (window_) window_->OnFrame(frame);
      });
    }
    if (outputs_.WantsAudio() || audio_ || options_.verbose) {
      // The line output is a seventh of a --wav render's work: made only for a sink that
      // takes it.
      const bool line_wanted = outputs_.WantsLine() || audio_;
      machine.SetAudioCallback([this, &machine, line_wanted](const uint8_t* data, size_t count,
                                                             uint32_t rate, pc::Nanos t) {
        sound_bytes_ += count;
        sound_rate_hz_ = rate;
        frontend::CardSound sound;
        if (line_wanted) {
          sound = line_audio_.Take(data, count, rate, t);
        } else {
          sound.card = data;
          sound.count = count;
          sound.rate_hz = rate;
          sound.first_time = t;
        }
        outputs_.OnAudio(sound);
        if (audio_) audio_->OnLine(sound.line, sound.count, rate, t - machine.HostClockTime());
      });
    }
    if (outputs_.WantsTrace()) {
      machine.SetTraceCallback(
          [this](pc::Nanos t, std::string_view line) { outputs_.OnTrace(t, line); });
    }
    if (options_.strict) {
      machine.SetViolationCallback([&progress](pc::Nanos t, std::string_view what) {
        progress.Clear();
        std::fprintf(stderr, "karvonia: %s\n", ViolationLine(t, what).c_str());
      });
    }
  }

  // The driver serves no card on IRQ 1, the keyboard's line, and the prompt cannot say so: the
  // host tells why the show is silent, once, when the program first leaves its text screen.
  // Answers that name another card than --sb's give a silent show, as on a real PC: the host
  // says why, once, when the answers are in (the IRQ is 1 to 9 after an "s").
  void TellWhySilent() {
    const ProgramStatus program = QueryProgram();
    if (!answers_told_ && program.irq_number != 0) {
      answers_told_ = true;
      if (auto why =
              SoundAnswersMismatch(program.port_digit, program.irq_number, options_.sound_blaster))
        std::fprintf(stderr, "karvonia: %s\n", why->c_str());
    }
    if (irq_one_told_ || program.irq_number != 1 || program.sound_on) return;
    irq_one_told_ = true;
    std::fprintf(stderr,
                 "karvonia: IRQ 1 is the keyboard's line: a card there would take the keyboard "
                 "away, so the show runs without sound\n");
  }

  // Failed outputs end the run cleanly at the next interrupt point (signals reach the machine
  // from their handler); the window's events; headless, a wait for a key that cannot come, the
  // time limit and the progress line.
  void AddWatches(pc::Machine& machine, Progress& progress) {
    machine.AddPeriodicHostTask(kWatchPeriod, [this, &machine] {
      if (outputs_.Failed() && !output_failed_) {
        output_failed_ = true;
        machine.RequestStop(pc::StopReason::kHostQuit, kExitHostFailure);
      }
    });
    if (window_) {
      machine.AddPeriodicHostTask(kPumpPeriod, [this, &machine] {
        window_->Pump(machine);
        window_->Present();
      });
    }
    if (!options_.headless) return;
    const pc::Nanos last_key = frontend::LastKeyTime(options_.keys);
    machine.AddPeriodicHostTask(kWatchPeriod, [this, &machine, last_key] {
      if (hopeless_key_wait_at_ || machine.StopRequested() != pc::StopReason::kNone) return;
      if (WaitsForAKeyThatWillNotCome(machine, last_key)) {
        hopeless_key_wait_at_ = machine.Now();
        machine.RequestStop(pc::StopReason::kHostQuit, kExitMaxTime);
      }
    });
    machine.SetMaxTime(max_time_, kExitMaxTime);
    machine.AddPeriodicHostTask(kProgressPeriod, [this, &machine, &progress] {
      progress.Show(machine.Now(), outputs_.FramesTaken());
    });
  }

  void TellFigures(const pc::Machine& machine) const {
    if (!options_.verbose) return;
    std::fprintf(stderr, "karvonia: %s of machine time, %llu frames, %llu sound bytes at %u Hz\n",
                 FormatMachineTime(machine.Now()).c_str(),
                 static_cast<unsigned long long>(frames_seen_),
                 static_cast<unsigned long long>(sound_bytes_), sound_rate_hz_);
    if (audio_) std::fprintf(stderr, "karvonia: %s\n", audio_->Figures().c_str());
  }

  void CloseWindow() {
    if (!window_) return;
    audio_.reset();
    window_.reset();
    Sdl().Quit();
  }

  // The exit code tells how the run ended, as shell tools do, and a run that ended early says
  // why and what it left in one line.
  int ExitCode(const pc::Machine& machine, int code, bool outputs_ok) const {
    const std::string stopped_at = FormatMachineTime(machine.Now());
    if (!outputs_ok) {
      std::fprintf(stderr, "karvonia: %s; %s\n", outputs_.Error().c_str(),
                   outputs_.Written().c_str());
      return kExitHostFailure;
    }
    if (const int signal = signals_.Signal(); signal != 0) {
      std::fprintf(stderr, "karvonia: stopped by %s after %s of machine time; %s\n",
                   signal == SIGINT ? "SIGINT" : "SIGTERM", stopped_at.c_str(),
                   outputs_.Written().c_str());
      return 128 + signal;
    }
    if (hopeless_key_wait_at_) {
      std::fprintf(stderr,
                   "karvonia: stopped at %s of machine time: the program waits for a key %s; %s\n",
                   FormatMachineTime(*hopeless_key_wait_at_).c_str(),
                   options_.keys.empty() ? "and there is no --keys script to type one"
                                         : "and the --keys script has none left",
                   outputs_.Written().c_str());
      return kExitMaxTime;
    }
    if (machine.StopRequested() == pc::StopReason::kMaxTime) {
      std::fprintf(stderr, "karvonia: stopped after %s of machine time (--max-time); %s\n",
                   FormatMachineTime(max_time_).c_str(), outputs_.Written().c_str());
      return kExitMaxTime;
    }
    if (machine.StopRequested() == pc::StopReason::kHostQuit && outputs_.WritesAnything()) {
      std::fprintf(stderr, "karvonia: the window was closed after %s of machine time; %s\n",
                   stopped_at.c_str(), outputs_.Written().c_str());
    }
    if (options_.strict && machine.Violations() > 0) {
      std::fprintf(stderr,
                   "karvonia: --strict: %llu uses of the hardware that a real PC punishes\n",
                   static_cast<unsigned long long>(machine.Violations()));
    }
    return ExitCodeOfRun(code, options_.strict, machine.Violations());
  }

  const Options& options_;
  frontend::StopOnSignals& signals_;
  const pc::Nanos max_time_ = options_.max_time.value_or(kDefaultHeadlessMaxTime);
  std::unique_ptr<Window> window_;
  std::unique_ptr<AudioOutput> audio_;
  Outputs outputs_;
  frontend::LineAudio line_audio_;
  bool irq_one_told_ = false;
  bool answers_told_ = false;
  bool output_failed_ = false;
  std::optional<pc::Nanos> hopeless_key_wait_at_;
  uint64_t frames_seen_ = 0;
  uint64_t sound_bytes_ = 0;
  uint32_t sound_rate_hz_ = 0;
};

}  // namespace

int RunKarvonia(int argc, char** argv) {
  ParseResult parsed = ParseCommandLine(argc, argv);
  if (!parsed.options) {
    if (!parsed.out.empty()) std::fputs(parsed.out.c_str(), stdout);
    if (!parsed.error.empty()) std::fprintf(stderr, "%s\n", parsed.error.c_str());
    return parsed.exit_code;
  }
  const Options& options = *parsed.options;
  frontend::StopOnSignals signals;
  std::signal(SIGPIPE, SIG_IGN);  // a dead ffmpeg shows as a failed write, not a dead karvonia

  if (options.dir) {
    // A name the system refuses (too long, a folder that may not be searched) is told as such.
    std::error_code ec;
    if (!std::filesystem::is_directory(*options.dir, ec)) {
      const std::string why =
          ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory
              ? "cannot be read: " + ec.message()
              : "is not a folder";
      std::fprintf(stderr, "karvonia: --dir: '%s' %s\n",
                   EscapeForTerminal(options.dir->string()).c_str(), why.c_str());
      return kExitUsage;
    }
  }
  const pc::MachineConfig config = MachineConfigFor(options);
  LoadedTexts texts;
  if (auto code = LoadTextsOption(options, config, signals, texts)) return *code;

  Run run(options, signals);
  if (auto code = run.OpenWindow()) return *code;
  if (auto code = run.OpenOutputs()) return *code;
  return run.Play(config, texts.texts.get());
}

}  // namespace host
