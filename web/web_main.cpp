// The browser front-end: the virtual PC on a web page. The frame sink draws on the page's
// canvas, the card's line output goes to Web Audio, keys come from the page and the clock is
// the page's. The program runs on the page's only thread; whenever the machine waits for the
// host clock (Halt, a retrace poll, a display-memory move, Delay) the whole call stack is put
// aside by Asyncify and the browser gets its thread back until the wait is over.
//
// The page (karvonia.js) calls:
//   karvonia_run(answer, hour, minute, second, hundredths)   asynchronously; resolves with the
//                                                            program's exit code; again for a
//                                                            new run once the last one ended
//   karvonia_key(usage, down)   a key of the page's keyboard, as a USB HID usage
//   karvonia_stop()             ends the run at its next interrupt point (the exit chain runs)
//   karvonia_use_texts(path)    the show's texts from a texts file in the file system, after
//                               the checks of karvonia --texts; returns their messages, empty
//                               when the texts are taken
// and provides Module.karvoniaWait(ms, machine_ms) (a promise), karvoniaDraw, karvoniaSound,
// karvoniaTextRows, karvoniaKeys and karvoniaEnded.
#include <emscripten.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "format/data_file_format.h"
#include "media/frame_render.h"
#include "media/line_output.h"
#include "media/scan_codes.h"
#include "media/texts_option.h"
#include "pc/machine.h"
#include "show/program.h"

// clang-format off
EM_ASYNC_JS(void, karvonia_wait_ms, (double ms, double machine_ms), {
  await Module.karvoniaWait(ms, machine_ms);
});
EM_JS(void, karvonia_draw, (const uint8_t* rgba, int width, int height), {
  Module.karvoniaDraw(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height);
});
EM_JS(void, karvonia_sound, (const int16_t* samples, int count, int rate_hz), {
  Module.karvoniaSound(HEAP16.subarray(samples >> 1, (samples >> 1) + count), rate_hz);
});
EM_JS(void, karvonia_text_rows, (const char* bytes, int count), {
  Module.karvoniaTextRows(HEAPU8.slice(bytes, bytes + count));
});
EM_JS(void, karvonia_keys, (const char* names, int count), {
  Module.karvoniaKeys(String.fromCharCode.apply(null, HEAPU8.subarray(names, names + count)));
});
EM_JS(void, karvonia_ended, (int exit_code), {
  Module.karvoniaEnded(exit_code);
});
// clang-format on

namespace {

using Clock = std::chrono::steady_clock;
using pc::kMillisecond;
using pc::Nanos;

// Keys and the card's output are taken from the page and handed to it at these periods.
constexpr Nanos kInputPeriod = 4 * kMillisecond;
constexpr Nanos kAudioPeriod = 10 * kMillisecond;
// An answer from the page's address is typed from this moment on, a key every kTypeStep, each
// held for kTypeHold, as the headless key script types it.
constexpr Nanos kTypeStart = 200 * kMillisecond;
constexpr Nanos kTypeStep = 250 * kMillisecond;
constexpr Nanos kTypeHold = 100 * kMillisecond;
// A wait that is already over still gives the page its thread if it has not had it this long.
constexpr double kLongestBusyMs = 4.0;
// A wait that comes back later than this (a hidden tab's timers, a frozen page) counts only
// this much of its lateness: one display frame. The rest is skipped, so the machine goes on
// from the present instead of running the lost time in a burst.
constexpr auto kMostLate = std::chrono::nanoseconds(14'268'000);

struct WebHost {
  pc::Machine* machine = nullptr;
  std::vector<uint8_t> keys;  // set-1 bytes from the page, in order
  bool stop = false;
  std::vector<uint8_t> card_bytes;
  uint32_t card_rate_hz = 0;
  host::LineOutput line_output;
  std::vector<int16_t> samples;
  pc::Frame last_frame;
  bool have_frame = false;
  std::vector<uint8_t> rgba;
  std::string offered_keys;
  Clock::duration skipped{};  // time the page was away, taken out of the machine's clock
  Clock::time_point last_yield = Clock::now();  // on the page's clock
  std::unique_ptr<ShowTexts> texts;             // the site's own, when it has them
};

WebHost g_host;

// The clock the machine follows: the steady clock without the time the page was away.
Clock::time_point PageNow() { return Clock::now() - g_host.skipped; }

// Waits by handing the thread to the browser until `at` (on the page's clock).
void YieldUntil(Clock::time_point at) {
  const auto now = PageNow();
  const double ms = std::chrono::duration<double, std::milli>(at - now).count();
  if (ms <= 0 &&
      std::chrono::duration<double, std::milli>(now - g_host.last_yield).count() < kLongestBusyMs) {
    return;
  }
  const double machine_ms =
      g_host.machine != nullptr ? static_cast<double>(g_host.machine->Now()) / kMillisecond : 0.0;
  karvonia_wait_ms(ms > 0 ? ms : 0, machine_ms);
  const auto woke = PageNow();
  const auto late = woke - std::max(at, now);
  if (late > kMostLate) g_host.skipped += late - kMostLate;
  g_host.last_yield = PageNow();
}

// Only a changed picture is drawn again (the text cursor blinks every 16 frames).
bool FrameChanged(const pc::Frame& a, const pc::Frame& b) {
  return a.mode != b.mode || a.memory != b.memory || a.dac != b.dac ||
         a.cursor_column != b.cursor_column || a.cursor_row != b.cursor_row ||
         a.cursor_visible != b.cursor_visible || a.number / 16 != b.number / 16;
}

void Draw(const pc::Frame& frame) {
  const host::RgbImage image = host::RenderFrame(frame);
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  g_host.rgba.resize(pixels * 4);
  const uint8_t* src = image.rgb.data();
  uint8_t* dst = g_host.rgba.data();
  for (size_t i = 0; i < pixels; ++i, src += 3, dst += 4) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    dst[3] = 0xFF;
  }
  karvonia_draw(g_host.rgba.data(), image.width, image.height);
}

