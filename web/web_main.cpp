// The browser front-end: the virtual PC on a web page. The frame sink draws on the page's
// canvas, the card's line output goes to Web Audio, keys come from the page and the clock is
// the page's. The program runs on one thread, a worker that owns the canvas or the page's own
// (karvonia.js); whenever the machine waits for the host clock (Halt, a retrace poll, a
// display-memory move, Delay) the whole call stack is put aside by Asyncify and the browser
// gets the thread back until the wait is over.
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
//   karvonia_site_page(path)    the page's own words from that file's [page] section
// and provides Module.karvoniaWait(ms, machine_ms) (a promise of how far past its end the
// machine may run on without waiting again, in ms, or -1 for no further), karvoniaDraw,
// karvoniaSound, karvoniaTextRows, karvoniaKeys and karvoniaEnded.
#include <emscripten.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "format/data_file_format.h"
#include "frontend/key_script.h"
#include "frontend/line_audio.h"
#include "frontend/prompt_keys.h"
#include "frontend/screen.h"
#include "media/frame_render.h"
#include "media/rgba_picture.h"
#include "media/scan_codes.h"
#include "media/texts_option.h"
#include "pc/machine.h"
#include "show/program.h"
#include "texts/page_section.h"
#include "texts/texts_file.h"

// clang-format off
EM_ASYNC_JS(double, karvonia_wait_ms, (double ms, double machine_ms), {
  return await Module.karvoniaWait(ms, machine_ms);
});
EM_JS(void, karvonia_draw, (const uint8_t* rgba, int width, int height, const int32_t* spans,
                            int span_count, double made_ms), {
  Module.karvoniaDraw(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height,
                      HEAP32.slice(spans >> 2, (spans >> 2) + span_count * 2), made_ms);
});
EM_JS(void, karvonia_sound, (const float* samples, int count, int rate_hz, double made_ms), {
  Module.karvoniaSound(HEAPF32.slice(samples >> 2, (samples >> 2) + count), rate_hz, made_ms);
});
EM_JS(void, karvonia_text_rows, (const char* bytes, int count), {
  Module.karvoniaTextRows(HEAPU8.slice(bytes, bytes + count));
});
EM_JS(void, karvonia_keys, (const char* names, int count, const char* question, int question_count,
                            int title_on), {
  Module.karvoniaKeys(String.fromCharCode.apply(null, HEAPU8.subarray(names, names + count)),
                      HEAPU8.slice(question, question + question_count), title_on !== 0);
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
// The audio queue holds 80 ms; a step of 40 ms keeps it fed with a quarter of the page's work
// that steps of 10 ms took.
constexpr Nanos kAudioPeriod = 40 * kMillisecond;
// An answer from the page's address is typed from this moment on, a key every kTypeStep, by
// the key script.
constexpr Nanos kTypeStart = 200 * kMillisecond;
constexpr Nanos kTypeStep = 250 * kMillisecond;
// A wait that is already over still gives the page its thread if it has not had it this long.
constexpr double kLongestBusyMs = 4.0;
// A wait that comes back later than this (a hidden tab's timers, a frozen page) counts only
// this much of its lateness: one display frame. The rest is skipped, so the machine goes on
// from the present instead of running the lost time in a burst.
constexpr auto kMostLate = std::chrono::nanoseconds(14'268'000);

// What the page offers on screen: the names of the keys the program takes (frontend's
// KeysOffered), the question it waits at (the text of the cursor's row, or of the last row above
// it with any), and whether the title is on (the scroller's colours, 129 to 255, are black until
// the main part fades them in: an Esc then ends the show only after the title).
struct Offer {
  std::string keys;
  std::string question;  // code page 437
  bool title_on = false;
  bool operator==(const Offer&) const = default;
};

struct WebHost {
  pc::Machine* machine = nullptr;
  std::vector<uint8_t> keys;  // set-1 bytes from the page, in order
  bool stop = false;
  std::vector<uint8_t> card_bytes;
  uint32_t card_rate_hz = 0;
  frontend::LineAudio line_audio;
  std::vector<float> line_samples;  // its output as Web Audio takes it, -1 to 1
  frontend::PictureChanges pictures;
  host::RgbaPicture picture;   // as last drawn
  std::vector<int32_t> spans;  // its changed rows: first and end of each run
  Offer offered;
  Clock::duration skipped{};  // time the page was away, taken out of the machine's clock
  Clock::time_point last_yield = Clock::now();  // on the page's clock
  // A wait that ends at an animation frame lets the machine run on to the next one without
  // waiting: until `ahead_to`, with the clock it follows at `ahead_now`, the moment it reached.
  Clock::time_point ahead_to{};
  Clock::time_point ahead_now{};
  std::unique_ptr<ShowTexts> texts;  // the site's own, when it has them
};

WebHost g_host;

// The clock the machine follows: the steady clock without the time the page was away, or the
// moment the machine ran ahead to, if later.
Clock::time_point PageNow() { return std::max(Clock::now() - g_host.skipped, g_host.ahead_now); }

// Waits by handing the thread to the browser until `at` (on the page's clock), unless `at` is
// before the next animation frame: the page draws and the screen shows the picture there, so
// the machine runs on to that moment at once, and wakes once a frame instead of once a retrace.
void YieldUntil(Clock::time_point at) {
  const auto now = PageNow();
  const double ms = std::chrono::duration<double, std::milli>(at - now).count();
  const bool busy_long =
      std::chrono::duration<double, std::milli>(now - g_host.last_yield).count() >= kLongestBusyMs;
  if (!busy_long && (ms <= 0 || at <= g_host.ahead_to)) {
    g_host.ahead_now = std::max(g_host.ahead_now, at);
    return;
  }
  const double machine_ms =
      g_host.machine != nullptr ? static_cast<double>(g_host.machine->Now()) / kMillisecond : 0.0;
  const double lead_ms = karvonia_wait_ms(ms > 0 ? ms : 0, machine_ms);
  const auto woke = PageNow();
  const auto late = woke - std::max(at, now);
  if (late > kMostLate) g_host.skipped += late - kMostLate;
  g_host.last_yield = PageNow();
  if (lead_ms >= 0) {
    g_host.ahead_to = g_host.last_yield + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double, std::milli>(lead_ms));
  }
  if (at <= g_host.ahead_to) g_host.ahead_now = std::max(g_host.ahead_now, at);
}

// The picture to the page with the runs of rows that changed since the one before; runs fewer
// than kSpanGap rows apart are joined, each run being a call to the canvas.
constexpr int kSpanGap = 8;
void Draw(const pc::Frame& frame) {
  const double begin = emscripten_get_now();
  g_host.picture.Update(frame, g_host.spans, kSpanGap);
  if (g_host.spans.empty()) return;
  karvonia_draw(g_host.picture.Data(), g_host.picture.Width(), g_host.picture.Height(),
                g_host.spans.data(), static_cast<int>(g_host.spans.size() / 2),
                emscripten_get_now() - begin);
}

// Only a changed picture is drawn again, as the recorder writes them: a still picture once, the
// text cursor at each blink. A mode 13h frame is compared by the picture itself, row by row
// (no whole copy of the frame kept beside it); the text screen, made from its cells, only when
// its cells, cursor or blink changed.
void OnFrame(const pc::Frame& frame) {
  if (host::IsGraphicsFrame(frame)) {
    g_host.pictures.Reset();  // the next text screen is drawn whatever it shows
    Draw(frame);
  } else if (g_host.pictures.Changed(frame)) {
    Draw(frame);
  }
}

// The card's bytes through the card's coupling capacitor, as a speaker hears them.
void FlushSound() {
  if (g_host.card_bytes.empty()) return;
  const double begin = emscripten_get_now();
  const frontend::CardSound sound = g_host.line_audio.Take(
      g_host.card_bytes.data(), g_host.card_bytes.size(), g_host.card_rate_hz, 0);
  g_host.line_samples.resize(sound.count);
  for (size_t i = 0; i < sound.count; ++i) g_host.line_samples[i] = sound.line[i] / 32768.0f;
  karvonia_sound(g_host.line_samples.data(), static_cast<int>(sound.count),
                 static_cast<int>(g_host.card_rate_hz), emscripten_get_now() - begin);
  g_host.card_bytes.clear();
}

void OnTextScreen(const std::vector<std::string>& rows) {
  std::string joined;
  for (const std::string& row : rows) {
    joined += row;
    joined += '\n';
  }
  karvonia_text_rows(joined.data(), static_cast<int>(joined.size()));
}

// A row of the text screen without the blanks at its ends.
std::string TextRow(const uint8_t* memory, int row) {
  const uint8_t* cells = memory + 0xB8000 + row * host::kTextColumns * 2;
  std::string text;
  for (int column = 0; column < host::kTextColumns; ++column) {
    text += static_cast<char>(cells[column * 2]);
  }
  const size_t first = text.find_first_not_of(std::string(" \0", 2));
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(std::string(" \0", 2)) - first + 1);
}

