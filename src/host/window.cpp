#include "host/window.h"

#include <SDL_syswm.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <type_traits>
#include <vector>

#include "host/cpu_canvas.h"
#include "host/outputs.h"
#include "host/sdl_library.h"
#include "media/frame_render.h"
#include "media/png.h"
#include "media/scan_codes.h"

namespace host {

static_assert(std::is_same_v<SdlGetWindowWMInfo, decltype(&SDL_GetWindowWMInfo)>);

DrawChoice ChooseDrawPath(const DisplayReport& report) {
  using Surface = DisplayReport::Surface;
  const bool off_screen = report.video_driver == "offscreen" || report.video_driver == "dummy";
  if (off_screen && !report.driver_named) return {DrawPath::kNoDisplay};
  if (report.renderer && report.accelerated && !report.rasterized_on_cpu)
    return {DrawPath::kRenderer};
  switch (report.surface) {
    case Surface::kNotAsked:
      return {DrawPath::kAskSurface, report.video_driver != "x11"};
    case Surface::kWritable:
      return {DrawPath::kCpuCanvas};
    case Surface::kNone:
      break;
  }
  // No window pixels the CPU can write: a renderer, even one drawn by the CPU.
  return {report.renderer ? DrawPath::kRenderer : DrawPath::kCannotDraw};
}

std::string ScreenshotName(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char name[64];
  std::strftime(name, sizeof name, "karvonia-%Y%m%d-%H%M%S.png", &local);
  return name;
}

std::optional<std::string> FreeScreenshotName(const std::filesystem::path& folder, std::time_t when,
                                              std::string* why) {
  // A second's presses get -2, -3...; a folder of a thousand of them is not a user's.
  constexpr int kMostTries = 1000;
  std::string name = ScreenshotName(when);
  for (int n = 2; n <= kMostTries; ++n) {
    const std::filesystem::path path = folder / name;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      if (!ec) return path.string();
      *why = "no screenshot: cannot look for " + path.string() + ": " + ec.message();
      return std::nullopt;
    }
    name = ScreenshotName(when);
    name.insert(name.size() - 4, '-' + std::to_string(n));
  }
  *why = "no screenshot: " + std::to_string(kMostTries - 1) + " names of this second are taken";
  return std::nullopt;
}

