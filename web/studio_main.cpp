// The invitation studio's program (studio.html): the texts checker of karvonia-dat check-texts,
// the module code of karvonia-dat (recognition, checks, --adapt, the layout and play) and the
// program on the virtual PC, for the organiser's texts and music. Nothing here checks, lays out
// or plays anything itself; it hands the page what those libraries say.
//
// The page (studio.js) calls:
//   studio_set_site_data(bytes, size)   the site's karvonia.dat: its font, picture and palette
//                                       are the studio's, its module the one until another comes
//   studio_check_texts(text)            JSON: the checker's errors and warnings, the preview text
//   studio_preview(text, line)          draws the group of `line` (from 1) as the show draws it;
//                                       studio_preview_width/height say the picture's size
//   studio_module(bytes, size, name, adapt)   JSON: what the tool lists for the module; the
//                                       studio's data file takes it when it fits
//   studio_site_module()                back to the site's own module
//   studio_data_file() / _size()        the studio's karvonia.dat
//   studio_play(seconds)                JSON: karvonia-dat play of the studio's data file into
//                                       /studio/play.wav
//   studio_record(seconds, scale)       asynchronously: the show on the virtual clock, as
//                                       karvonia --headless --keys "s 2 7" runs it, for seconds
//                                       (0: the whole show, Esc once every line was shown, and
//                                       the closing); resolves with the program's exit code
// and provides Module.studioFrame(rgba, width, height), studioSound(samples, rate) and
// studioPace(machine_ms) (a promise of 1 to stop the run).
#include <emscripten.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "data_file_image.h"
#include "datafile/data_file.h"
#include "file_io.h"
#include "frontend/key_script.h"
#include "frontend/line_audio.h"
#include "fx/fx_state.h"
#include "fx/pages.h"
#include "fx/text.h"
#include "host/options.h"
#include "media/frame_render.h"
#include "media/scan_codes.h"
#include "media/texts_option.h"
#include "module_play.h"
#include "modules/module_layout.h"
#include "pc/machine.h"
#include "show/invitation_text.h"
#include "show/program.h"
#include "show/scene_script.h"
#include "texts/texts_file.h"
#include "texts/texts_output.h"

// clang-format off
EM_JS(void, studio_frame, (const uint8_t* rgba, int width, int height), {
  Module.studioFrame(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height);
});
EM_JS(void, studio_sound, (const int16_t* samples, int count, int rate_hz), {
  Module.studioSound(HEAP16.subarray(samples >> 1, (samples >> 1) + count), rate_hz);
});
EM_ASYNC_JS(int, studio_pace, (double machine_ms), {
  return await Module.studioPace(machine_ms);
});
// clang-format on

namespace {

constexpr const char* kTextsName = "karvonia-texts.txt";
constexpr const char* kFolder = "/studio";

// What the page's calls leave for it to read.
struct Studio {
  std::vector<uint8_t> site_data;  // the site's karvonia.dat
  std::vector<uint8_t> data;       // the studio's: the site's with the organiser's module
  std::unique_ptr<ShowTexts> texts;
  std::string answer;
  std::vector<uint8_t> preview;  // RGBA
  int preview_width = 0;
  int preview_height = 0;
  bool recording = false;
};
Studio g_studio;

void AddJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

void AddJsonList(std::string& out, const char* name, const std::vector<std::string>& items) {
  out += '"';
  out += name;
  out += "\":[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    AddJsonString(out, items[i]);
  }
  out += ']';
}

const char* Answer(std::string text) {
  g_studio.answer = std::move(text);
  return g_studio.answer.c_str();
}

texts::Font StudioFont() {
  texts::Font font{};
  if (g_studio.site_data.size() >= dat::kDataFileBytes)
    std::copy_n(g_studio.site_data.begin() + std::ptrdiff_t(dat::kFontOffset), font.size(),
                font.begin());
  return font;
}

// --- The preview -----------------------------------------------------------------------------

// The show's colours for the still picture: the file's palette, the invitation's standing
// colour at the full level its fade reaches.
constexpr uint8_t kStandingColour = 128;
constexpr uint8_t kTitleColour = 20;
constexpr uint8_t kLogoColour = 100;

