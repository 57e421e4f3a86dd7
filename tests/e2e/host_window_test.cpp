// The karvonia window on a virtual X display (Xvfb) with SDL's dummy audio driver: it opens,
// shows the text screen, passes keys to the machine but keeps F12 for itself, and closing it
// ends the run cleanly.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <tuple>

#include "e2e/host_runner.h"
#include "host/cpu_canvas.h"
#include "support/png_file.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;

// Runs a shell command with DISPLAY set; its standard output, trimmed. A screenshot taken
// while the window is being mapped or resized can wait for ever on a busy machine, so each
// command gets 20 seconds and then counts as failed (the callers retry or fail).
std::string Shell(const std::string& display, const std::string& command, const fs::path& scratch) {
  const std::string full = "DISPLAY=" + display + " timeout -k 2 20 " + command + " > " +
                           scratch.string() + " 2>/dev/null";
  if (std::system(full.c_str()) != 0) return "";
  std::string out = ReadText(scratch);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

template <typename Condition>
bool WaitFor(Condition condition, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// An output as written so far: while the run goes on it is under a temporary name beside its
// own (".trace.txt.<random>.part"), and renamed into place when the run ends.
std::string WrittenSoFar(const fs::path& path) {
  const std::string prefix = '.' + path.filename().string() + ".";
  for (const auto& e : fs::directory_iterator(path.parent_path())) {
    if (e.path().filename().string().starts_with(prefix)) return ReadText(e.path());
  }
  return ReadText(path);
}

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Asks the window to close as a window manager would: a WM_DELETE_WINDOW client message.
constexpr const char* kCloseScript = R"(import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
d = x.XOpenDisplay(None)
e = ClientMessage()
e.type = 33
e.window = int(sys.argv[1])
e.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.format = 32
e.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, e.window, 0, 0, ctypes.byref(e))
x.XFlush(d)
)";

// The id of the karvonia window once it is on the display, or "" after a failure that says
// what the program printed. The waits are long for a loaded machine (a sanitizer build among
// parallel tests), and cost nothing when the window comes at once.
std::string WaitForWindow(Process& karvonia, const std::string& display, const fs::path& scratch) {
  std::string window;
  const bool shown = WaitFor(
      [&] {
        window = Shell(display, "xdotool search --name '^karvonia$'", scratch);
        return !window.empty();
      },
      30000);
  if (!shown) {
    karvonia.Signal(SIGTERM);
    const auto result = karvonia.Wait();
    ADD_FAILURE() << "no window in 30 s; karvonia exited " << result.exit_code << ", saying:\n"
                  << result.err;
    return "";
  }
  return window.substr(0, window.find('\n'));
}