namespace {

// Whether the renderer's GL is a software rasterizer (Mesa's llvmpipe or softpipe: a virtual
// display, a VM, no GPU driver). Scaling each frame there keeps a pool of threads busy at more
// than a whole core.
bool RasterizedOnCpu(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (Sdl().GetRendererInfo(renderer, &info) != 0 || info.name == nullptr ||
      std::strncmp(info.name, "opengl", 6) != 0) {
    return false;
  }
  using GetString = const unsigned char* (*)(unsigned int);
  constexpr unsigned int kGlRenderer = 0x1F01;
  auto get_string = reinterpret_cast<GetString>(Sdl().GL_GetProcAddress("glGetString"));
  const unsigned char* name = get_string ? get_string(kGlRenderer) : nullptr;
  if (name == nullptr) return false;
  const char* text = reinterpret_cast<const char*>(name);
  return std::strstr(text, "llvmpipe") || std::strstr(text, "softpipe") ||
         std::strstr(text, "Software Rasterizer");
}

// The window surface as the canvas's pixels; false when the scaler cannot write them.
bool SurfacePixels(SDL_Surface* surface, CanvasPixels* pixels) {
  if (surface == nullptr || surface->format == nullptr || surface->format->BytesPerPixel != 4)
    return false;
  const SDL_PixelFormat& f = *surface->format;
  const PixelFormat format{f.Rmask, f.Gmask, f.Bmask, f.Amask};
  if (!format.Valid()) return false;
  *pixels = {static_cast<uint8_t*>(surface->pixels), surface->pitch, surface->w, surface->h,
             format};
  return true;
}

bool Unset(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr || *v == '\0';
}

// This binary as the user would type it: its name when its folder is on PATH, else its path
// from the current folder when it is under it ("build/karvonia"), else its whole path.
std::string CommandName() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "karvonia";
  const char* path = std::getenv("PATH");
  for (std::string_view rest = path != nullptr ? path : ""; !rest.empty();) {
    const size_t colon = rest.find(':');
    const std::string entry(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    if (!entry.empty() && fs::equivalent(entry, self.parent_path(), ec))
      return self.filename().string();
  }
  const fs::path here = fs::current_path(ec);
  if (!ec) {
    const fs::path relative = self.lexically_relative(here);
    if (!relative.empty() && *relative.begin() != "..")
      return (relative.has_parent_path() ? "" : "./") + relative.string();
  }
  return self.string();
}

// The depth of an X window's display, from the X library SDL loaded (0 when it is not X).
// SDL knows no pixel format for an 8-bit display's palette visual, so it cannot say itself.
int XDisplayDepth(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!Sdl().GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (x11 == nullptr) return 0;
  using ScreenOf = int (*)(void*);
  using DepthOf = int (*)(void*, int);
  const auto screen = reinterpret_cast<ScreenOf>(dlsym(x11, "XDefaultScreen"));
  const auto depth = reinterpret_cast<DepthOf>(dlsym(x11, "XDefaultDepth"));
  void* display = info.info.x11.display;
  const int bits = screen != nullptr && depth != nullptr ? depth(display, screen(display)) : 0;
  dlclose(x11);
  return bits;
}

// What to do instead of opening a window: a whole command that renders the show, with sound.
std::string RenderInstead() {
  return "render the show to a video instead: " + CommandName() +
         " --headless --keys \"s 2 7 @60s esc\" --video show.mp4";
}

}  // namespace

struct Window::Impl {
  bool sdl_loaded = false;
  SDL_Window* window = nullptr;
  bool fullscreen = false;
  // The window's place and size before full screen, given back when it ends.
  SDL_Rect windowed{SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 0, 0};
  bool redraw = true;  // everything again: a window event disturbed the pixels

  // The CPU path: SDL's window surface.
  bool cpu_drawn = false;
  CpuCanvas canvas;
  std::vector<SDL_Rect> rects;  // the canvas's rectangles written, for SDL

  // The renderer path: the newest frame, its two textures and the integer multiple.
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* text_texture = nullptr;      // 640x400
  SDL_Texture* graphics_texture = nullptr;  // 320x200
  SDL_Texture* upscaled = nullptr;          // the integer multiple, linear to the window
  int upscaled_w = 0, upscaled_h = 0;
  pc::Frame frame;
  bool have_frame = false;

  ~Impl() {
    if (!sdl_loaded) return;
    DestroyRenderer();
    if (window) Sdl().DestroyWindow(window);
    Sdl().QuitSubSystem(SDL_INIT_VIDEO);
  }

  void DestroyRenderer() {
    DropUpscaled();
    if (graphics_texture) Sdl().DestroyTexture(graphics_texture);
    if (text_texture) Sdl().DestroyTexture(text_texture);
    if (renderer) Sdl().DestroyRenderer(renderer);
    graphics_texture = text_texture = nullptr;
    renderer = nullptr;
  }

  void DropUpscaled() {
    if (upscaled) Sdl().DestroyTexture(upscaled);
    upscaled = nullptr;
    upscaled_w = upscaled_h = 0;
  }

  // The frame shown, whichever path shows it.
  const pc::Frame* Shown() const {
    if (cpu_drawn) return canvas.Shown();
    return have_frame ? &frame : nullptr;
  }