void RenderPreview(std::string_view text, int number) {
  const texts::LineContext at = texts::ContextOfLine(text, number);
  auto entry = [&at](size_t i) {
    return i < at.entries.size() ? ShortString(at.entries[i]) : ShortString();
  };

  pc::Frame frame;
  const FxState saved = Fx;  // a recording may be under way: its state is left as it was
  std::copy_n(StudioFont().begin(), sizeof TextFont, TextFont);
  if (at.section == "closing") {
    frame.mode = 0x03;
    for (size_t i = 0; i < 2 * host::kTextColumns * host::kTextRows; i += 2) {
      frame.memory[i] = ' ';
      frame.memory[i + 1] = 0x07;
    }
    for (int row = 0; row < 2; ++row) {
      const ShortString s = entry(size_t(row));
      for (int c = 0; c < s.length && c < host::kTextColumns; ++c)
        frame.memory[size_t(row * host::kTextColumns + c) * 2] = uint8_t(s.chars[c]);
    }
    frame.cursor_visible = false;
  } else {
    std::vector<uint8_t> page(kWorkPageBytes, 0);
    SetPageMemory(page.data(), nullptr);
    if (at.section == "title") {
      DrawText2x(0, 19, entry(0), kTitleColour);
      DrawText2x(0, 64, entry(1), kTitleColour);
    } else if (at.section == "logo") {
      DrawText3x(0, 20, entry(0), kLogoColour);
      DrawText3x(0, 65, entry(1), kLogoColour);
    } else if (at.section == "lines") {
      const size_t first = at.entry / 4 * 4;
      const auto& rows = LinePositions;
      for (size_t i = 0; i < 4; ++i)
        DrawText2x(rows[i + 1].x, rows[i + 1].y, entry(first + i), kStandingColour);
    }
    frame.mode = 0x13;
    std::copy(page.begin(), page.end(), frame.memory.begin());
    if (g_studio.site_data.size() >= dat::kDataFileBytes)
      std::copy_n(g_studio.site_data.begin() + std::ptrdiff_t(dat::kPaletteOffset),
                  frame.dac.size(), frame.dac.begin());
    frame.dac[3 * kStandingColour] = 63;
    frame.dac[3 * kStandingColour + 1] = 63;
    frame.dac[3 * kStandingColour + 2] = 31;
  }
  Fx = saved;

  const host::RgbImage image = host::RenderFrame(frame);
  g_studio.preview_width = image.width;
  g_studio.preview_height = image.height;
  g_studio.preview.resize(size_t(image.width) * image.height * 4);
  for (size_t i = 0, n = size_t(image.width) * image.height; i < n; ++i) {
    std::copy_n(&image.rgb[i * 3], 3, &g_studio.preview[i * 4]);
    g_studio.preview[i * 4 + 3] = 0xFF;
  }
}

// --- The recording ---------------------------------------------------------------------------

// The card's output as the video's sound track takes it, as the recorder's video does: silence
// before the card's first byte, its last level held while it is quiet, then its line output,
// so that the sound stays in step with the frames.
void SendSound(const frontend::CardSound& sound, std::vector<int16_t>& silence) {
  if (sound.silence_before > 0) {
    silence.assign(sound.silence_before, 0);
    studio_sound(silence.data(), int(silence.size()), int(sound.rate_hz));
  }
  if (sound.held_count > 0) studio_sound(sound.held, int(sound.held_count), int(sound.rate_hz));
  studio_sound(sound.line, int(sound.count), int(sound.rate_hz));
}

// Each frame as the video's picture: 640 x 400 (the text screen as it is, mode 13h doubled
// both ways), times `scale` on each axis.
void SendFrame(const pc::Frame& frame, int scale, std::vector<uint8_t>& rgba) {
  const host::RgbImage image = host::RenderFrame(frame);
  const int width = host::kTextWidth * scale, height = host::kTextHeight * scale;
  const int step_x = width / image.width, step_y = height / image.height;
  rgba.resize(size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = image.At(0, y / step_y);
    uint8_t* dst = &rgba[size_t(y) * width * 4];
    for (int x = 0; x < width; ++x, dst += 4) {
      std::memcpy(dst, src + (x / step_x) * 3, 3);
      dst[3] = 0xFF;
    }
  }
  studio_frame(rgba.data(), width, height);
}

bool WriteStudioDataFile(std::string& why) {
  return dat::WriteWholeFile(std::string(kFolder) + "/" + kDataFileName, g_studio.data, &why);
}

}  // namespace