TEST(HostWindowTest, OpensShowsTextTakesKeysAndClosesCleanly) {
  // xdotool, import (imagemagick) and python3 come with the project's dependencies.
  if (!HasProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  TempDir dir;
  const fs::path scratch = dir / "scratch.txt";
  std::optional<Process> xvfb;
  const auto started = StartXvfb(xvfb);
  ASSERT_TRUE(started) << "Xvfb did not start";
  const std::string display = *started;

  const fs::path trace = dir / "trace.txt";
  Process karvonia(KarvoniaBinary(), {"--scale", "2", "--verbose", "--trace", trace.string()},
                   // The display libraries SDL loads keep a few allocations to the end (D-Bus,
                   // the GL driver): not ours to find in a sanitizer build.
                   {"DISPLAY=" + display, "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"},
                   dir.path());
  std::string window = WaitForWindow(karvonia, display, scratch);
  ASSERT_FALSE(window.empty());
  EXPECT_NE(
      Shell(display, "xdotool getwindowgeometry " + window, scratch).find("Geometry: 640x480"),
      std::string::npos);

  // The text screen: light text on black inside the window after the program has written it.
  const fs::path raw = dir / "root.rgb";
  auto bright_pixels = [&] {
    Shell(display, "import -window root -depth 8 rgb:" + raw.string(), scratch);
    const auto bytes = ReadWholeFile(raw);
    int bright = 0;
    for (size_t i = 0; i + 2 < bytes.size(); i += 3)
      bright += (bytes[i] > 0x80 && bytes[i + 1] > 0x80);
    return bright;
  };
  EXPECT_TRUE(WaitFor([&] { return bright_pixels() > 200; }, 15000)) << "no text on the screen";

  // F12 is the host's: a screenshot of the text screen, and no key at the machine.
  Shell(display, "xdotool key --window " + window + " F12", scratch);
  fs::path shot;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& e : fs::directory_iterator(dir.path())) {
          if (e.path().filename().string().starts_with("karvonia-") &&
              e.path().extension() == ".png")
            shot = e.path();
        }
        return !shot.empty();
      },
      15000));
  auto png = DecodePng(ReadWholeFile(shot));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 640);
  EXPECT_EQ(png->height, 400);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(CountOf(WrittenSoFar(trace), "irq 1 "), 0);

  // Any other key reaches the keyboard: a make and a break code, each an IRQ 1. The answers
  // to the sound questions start the card, so the speaker's path runs for a while too.
  Shell(display, "xdotool key --window " + window + " s", scratch);
  EXPECT_TRUE(WaitFor([&] { return CountOf(WrittenSoFar(trace), "irq 1 ") >= 2; }, 15000))
      << "the key did not arrive";
  Shell(display, "xdotool key --delay 150 --window " + window + " 2 7", scratch);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  const fs::path script = dir / "close.py";
  std::ofstream(script) << kCloseScript;
  Shell(display, "python3 " + script.string() + " " + window, scratch);
  auto result = karvonia.Wait();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(result.out.empty()) << "the text screen did not reach standard output";
  EXPECT_NE(result.err.find("karvonia: audio: "), std::string::npos) << result.err;
  xvfb->Signal(SIGTERM);
  xvfb->Wait();
}

// The window draws only what changed from one frame to the next; once the title stands still,
// what the display shows must be exactly a whole sharp scaling of the frame, as the F12
// screenshot holds it.
TEST(HostWindowTest, ThePictureShownIsTheFrameSharplyScaled) {
  if (!HasProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  TempDir dir;
  const fs::path scratch = dir / "scratch.txt";
  std::optional<Process> xvfb;
  const auto display = StartXvfb(xvfb);
  ASSERT_TRUE(display) << "Xvfb did not start";
  Process karvonia(KarvoniaBinary(), {"--scale", "2", "--keys", "s 2 7 @20s esc"},
                   {"DISPLAY=" + *display, "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"},
                   dir.path());
  std::string window = WaitForWindow(karvonia, *display, scratch);
  ASSERT_FALSE(window.empty());
  // 640x480 at --scale 2: 320 columns doubled, 200 rows made 480 with blended rows between.
  const fs::path raw = dir / "window.rgb";
  auto capture = [&] {
    Shell(*display, "import -window " + window + " -depth 8 rgb:" + raw.string(), scratch);
    return ReadWholeFile(raw);
  };
  auto lit = [](const std::vector<uint8_t>& rgb) {
    return std::count_if(rgb.begin(), rgb.end(), [](uint8_t v) { return v > 0x40; }) > 1000;
  };
  // A picture that stays the same across the screenshot.
  // The title stands still from about 5.3 s to 8.8 s of the show, after its fade-in.
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  std::vector<uint8_t> before;
  bool still = false;
  for (int tries = 0; tries < 20 && !still; ++tries) {
    before = capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    still = lit(before) && capture() == before;
  }
  ASSERT_TRUE(still) << "no still, lit title on the screen";
  // The key may make the window draw everything again: the capture before it is the one
  // that shows what drawing only the changes left on the screen.
  Shell(*display, "xdotool key --window " + window + " F12", scratch);
  fs::path shot;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& e : fs::directory_iterator(dir.path()))
          if (e.path().filename().string().starts_with("karvonia-")) shot = e.path();
        return !shot.empty();
      },
      15000));
  const auto png = DecodePng(ReadWholeFile(shot));
  ASSERT_TRUE(png);
  ASSERT_EQ(png->colour_type, 3);
  ASSERT_EQ(before.size(), size_t{640} * 480 * 3);

  std::vector<uint32_t> source(png->pixels.size());
  for (size_t i = 0; i < source.size(); ++i) {
    const uint8_t* c = &png->palette[png->pixels[i] * 3];
    source[i] = uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2];
  }
  host::SharpScaler scaler;
  scaler.Configure(320, 200, 640, 480);
  std::vector<uint32_t> expected(size_t{640} * 480);
  scaler.Scale(source.data(), std::vector<host::SharpScaler::Span>{},
               reinterpret_cast<uint8_t*>(expected.data()), 640 * 4);
  int wrong = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const uint8_t* got = &before[i * 3];
    const uint32_t pixel = uint32_t{got[0]} << 16 | uint32_t{got[1]} << 8 | got[2];
    wrong += pixel != expected[i];
  }
  EXPECT_EQ(wrong, 0) << "pixels that differ from a whole redraw";
  karvonia.Signal(SIGTERM);
  EXPECT_EQ(karvonia.Wait().exit_code, 143);  // 128 + SIGTERM, as shell tools end
  xvfb->Signal(SIGTERM);
  xvfb->Wait();
}