  void Screenshot() {
    const pc::Frame* shown = Shown();
    if (shown == nullptr) return;
    std::string error;
    const std::optional<std::string> name = FreeScreenshotName("", std::time(nullptr), &error);
    if (name && WriteFileAtomically(*name, EncodeFramePng(*shown), &error)) {
      std::fprintf(stderr, "karvonia: screenshot %s\n", name->c_str());
    } else {
      std::fprintf(stderr, "karvonia: %s\n", error.c_str());
    }
  }

  // Full screen on and off. The window is first moved and sized to the display (and given its
  // size back after), so that it has the size SDL takes it to have even with no window manager
  // to honour the request: SDL then takes the window to be the display's size at once.
  void SetFullscreen(bool on) {
    if (on == fullscreen) return;
    if (on) {
      Sdl().GetWindowPosition(window, &windowed.x, &windowed.y);
      Sdl().GetWindowSize(window, &windowed.w, &windowed.h);
      SDL_Rect display{};
      if (Sdl().GetDisplayBounds(std::max(Sdl().GetWindowDisplayIndex(window), 0), &display) == 0) {
        Sdl().SetWindowPosition(window, display.x, display.y);
        Sdl().SetWindowSize(window, display.w, display.h);
      }
      Sdl().SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
      Sdl().SetWindowFullscreen(window, 0);
      if (windowed.w > 0 && windowed.h > 0) Sdl().SetWindowSize(window, windowed.w, windowed.h);
      Sdl().SetWindowPosition(window, windowed.x, windowed.y);
    }
    fullscreen = on;
    DropUpscaled();
    redraw = true;
  }

  // Draws `next` (or the frame shown again) into the window surface; false if the surface is
  // gone or can no longer be written.
  bool DrawOnSurface(const pc::Frame& next) {
    SDL_Surface* surface = Sdl().GetWindowSurface(window);
    CanvasPixels pixels;
    if (!SurfacePixels(surface, &pixels)) return false;
    if (SDL_MUSTLOCK(surface)) {
      if (Sdl().LockSurface(surface) != 0) return false;
      pixels.pixels = static_cast<uint8_t*>(surface->pixels);
    }
    const bool whole = canvas.Draw(next, pixels, redraw);
    if (SDL_MUSTLOCK(surface)) Sdl().UnlockSurface(surface);
    redraw = false;
    if (whole) {
      Sdl().UpdateWindowSurface(window);
    } else if (!canvas.Written().empty()) {
      rects.clear();
      for (const SharpScaler::Rect& r : canvas.Written()) rects.push_back({r.x, r.y, r.w, r.h});
      Sdl().UpdateWindowSurfaceRects(window, rects.data(), static_cast<int>(rects.size()));
    }
    return true;
  }