extern "C" {

// Emscripten 3.1's C library has getentropy but not getrandom, which the output files' temporary
// names are drawn from.
ssize_t getrandom(void* buffer, size_t length, unsigned /*flags*/) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (size_t done = 0; done < length;) {
    const size_t step = std::min<size_t>(length - done, 256);
    if (getentropy(bytes + done, step) != 0) return -1;
    done += step;
  }
  return ssize_t(length);
}

EMSCRIPTEN_KEEPALIVE int studio_set_site_data(const uint8_t* bytes, int size) {
  if (size != int(dat::kDataFileBytes)) return 0;
  g_studio.site_data.assign(bytes, bytes + size);
  g_studio.data = g_studio.site_data;
  return 1;
}

EMSCRIPTEN_KEEPALIVE const char* studio_check_texts(const char* text) {
  const texts::Font font = StudioFont();
  const texts::Checked checked = texts::ReadTexts(text, kTextsName, font);
  std::string out = "{\"ok\":";
  out += checked.ok() ? "true," : "false,";
  AddJsonList(out, "errors", checked.errors);
  out += ',';
  AddJsonList(out, "warnings", checked.warnings);
  out += ",\"preview\":";
  AddJsonString(out, checked.ok() ? texts::FormatPreview(checked.texts, texts::MeasureRoom(font))
                                  : std::string());
  out += '}';
  if (checked.ok()) {
    if (!g_studio.recording) {
      g_studio.texts = std::make_unique<ShowTexts>();
      texts::FillShowTexts(checked.texts, *g_studio.texts);
    }
  } else if (!g_studio.recording) {
    g_studio.texts.reset();
  }
  return Answer(std::move(out));
}

EMSCRIPTEN_KEEPALIVE const uint8_t* studio_preview(const char* text, int line) {
  RenderPreview(text, std::max(line, 1));
  return g_studio.preview.data();
}
EMSCRIPTEN_KEEPALIVE int studio_preview_width() { return g_studio.preview_width; }
EMSCRIPTEN_KEEPALIVE int studio_preview_height() { return g_studio.preview_height; }

// Listed as karvonia-dat build --module lists them: the rewrites, then the warnings, then the
// errors (a refusal), each naming the file.
EMSCRIPTEN_KEEPALIVE const char* studio_module(const uint8_t* bytes, int size, const char* name,
                                               int adapt) {
  std::vector<std::string> changes, warnings, errors;
  dat::LaidOutModule laid;
  if (size_t(size) > dat::kInputLimitBytes) {
    errors.push_back(std::string(name) + ": " + std::to_string(size) +
                     " bytes, more than a module may hold (" +
                     std::to_string(dat::kInputLimitBytes) + ")");
  } else {
    dat::LayoutOptions layout;
    layout.adapt = adapt != 0;
    layout.tracker_module = true;
    laid = dat::LayOutModule(std::vector<uint8_t>(bytes, bytes + size), layout);
    for (const std::string& c : laid.changes) changes.push_back(std::string(name) + ": " + c);
    for (const std::string& w : laid.warnings) warnings.push_back(std::string(name) + ": " + w);
    for (const std::string& e : laid.errors) errors.push_back(std::string(name) + ": " + e);
  }
  const bool ok = errors.empty() && g_studio.site_data.size() == dat::kDataFileBytes &&
                  g_studio.recording == false;
  if (!g_studio.recording && g_studio.site_data.size() != dat::kDataFileBytes)
    errors.push_back("the site's karvonia.dat is not loaded");
  if (g_studio.recording) errors.push_back("a video is being made: the music changes after it");
  double seconds = 0;
  if (ok) {
    g_studio.data = laid.bytes;
    g_studio.data.insert(g_studio.data.end(),
                         g_studio.site_data.begin() + std::ptrdiff_t(dat::kModuleEnd),
                         g_studio.site_data.end());
    seconds = dat::SongSeconds(g_studio.data);
  }
  std::string out = "{\"ok\":";
  out += ok ? "true," : "false,";
  AddJsonList(out, "changes", changes);
  out += ',';
  AddJsonList(out, "warnings", warnings);
  out += ',';
  AddJsonList(out, "errors", errors);
  out += ",\"patterns\":" + std::to_string(laid.patterns) +
         ",\"sampleBytes\":" + std::to_string(laid.sample_bytes) +
         ",\"seconds\":" + std::to_string(seconds) + '}';
  return Answer(std::move(out));
}

EMSCRIPTEN_KEEPALIVE void studio_site_module() {
  if (!g_studio.recording) g_studio.data = g_studio.site_data;
}