void OnFrame(const pc::Frame& frame) {
  if (g_host.have_frame && !FrameChanged(frame, g_host.last_frame)) return;
  g_host.last_frame = frame;
  g_host.have_frame = true;
  Draw(frame);
}

// The screen as it stands now, for the last picture of a run: a program that ends between two
// retraces (the closing lines printed, then the end) would otherwise leave the one before.
pc::Frame CurrentFrame(pc::Machine& machine) {
  pc::Frame frame;
  pc::Vga& vga = machine.GetVga();
  frame.mode = vga.Mode();
  const uint8_t* memory = machine.GetMemory().Data();
  if (frame.mode == 0x13) {
    std::memcpy(frame.memory.data(), memory + 0xA0000, 64000);
  } else {
    std::memcpy(frame.memory.data(), memory + 0xB8000, host::kTextColumns * host::kTextRows * 2);
  }
  std::memcpy(frame.dac.data(), vga.Dac(), frame.dac.size());
  frame.cursor_column = vga.CursorColumn();
  frame.cursor_row = vga.CursorRow();
  frame.cursor_visible = false;
  return frame;
}

// The card's bytes through the card's coupling capacitor, as a speaker hears them.
void FlushSound() {
  if (g_host.card_bytes.empty()) return;
  g_host.samples.clear();
  g_host.line_output.Process(g_host.card_bytes.data(), g_host.card_bytes.size(),
                             g_host.card_rate_hz, g_host.samples);
  g_host.card_bytes.clear();
  karvonia_sound(g_host.samples.data(), static_cast<int>(g_host.samples.size()),
                 static_cast<int>(g_host.card_rate_hz));
}

void OnTextScreen(const std::vector<std::string>& rows) {
  std::string joined;
  for (const std::string& row : rows) {
    joined += row;
    joined += '\n';
  }
  karvonia_text_rows(joined.data(), static_cast<int>(joined.size()));
}

// The keys the program takes at a wait, known by the question on the cursor's row (the sound
// prompt); a wait at any other text (a message) takes any key, offered as Enter.
struct Question {
  std::string_view text;
  const char* keys;
};
constexpr std::array kQuestions = {
    Question{"(s/n):", "s n esc"},
    Question{"Puerto :", "0 1 2 3 4 5 6 7 8 9 esc"},
    Question{"IRQ :", "1 2 3 4 5 6 7 8 9 esc"},
};

// The names of the keys the page offers on screen now: the answers while the program waits
// for a key, Esc during the show (mode 13h), none otherwise.
std::string KeysOffered(pc::Machine& machine) {
  pc::Vga& vga = machine.GetVga();
  if (vga.Mode() == 0x13) return "esc";
  if (!machine.WaitingForKey()) return "";
  const uint8_t* row =
      machine.GetMemory().Data() + 0xB8000 + vga.CursorRow() * host::kTextColumns * 2;
  std::string text;
  for (int column = 0; column < host::kTextColumns; ++column) {
    text += static_cast<char>(row[column * 2]);
  }
  for (const Question& question : kQuestions) {
    if (text.find(question.text) != std::string::npos) return question.keys;
  }
  return "enter";
}

void OfferKeys(const std::string& keys) {
  if (keys == g_host.offered_keys) return;
  g_host.offered_keys = keys;
  karvonia_keys(keys.data(), static_cast<int>(keys.size()));
}