  // SDL's renderer (the accelerated one, else the software one) and its two textures.
  bool MakeRenderer() {
    if (renderer == nullptr) {
      renderer =
          Sdl().CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
    }
    if (renderer == nullptr) renderer = Sdl().CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (renderer == nullptr) return false;
    if (text_texture == nullptr) {
      text_texture = Sdl().CreateTexture(renderer, SDL_PIXELFORMAT_RGB24,
                                         SDL_TEXTUREACCESS_STREAMING, kTextWidth, kTextHeight);
    }
    if (graphics_texture == nullptr) {
      graphics_texture =
          Sdl().CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                              kGraphicsWidth, kGraphicsHeight);
    }
    if (text_texture == nullptr || graphics_texture == nullptr) return false;
    Sdl().SetTextureScaleMode(text_texture, SDL_ScaleModeNearest);
    Sdl().SetTextureScaleMode(graphics_texture, SDL_ScaleModeNearest);
    return true;
  }

  void DrawWithRenderer() {
    int out_w = 0, out_h = 0;
    Sdl().GetRendererOutputSize(renderer, &out_w, &out_h);
    const Rect43 dest = FitFourThree(out_w, out_h);
    Sdl().SetRenderTarget(renderer, nullptr);
    Sdl().SetRenderDrawColor(renderer, 0, 0, 0, 255);
    Sdl().RenderClear(renderer);
    if (have_frame) {
      const RgbImage image = RenderFrame(frame);
      SDL_Texture* source = image.width == kTextWidth ? text_texture : graphics_texture;
      Sdl().UpdateTexture(source, nullptr, image.rgb.data(), image.width * 3);
      // Sharp scaling: nearest-neighbour to the smallest integer multiple that covers the
      // 4:3 rectangle, then linear down to it, so every source pixel gets the same size and
      // the edges stay crisp at any window size.
      const int k = std::max({1, (dest.w + image.width - 1) / image.width,
                              (dest.h + image.height - 1) / image.height});
      SDL_Texture* last = source;
      const int w = image.width * k, h = image.height * k;
      if (upscaled == nullptr || upscaled_w != w || upscaled_h != h) {
        if (upscaled) Sdl().DestroyTexture(upscaled);
        upscaled =
            Sdl().CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET, w, h);
        upscaled_w = w;
        upscaled_h = h;
        if (upscaled) Sdl().SetTextureScaleMode(upscaled, SDL_ScaleModeLinear);
      }
      if (upscaled != nullptr && Sdl().SetRenderTarget(renderer, upscaled) == 0) {
        Sdl().RenderCopy(renderer, source, nullptr, nullptr);
        Sdl().SetRenderTarget(renderer, nullptr);
        last = upscaled;
      }
      const SDL_Rect rect{dest.x, dest.y, dest.w, dest.h};
      Sdl().RenderCopy(renderer, last, nullptr, &rect);
    }
    Sdl().RenderPresent(renderer);
    redraw = false;
  }

  // Draws `next` through the path chosen. The window surface can stop being one the scaler
  // writes (another pixel format after a mode switch): SDL's renderer from then on.
  void Draw(const pc::Frame& next) {
    if (cpu_drawn) {
      if (DrawOnSurface(next)) return;
      cpu_drawn = false;
      if (!MakeRenderer()) return;
    }
    if (&next != &frame) frame = next;
    have_frame = true;
    DrawWithRenderer();
  }
};

Window::Window() : impl_(std::make_unique<Impl>()) {}
Window::~Window() = default;