EMSCRIPTEN_KEEPALIVE const uint8_t* studio_data_file() { return g_studio.data.data(); }
EMSCRIPTEN_KEEPALIVE int studio_data_file_size() { return int(g_studio.data.size()); }

// karvonia-dat play of the studio's data file: its module through the program's loader, player
// and mixer on the virtual PC. seconds 0: the song once through and a second, at most 90.
EMSCRIPTEN_KEEPALIVE const char* studio_play(double seconds) {
  std::ostringstream out, err;
  int code = 1;
  std::string why;
  if (g_studio.recording) {
    err << "a video is being made: play the music after it\n";
  } else if (!WriteStudioDataFile(why)) {
    err << why << "\n";
  } else {
    dat::PlayOptions options;
    options.path = std::string(kFolder) + "/" + kDataFileName;
    options.seconds = seconds > 0 ? seconds : std::min(dat::SongSeconds(g_studio.data) + 1.0, 90.0);
    options.wav_path = std::string(kFolder) + "/play.wav";
    code = dat::RunPlay(options, out, err);
  }
  std::string answer = "{\"code\":" + std::to_string(code) + ",\"out\":";
  AddJsonString(answer, out.str());
  answer += ",\"err\":";
  AddJsonString(answer, err.str());
  answer += '}';
  return Answer(std::move(answer));
}

EMSCRIPTEN_KEEPALIVE int studio_record(double seconds, int scale) {
  if (g_studio.recording) return -1;  // one at a time
  std::string why;
  if (!WriteStudioDataFile(why)) {
    std::fprintf(stderr, "studio: %s\n", why.c_str());
    return -2;
  }
  g_studio.recording = true;
  scale = std::clamp(scale, 1, 2);

  // As karvonia --headless: the virtual clock, noon, the seed of noon.
  pc::MachineConfig config;
  config.clock = pc::ClockKind::kVirtual;
  config.dos_directory = kFolder;
  config.start_time = {12, 0, 0, 0};
  const pc::TimeOfDay& start = config.start_time;
  config.seed = ((start.hour * 60u + start.minute) * 60u + start.second) * 100u + start.hundredths;
  pc::Machine machine(config);

  std::vector<uint8_t> rgba;
  machine.SetFrameCallback([&](const pc::Frame& frame) { SendFrame(frame, scale, rgba); });
  frontend::LineAudio line_audio;
  std::vector<int16_t> silence;
  machine.SetAudioCallback([&](const uint8_t* data, size_t count, uint32_t rate, pc::Nanos t) {
    SendSound(line_audio.Take(data, count, rate, t), silence);
  });
  // The answers typed at the start by the key script karvonia --headless --keys "s 2 7" runs.
  frontend::ScheduleKeys(machine, *frontend::ParseKeyScript("s 2 7"));
  constexpr int kStopped = 130;
  if (seconds > 0) {
    machine.SetMaxTime(pc::Nanos(seconds * 1e9), 0);
  } else {
    machine.SetMaxTime(host::kDefaultHeadlessMaxTime, 124);
    // The whole show: Esc once the last invitation line has burnt away and the first is back.
    machine.AddPeriodicHostTask(4 * pc::kMillisecond, [&machine, seen_last = false]() mutable {
      if (LineIndex == Texts().InvitationLineCount) seen_last = true;
      if (seen_last && LineIndex == 1) {
        seen_last = false;
        const pc::Nanos now = machine.Now();
        frontend::ScheduleKeys(
            machine, {{now, host::kScanEsc},
                      {now + frontend::kKeyHoldTime, uint8_t(host::kScanEsc | host::kBreakBit)}});
      }
    });
  }
  machine.AddPeriodicHostTask(50 * pc::kMillisecond, [&machine] {
    if (studio_pace(double(machine.Now()) / pc::kMillisecond) != 0 &&
        machine.StopRequested() == pc::StopReason::kNone)
      machine.RequestStop(pc::StopReason::kHostQuit, kStopped);
  });

  int code;
  {
    const host::ScopedTexts texts(g_studio.texts.get());
    code = machine.Run(ProgramMain);
    // A show that ended by itself keeps its closing screen for a moment, as the recorder does.
    if (seconds <= 0 && machine.StopRequested() == pc::StopReason::kNone)
      machine.Linger(2 * pc::kSecond);
  }
  g_studio.recording = false;
  return code;
}

}  // extern "C"

int main() {
  std::error_code ec;
  std::filesystem::create_directories(kFolder, ec);
  return 0;
}