// F11 on a bare X server (no window manager to honour a full-screen request): the window
// covers the display, then has its own size back, and each time the picture drawn is the
// frame scaled to fit that window. The prompt's text screen stands still meanwhile but for the
// blinking cursor.
TEST(HostWindowTest, FullScreenFitsThePictureToTheWindowWithoutAWindowManager) {
  if (!HasProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  TempDir dir;
  const fs::path scratch = dir / "scratch.txt";
  std::optional<Process> xvfb;
  const auto display = StartXvfb(xvfb);
  ASSERT_TRUE(display) << "Xvfb did not start";
  Process karvonia(KarvoniaBinary(), {"--scale", "3"},
                   {"DISPLAY=" + *display, "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"},
                   dir.path());
  const std::string window = WaitForWindow(karvonia, *display, scratch);
  ASSERT_FALSE(window.empty());
  const fs::path raw = dir / "window.rgb";
  auto geometry = [&] { return Shell(*display, "xdotool getwindowgeometry " + window, scratch); };
  auto lit_pixels = [&](const std::vector<uint8_t>& rgb) {
    return std::count_if(rgb.begin(), rgb.end(), [](uint8_t v) { return v > 0x80; });
  };
  // The prompt's text on the screen, then the frame it is as the F12 screenshot holds it.
  ASSERT_TRUE(WaitFor(
      [&] {
        Shell(*display, "import -window " + window + " -depth 8 rgb:" + raw.string(), scratch);
        return lit_pixels(ReadWholeFile(raw)) > 600;
      },
      15000))
      << "no prompt on the screen";
  Shell(*display, "xdotool key --window " + window + " F12", scratch);
  fs::path shot;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& e : fs::directory_iterator(dir.path()))
          if (e.path().filename().string().starts_with("karvonia-")) shot = e.path();
        return !shot.empty();
      },
      15000));
  const auto png = DecodePng(ReadWholeFile(shot));
  ASSERT_TRUE(png);
  ASSERT_EQ(png->colour_type, 2);
  std::vector<uint32_t> source(png->pixels.size() / 3);
  for (size_t i = 0; i < source.size(); ++i) {
    const uint8_t* c = &png->pixels[i * 3];
    source[i] = uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2];
  }
  // How far a capture of a w x h window is from the frame scaled to fit it: the pixels that
  // differ (the cursor's blink makes a few hundred at most; a picture drawn for another size
  // makes tens of thousands).
  auto misfit = [&](int w, int h) {
    Shell(*display, "import -window " + window + " -depth 8 rgb:" + raw.string(), scratch);
    const std::vector<uint8_t> got = ReadWholeFile(raw);
    if (got.size() != static_cast<size_t>(w) * h * 3) return w * h;
    const host::Rect43 dest = host::FitFourThree(w, h);
    std::vector<uint32_t> expected(static_cast<size_t>(w) * h, 0);
    host::SharpScaler scaler;
    scaler.Configure(png->width, png->height, dest.w, dest.h);
    scaler.Scale(source.data(), std::vector<host::SharpScaler::Span>{},
                 reinterpret_cast<uint8_t*>(expected.data() + dest.y * w + dest.x), w * 4);
    int wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      const uint8_t* p = &got[i * 3];
      wrong += (uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]) != expected[i];
    }
    return wrong;
  };
  constexpr int kCursorBlink = 600;
  for (const auto& step : {std::tuple{"1280x1024", 1280, 1024},
                           {"960x720", 960, 720},
                           {"1280x1024", 1280, 1024},
                           {"960x720", 960, 720}}) {
    // Named copies, not structured bindings: clang 14 cannot capture those in a lambda.
    const char* size = std::get<0>(step);
    const int w = std::get<1>(step), h = std::get<2>(step);
    SCOPED_TRACE(size);
    Shell(*display, "xdotool key --window " + window + " F11", scratch);
    EXPECT_TRUE(WaitFor(
        [&] { return geometry().find(std::string("Geometry: ") + size) != std::string::npos; },
        15000))
        << geometry();
    EXPECT_TRUE(WaitFor([&] { return misfit(w, h) < kCursorBlink; }, 15000))
        << misfit(w, h) << " pixels differ from the frame fitted to the window";
  }
  karvonia.Signal(SIGTERM);
  EXPECT_EQ(karvonia.Wait().exit_code, 143);  // 128 + SIGTERM
  xvfb->Signal(SIGTERM);
  xvfb->Wait();
}