Offer Offered(pc::Machine& machine) {
  Offer offer{frontend::KeysOffered(machine), "", false};
  pc::Vga& vga = machine.GetVga();
  if (vga.Mode() == 0x13) {
    const uint8_t* dac = vga.Dac();
    offer.title_on = std::all_of(dac + 3 * 129, dac + 3 * 256, [](uint8_t v) { return v == 0; });
  } else if (machine.WaitingForKey()) {
    const uint8_t* memory = machine.GetMemory().Data();
    for (int row = vga.CursorRow(); row >= 0 && offer.question.empty(); --row) {
      offer.question = TextRow(memory, row);
    }
  }
  return offer;
}

void OfferKeys(const Offer& offer) {
  if (offer == g_host.offered) return;
  g_host.offered = offer;
  karvonia_keys(offer.keys.data(), static_cast<int>(offer.keys.size()), offer.question.data(),
                static_cast<int>(offer.question.size()), offer.title_on ? 1 : 0);
}

// Types `answer` with the key script: a key every kTypeStep from kTypeStart.
void ScheduleAnswer(pc::Machine& machine, const std::string& answer) {
  const auto keys =
      frontend::ParseKeyScript(frontend::KeyScriptForAnswer(answer, kTypeStart, kTypeStep));
  if (keys) frontend::ScheduleKeys(machine, *keys);
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int karvonia_run(const char* answer, int hour, int minute, int second,
                                      int hundredths) {
  if (g_host.machine != nullptr) return -1;  // one run at a time
  // Keys the page took since the click stay (a key typed right after Start is kept); the last
  // run's were dropped at its end.
  g_host.stop = false;
  g_host.card_bytes.clear();
  g_host.card_rate_hz = 0;
  g_host.line_audio = frontend::LineAudio{};
  g_host.pictures.Reset();
  g_host.offered = {};
  g_host.ahead_to = {};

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
    OfferKeys(Offered(machine));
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
  OfferKeys({});
  Draw(frontend::ScreenNow(machine));
  g_host.machine = nullptr;
  g_host.keys.clear();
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

// The page's own words from the [page] section of the texts file karvonia_use_texts took: its
// title, heading and about paragraphs, a line each; empty without the section.
EMSCRIPTEN_KEEPALIVE const char* karvonia_site_page(const char* path) {
  static std::string words;
  words.clear();
  std::string file;
  if (!texts::ReadFileBytes(path, file, nullptr)) return words.c_str();
  const texts::PageSection page = texts::ReadPageSection(file, path);
  if (!page.present || !page.errors.empty()) return words.c_str();
  words = page.title + "\n" + page.heading;
  for (const std::string& paragraph : page.paragraphs) words += "\n" + paragraph;
  return words.c_str();
}

}  // extern "C"

// The page starts a run (after a click, so that sound may start); main only readies the module.
int main() { return 0; }
