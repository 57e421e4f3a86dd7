// The browser front-end: the virtual PC on a web page. The frame sink draws on the page's
// canvas, the audio sink hands the card's bytes to Web Audio, keys come from the page and the
// clock is the page's. The program runs on the page's only thread; whenever the machine waits
// for the host clock (Halt, a retrace poll, a display-memory move, Delay) the whole call stack
// is put aside by Asyncify and the browser gets its thread back until the wait is over.
//
// The page (karvonia.js) calls, in this order:
//   karvonia_run(answer, hour, minute, second, hundredths)   once, asynchronously; resolves with
//                                                            the program's exit code
//   karvonia_key(usage, down)   a key of the page's keyboard, as a USB HID usage
//   karvonia_stop()             ends the run at its next interrupt point (the exit chain runs)
// and provides Module.karvoniaWait(ms) (a promise), karvoniaDraw, karvoniaAudio,
// karvoniaTextRows and karvoniaEnded.
#include <emscripten.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/frame_render.h"
#include "host/scan_codes.h"
#include "pc/machine.h"
#include "show/program.h"

// clang-format off
EM_ASYNC_JS(void, karvonia_wait_ms, (double ms), {
  await Module.karvoniaWait(ms);
});
EM_JS(void, karvonia_draw, (const uint8_t* rgba, int width, int height), {
  Module.karvoniaDraw(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height);
});
EM_JS(void, karvonia_audio, (const uint8_t* bytes, int count, int rate_hz), {
  Module.karvoniaAudio(HEAPU8.slice(bytes, bytes + count), rate_hz);
});
EM_JS(void, karvonia_text_rows, (const char* bytes, int count), {
  Module.karvoniaTextRows(HEAPU8.slice(bytes, bytes + count));
});
EM_JS(void, karvonia_ended, (int exit_code), {
  Module.karvoniaEnded(exit_code);
});
// clang-format on

namespace {

using pc::kMillisecond;
using pc::Nanos;

// Keys and the card's bytes are taken from the page and handed to it at these periods.
constexpr Nanos kInputPeriod = 4 * kMillisecond;
constexpr Nanos kAudioPeriod = 10 * kMillisecond;
// An answer from the page's address is typed from this moment on, a key every kTypeStep, each
// held for kTypeHold, as the headless key script types it.
constexpr Nanos kTypeStart = 200 * kMillisecond;
constexpr Nanos kTypeStep = 250 * kMillisecond;
constexpr Nanos kTypeHold = 100 * kMillisecond;
// A wait that is already over still gives the page its thread if it has not had it this long.
constexpr double kLongestBusyMs = 4.0;

struct WebHost {
  pc::Machine* machine = nullptr;
  std::vector<uint8_t> keys;  // set-1 bytes from the page, in order
  bool stop = false;
  std::vector<uint8_t> audio;
  uint32_t audio_rate_hz = 0;
  pc::Frame last_frame;
  bool have_frame = false;
  std::vector<uint8_t> rgba;
  std::chrono::steady_clock::time_point last_yield = std::chrono::steady_clock::now();
};

WebHost g_host;

// Waits by handing the thread to the browser until `at`.
void YieldUntil(std::chrono::steady_clock::time_point at) {
  const auto now = std::chrono::steady_clock::now();
  const double ms = std::chrono::duration<double, std::milli>(at - now).count();
  if (ms <= 0 &&
      std::chrono::duration<double, std::milli>(now - g_host.last_yield).count() < kLongestBusyMs) {
    return;
  }
  karvonia_wait_ms(ms > 0 ? ms : 0);
  g_host.last_yield = std::chrono::steady_clock::now();
}

// Only a changed picture is drawn again (the text cursor blinks every 16 frames).
bool FrameChanged(const pc::Frame& a, const pc::Frame& b) {
  return a.mode != b.mode || a.memory != b.memory || a.dac != b.dac ||
         a.cursor_column != b.cursor_column || a.cursor_row != b.cursor_row ||
         a.cursor_visible != b.cursor_visible || a.number / 16 != b.number / 16;
}

void OnFrame(const pc::Frame& frame) {
  if (g_host.have_frame && !FrameChanged(frame, g_host.last_frame)) return;
  g_host.last_frame = frame;
  g_host.have_frame = true;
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

void FlushAudio() {
  if (g_host.audio.empty()) return;
  karvonia_audio(g_host.audio.data(), static_cast<int>(g_host.audio.size()),
                 static_cast<int>(g_host.audio_rate_hz));
  g_host.audio.clear();
}

void OnTextScreen(const std::vector<std::string>& rows) {
  std::string joined;
  for (const std::string& row : rows) {
    joined += row;
    joined += '\n';
  }
  karvonia_text_rows(joined.data(), static_cast<int>(joined.size()));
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
  if (g_host.machine != nullptr) return -1;  // one run per page
  pc::MachineConfig config;
  config.clock = pc::ClockKind::kRealTime;
  config.dos_directory = "/dos";
  config.start_time = {static_cast<uint8_t>(hour), static_cast<uint8_t>(minute),
                       static_cast<uint8_t>(second), static_cast<uint8_t>(hundredths)};
  config.sleep_until = YieldUntil;
  pc::Machine machine(config);
  g_host.machine = &machine;

  machine.SetFrameCallback(OnFrame);
  machine.SetTextScreenCallback(OnTextScreen);
  machine.SetAudioCallback([](const uint8_t* data, size_t count, uint32_t rate_hz, Nanos) {
    if (rate_hz != g_host.audio_rate_hz) FlushAudio();
    g_host.audio_rate_hz = rate_hz;
    g_host.audio.insert(g_host.audio.end(), data, data + count);
  });
  machine.AddPeriodicHostTask(kInputPeriod, [&machine] {
    for (uint8_t code : g_host.keys) machine.PressKeyNow(code);
    g_host.keys.clear();
    if (g_host.stop && machine.StopRequested() == pc::StopReason::kNone) {
      machine.RequestStop(pc::StopReason::kHostQuit, 0);
    }
  });
  // The card's bytes reach the sink when the program touches the card; take the ones due now so
  // that the page gets them in small steady steps.
  machine.AddPeriodicHostTask(kAudioPeriod, [&machine] {
    if (pc::SbDsp* dsp = machine.GetDsp()) dsp->Sync(machine.Now());
    FlushAudio();
  });
  ScheduleAnswer(machine, answer != nullptr ? answer : "");

  const int code = machine.Run(ProgramMain);
  FlushAudio();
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

}  // extern "C"

// The page starts the run (after a click, so that sound may start); main only readies the module.
int main() { return 0; }