// Types `answer` as the key script does: a capital with Shift held around it.
void ScheduleAnswer(pc::Machine& machine, const std::string& answer) {
  Nanos at = kTypeStart;
  for (char c : answer) {
    const auto code = host::ScanCodeForChar(c);
    if (!code) continue;
    const bool shifted = c >= 'A' && c <= 'Z';
    if (shifted) machine.ScheduleKey(at, host::kScanLeftShift);
    machine.ScheduleKey(at, *code);
    machine.ScheduleKey(at + kTypeHold, static_cast<uint8_t>(*code | host::kBreakBit));
    if (shifted)
      machine.ScheduleKey(at + kTypeHold,
                          static_cast<uint8_t>(host::kScanLeftShift | host::kBreakBit));
    at += kTypeStep;
  }
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int karvonia_run(const char* answer, int hour, int minute, int second,
                                      int hundredths) {
  if (g_host.machine != nullptr) return -1;  // one run at a time
  g_host.keys.clear();
  g_host.stop = false;
  g_host.card_bytes.clear();
  g_host.card_rate_hz = 0;
  g_host.line_output = host::LineOutput{};
  g_host.have_frame = false;
  g_host.offered_keys.clear();

  pc::MachineConfig config;
  config.clock = pc::ClockKind::kRealTime;
  config.dos_directory = "/dos";
  config.start_time = {static_cast<uint8_t>(hour), static_cast<uint8_t>(minute),
                       static_cast<uint8_t>(second), static_cast<uint8_t>(hundredths)};
  config.sleep_until = YieldUntil;
  config.host_clock = PageNow;
  pc::Machine machine(config);
  g_host.machine = &machine;

  machine.SetFrameCallback(OnFrame);
  machine.SetTextScreenCallback(OnTextScreen);
  machine.SetAudioCallback([](const uint8_t* data, size_t count, uint32_t rate_hz, Nanos) {
    if (rate_hz != g_host.card_rate_hz) FlushSound();
    g_host.card_rate_hz = rate_hz;
    g_host.card_bytes.insert(g_host.card_bytes.end(), data, data + count);
  });
  machine.AddPeriodicHostTask(kInputPeriod, [&machine] {
    for (uint8_t code : g_host.keys) machine.PressKeyNow(code);
    g_host.keys.clear();
    if (g_host.stop && machine.StopRequested() == pc::StopReason::kNone) {
      machine.RequestStop(pc::StopReason::kHostQuit, 0);
    }
    OfferKeys(KeysOffered(machine));
  });
  // The card's bytes reach the sink when the program touches the card; take the ones due now so
  // that the page gets them in small steady steps.
  machine.AddPeriodicHostTask(kAudioPeriod, [&machine] {
    if (pc::SbDsp* dsp = machine.GetDsp()) dsp->Sync(machine.Now());
    FlushSound();
  });
  ScheduleAnswer(machine, answer != nullptr ? answer : "");

  const int code = machine.Run(ProgramMain);
  FlushSound();
  OfferKeys("");
  Draw(CurrentFrame(machine));
  g_host.machine = nullptr;
  karvonia_ended(code);
  return code;
}

EMSCRIPTEN_KEEPALIVE void karvonia_key(int usage, int down) {
  const auto key = host::ScanCodeForUsbUsage(usage);
  if (!key) return;
  if (key->extended) g_host.keys.push_back(host::kExtendedPrefix);
  g_host.keys.push_back(down != 0 ? key->make : static_cast<uint8_t>(key->make | host::kBreakBit));
}

EMSCRIPTEN_KEEPALIVE void karvonia_stop() { g_host.stop = true; }

// Measured with the font of the data file the page wrote into /dos, as the host does.
EMSCRIPTEN_KEEPALIVE const char* karvonia_use_texts(const char* path) {
  static std::string report;
  host::LoadedTexts loaded = host::LoadTextsFile(path, "/dos/karvonia.dat");
  report.clear();
  for (const std::string& e : loaded.errors) report += (report.empty() ? "" : "\n") + e;
  for (const std::string& w : loaded.warnings)
    std::fprintf(stderr, "karvonia: warning: %s\n", w.c_str());
  if (loaded.texts) {
    g_host.texts = std::move(loaded.texts);
    UseTexts(g_host.texts.get());
  }
  return report.c_str();
}

// The data file's facts the page checks a download against before writing it into /dos, as JSON:
// {"name":"karvonia.dat","bytes":127957,"tagOffset":1080,"tags":["M.K.",...]}.
EMSCRIPTEN_KEEPALIVE const char* karvonia_data_file_facts() {
  static const std::string facts = [] {
    std::string tags;
    for (const char* tag : data_format::kModuleTags) {
      tags += std::string(tags.empty() ? "" : ",") + "\"" + tag + "\"";
    }
    return std::string("{\"name\":\"") + data_format::kFileName +
           "\",\"bytes\":" + std::to_string(data_format::kDataFileBytes) +
           ",\"tagOffset\":" + std::to_string(data_format::kTagOffset) + ",\"tags\":[" + tags +
           "]}";
  }();
  return facts.c_str();
}

}  // extern "C"

// The page starts a run (after a click, so that sound may start); main only readies the module.
int main() { return 0; }