bool Window::Open(const Options& options, std::string* error) {
  // No X or Wayland display named (a console can still ask SDL for one by SDL_VIDEODRIVER).
  if (Unset("DISPLAY") && Unset("WAYLAND_DISPLAY") && Unset("SDL_VIDEODRIVER")) {
    *error =
        "no display to open a window on: neither DISPLAY nor WAYLAND_DISPLAY is set (run it in "
        "a desktop session), or " +
        RenderInstead();
    return false;
  }
  Impl& w = *impl_;
  if (LoadSdl(error) == nullptr) return false;
  w.sdl_loaded = true;
  if (Sdl().InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *error = std::string("no display to open a window on (") + Sdl().GetError() +
             "): " + RenderInstead();
    return false;
  }
  const char* driver = Sdl().GetCurrentVideoDriver();
  DisplayReport report;
  report.video_driver = driver != nullptr ? driver : "";
  report.driver_named = !Unset("SDL_VIDEODRIVER");
  if (ChooseDrawPath(report).path == DrawPath::kNoDisplay) {
    Sdl().QuitSubSystem(SDL_INIT_VIDEO);
    std::string named;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
      if (!Unset(name)) named += std::string(named.empty() ? "" : ", ") + name + "=" + getenv(name);
    *error = "no display to open a window on (" + named + " does not answer): " + RenderInstead();
    return false;
  }
  w.window = Sdl().CreateWindow("karvonia", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                320 * options.scale, 240 * options.scale,
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (w.window == nullptr) {
    *error = std::string("cannot open a window (") + Sdl().GetError() + "): " + RenderInstead();
    return false;
  }
  w.windowed.w = 320 * options.scale;
  w.windowed.h = 240 * options.scale;
  w.renderer =
      Sdl().CreateRenderer(w.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
  if (w.renderer != nullptr) {
    SDL_RendererInfo info{};
    report.renderer = true;
    report.accelerated = Sdl().GetRendererInfo(w.renderer, &info) == 0 &&
                         (info.flags & SDL_RENDERER_ACCELERATED) != 0;
    report.rasterized_on_cpu = RasterizedOnCpu(w.renderer);
  }
  DrawChoice choice = ChooseDrawPath(report);
  if (choice.path == DrawPath::kAskSurface) {
    // The surface is asked for with no renderer of ours on the window. SDL reads this hint
    // once, at the first window surface, and it is set only here, before that.
    w.DestroyRenderer();
    Sdl().SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, choice.surface_through_renderer ? "1" : "0");
    CanvasPixels pixels;
    report.surface = SurfacePixels(Sdl().GetWindowSurface(w.window), &pixels)
                         ? DisplayReport::Surface::kWritable
                         : DisplayReport::Surface::kNone;
    choice = ChooseDrawPath(report);
  }
  w.cpu_drawn = choice.path == DrawPath::kCpuCanvas;
  if (!w.cpu_drawn && !w.MakeRenderer()) {
    // SDL's renderers draw on displays of 15 bits a pixel or more: name the depth.
    int depth = SDL_BITSPERPIXEL(Sdl().GetWindowPixelFormat(w.window));
    if (depth == 0) depth = XDisplayDepth(w.window);
    *error = std::string("cannot draw in the window (") + Sdl().GetError() + ")";
    if (depth != 0) *error += " on a display of " + std::to_string(depth) + " bits a pixel";
    if (depth < 15) *error += ": SDL draws on 16, 24 or 32 (start the display at depth 24)";
    *error += "; or " + RenderInstead();
    return false;
  }
  if (options.fullscreen) w.SetFullscreen(true);
  w.Draw(w.frame);  // black until the first frame
  w.have_frame = false;
  return true;
}

void Window::OnFrame(const pc::Frame& frame) {
  Impl& w = *impl_;
  // Only a changed picture needs drawing again (the text cursor blinks every 16 frames); the
  // canvas finds that itself, pixel by pixel.
  if (!w.cpu_drawn && w.have_frame && !w.redraw && SamePicture(frame, w.frame)) return;
  w.Draw(frame);
}

void Window::Pump(pc::Machine& machine) {
  Impl& w = *impl_;
  SDL_Event event;
  Sdl().PumpEvents();
  while (Sdl().PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
    switch (event.type) {
      case SDL_QUIT:
        machine.RequestStop(pc::StopReason::kHostQuit, 0);
        break;
      case SDL_WINDOWEVENT:
        w.redraw = true;
        break;
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        // The renderer lost what render targets held (a full-screen switch can do that).
        w.DropUpscaled();
        w.redraw = true;
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const SDL_Scancode code = event.key.keysym.scancode;
        const bool down = event.type == SDL_KEYDOWN;
        if (code == SDL_SCANCODE_F11 || code == SDL_SCANCODE_F12) {
          if (down && !event.key.repeat) {
            if (code == SDL_SCANCODE_F11) {
              w.SetFullscreen(!w.fullscreen);
            } else {
              w.Screenshot();
            }
          }
          break;
        }
        if (auto key = ScanCodeForUsbUsage(static_cast<int>(code))) {
          if (key->extended) machine.PressKeyNow(kExtendedPrefix);
          machine.PressKeyNow(down ? key->make : static_cast<uint8_t>(key->make | kBreakBit));
        }
        break;
      }
      default:
        break;
    }
  }
}

void Window::Present() {
  Impl& w = *impl_;
  if (!w.redraw) return;
  if (const pc::Frame* shown = w.Shown()) {
    w.Draw(*shown);
  } else {
    w.Draw(w.frame);
    w.have_frame = false;
  }
}

}  // namespace host