// Without a display to draw on, one line says why and gives a whole command that renders the
// show instead, naming the binary as the user would type it there; nothing is written.
TEST(HostWindowTest, WithoutADisplayItSaysWhyAndHowToRenderInstead) {
  const std::string build = KARVONIA_BINARY_DIR;
  const std::string render = " --headless --keys \"s 2 7 @60s esc\" --video show.mp4\n";
  std::optional<Process> xvfb;
  std::optional<std::string> eight_bits;
  if (HasProgram("Xvfb")) eight_bits = StartXvfb(xvfb, "640x480x8");
  struct Case {
    const char* name;
    std::vector<std::string> env;
    bool in_build;  // run from the build folder, else from another
    std::string says;
  };
  const std::string unset =
      "karvonia: no display to open a window on: neither DISPLAY nor WAYLAND_DISPLAY is set "
      "(run it in a desktop session), or render the show to a video instead: ";
  std::vector<Case> cases = {
      {"from another folder",
       {"DISPLAY=", "WAYLAND_DISPLAY="},
       false,
       unset + build + "/karvonia" + render},
      {"from its folder", {"DISPLAY=", "WAYLAND_DISPLAY="}, true, unset + "./karvonia" + render},
      {"on PATH",
       {"DISPLAY=", "WAYLAND_DISPLAY=", "PATH=/nowhere:" + build},
       false,
       unset + "karvonia" + render},
      {"a display that does not answer",
       {"DISPLAY=:9997", "WAYLAND_DISPLAY="},
       true,
       "karvonia: no display to open a window on (DISPLAY=:9997 does not answer): render the "
       "show to a video instead: ./karvonia" +
           render},
  };
  if (eight_bits) {
    cases.push_back({"a display of 8 bits a pixel",
                     {"DISPLAY=" + *eight_bits, "WAYLAND_DISPLAY=", "SDL_AUDIODRIVER=dummy"},
                     true,
                     "karvonia: cannot draw in the window (Couldn't find matching render driver) "
                     "on a display of 8 bits a pixel: SDL draws on 16, 24 or 32 (start the display "
                     "at depth 24); or render the show to a video instead: ./karvonia" +
                         render});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // SDL's display and D-Bus libraries keep a few allocations to the end: not ours to find.
    std::vector<std::string> env = c.env;
    env.push_back("LSAN_OPTIONS=detect_leaks=0");
    auto r = RunKarvonia({"--wav", (dir / "a.wav").string()}, env,
                         c.in_build ? fs::path(build) : dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.says);
    EXPECT_FALSE(fs::exists(dir / "a.wav"));
  }
  if (xvfb) {
    xvfb->Signal(SIGTERM);
    xvfb->Wait();
  }
}

}  // namespace
}  // namespace host_test
