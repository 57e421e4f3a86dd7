#include "host/window.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "host/frame_render.h"
#include "host/outputs.h"
#include "host/png_writer.h"
#include "host/scan_codes.h"
#include "host/sharp_scaler.h"
#ifdef KARVONIA_HAVE_X11_PRESENTER
#include "host/x11_presenter.h"
#endif

namespace host {

Rect43 FitFourThree(int window_w, int window_h) {
  int w = window_w;
  int h = window_w * 3 / 4;
  if (h > window_h) {
    h = window_h;
    w = window_h * 4 / 3;
  }
  return {(window_w - w) / 2, (window_h - h) / 2, w, h};
}

std::string ScreenshotName(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char name[64];
  std::strftime(name, sizeof name, "karvonia-%Y%m%d-%H%M%S.png", &local);
  return name;
}

namespace {

// An OpenGL renderer whose GL is a software rasterizer (Mesa's llvmpipe or softpipe: a virtual
// display, a VM, no GPU driver). Scaling each frame there keeps a pool of threads busy at more
// than a whole core.
bool OnSoftwareRasterizer(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr ||
      std::strncmp(info.name, "opengl", 6) != 0) {
    return false;
  }
  using GetString = const unsigned char* (*)(unsigned int);
  constexpr unsigned int kGlRenderer = 0x1F01;
  auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = get_string ? get_string(kGlRenderer) : nullptr;
  if (name == nullptr) return false;
  const char* text = reinterpret_cast<const char*>(name);
  return std::strstr(text, "llvmpipe") || std::strstr(text, "softpipe") ||
         std::strstr(text, "Software Rasterizer");
}

// A window surface whose pixels are 32-bit words with 8-bit red, green and blue at byte
// positions: what the CPU scaler writes.
bool ScalerCanWrite(const SDL_Surface* surface) {
  if (surface == nullptr || surface->format == nullptr || surface->format->BytesPerPixel != 4)
    return false;
  auto byte_mask = [](Uint32 m) {
    return m == 0xFFu || m == 0xFF00u || m == 0xFF0000u || m == 0xFF000000u;
  };
  const SDL_PixelFormat* f = surface->format;
  return byte_mask(f->Rmask) && byte_mask(f->Gmask) && byte_mask(f->Bmask);
}

// Changed pixels fewer than this many apart in a row are drawn as one span: a span costs
// about as much as this many pixels.
constexpr int kSpanGap = 64;

// Calls of Pump in a row that may leave an idle display unlooked at.
constexpr int kMaxLooksSkipped = 4;

// Pixels the CPU draws into: the X11 presenter's shared image or SDL's window surface.
struct Canvas {
  uint8_t* pixels = nullptr;
  int pitch = 0;
  int w = 0, h = 0;
  const SDL_PixelFormat* format = nullptr;
  uint64_t identity = 0;  // another value: pixels that show nothing drawn before
  int across = 1;         // window pixels across per canvas pixel (the display repeats them)
  int image = 0;          // which of the pixel buffers drawn in turn this is
};

void FillBlack(const Canvas& canvas) {
  const Uint32 black = SDL_MapRGB(canvas.format, 0, 0, 0);
  for (int y = 0; y < canvas.h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(canvas.pixels + static_cast<size_t>(y) * canvas.pitch);
    std::fill_n(row, canvas.w, black);
  }
}

}  // namespace

struct Window::Impl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* text_texture = nullptr;      // 640x400
  SDL_Texture* graphics_texture = nullptr;  // 320x200
  SDL_Texture* upscaled = nullptr;          // the integer multiple, linear to the window
  int upscaled_w = 0, upscaled_h = 0;
  bool fullscreen = false;
  pc::Frame frame;  // the newest picture; drawn on the CPU, the one the window shows
  bool have_frame = false;
  bool dirty = true;

  // Drawing on the CPU straight into the window's pixels (no GPU: see Open), which go to the
  // display through the presenter when there is one, else through SDL's window surface.
  bool cpu_drawn = false;
#ifdef KARVONIA_HAVE_X11_PRESENTER
  std::unique_ptr<X11Presenter> presenter;
  std::unique_ptr<X11EventProbe> event_probe;
#endif
  int looks_skipped = 0;
  bool full_redraw = true;
  SharpScaler scaler;
  std::vector<uint32_t> source;            // a text picture in the surface's pixel format
  SharpScaler::Changes changed;            // per row, the columns that differ from the shown
  std::array<Uint32, 256> shown_lut{};     // the colours of frame's palette, that format
  std::vector<uint8_t> recoloured_indices;  // palette entries whose colour changed this frame
  ChangeHistory history;                   // for the presenter's images, drawn in turn
  std::vector<SDL_Rect> rects;
  bool showing = false;                    // whether the canvas shows frame
  bool shown_graphics = false;
  uint64_t shown_canvas = 0;
  Uint32 shown_format = 0;

  ~Impl() {
#ifdef KARVONIA_HAVE_X11_PRESENTER
    presenter.reset();  // its connection lets go of the window before the window goes
#endif
    if (upscaled) SDL_DestroyTexture(upscaled);
    if (graphics_texture) SDL_DestroyTexture(graphics_texture);
    if (text_texture) SDL_DestroyTexture(text_texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  void DropUpscaled() {
    if (upscaled) SDL_DestroyTexture(upscaled);
    upscaled = nullptr;
    upscaled_w = upscaled_h = 0;
  }

  void Screenshot() {
    if (!have_frame) return;
    std::string name = ScreenshotName(std::time(nullptr));
    for (int n = 2; std::filesystem::exists(name); ++n) {
      name = ScreenshotName(std::time(nullptr));
      name.insert(name.size() - 4, '-' + std::to_string(n));
    }
    std::string error;
    if (WriteFileAtomically(name, EncodeFramePng(frame), &error)) {
      std::fprintf(stderr, "karvonia: screenshot %s\n", name.c_str());
    } else {
      std::fprintf(stderr, "karvonia: %s\n", error.c_str());
    }
  }

  void Draw() {
    if (cpu_drawn) {
      if (DrawOnSurface()) {
        dirty = false;
        return;
      }
      // The surface became one the scaler cannot write (another pixel format after a mode
      // switch): SDL's renderer from now on.
      cpu_drawn = false;
      if (!MakeRenderer()) {
        dirty = false;
        return;
      }
    }
    DrawWithRenderer();
  }

  // SDL's renderer and its two textures: the GPU's when there is one worth using (see Open),
  // else SDL's software renderer.
  bool MakeRenderer() {
    if (renderer == nullptr) {
      renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
    }
    if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (renderer == nullptr) {
      renderer =
          SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
    }
    if (renderer == nullptr) return false;
    text_texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                     kTextWidth, kTextHeight);
    graphics_texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                          kGraphicsWidth, kGraphicsHeight);
    if (text_texture == nullptr || graphics_texture == nullptr) return false;
    SDL_SetTextureScaleMode(text_texture, SDL_ScaleModeNearest);
    SDL_SetTextureScaleMode(graphics_texture, SDL_ScaleModeNearest);
    return true;
  }

  // Marks in each row the columns that changed since the picture shown (every pixel when
  // everything is drawn again). A graphics frame `next`, when given, is compared with the one
  // shown and copied into it where it differs: a frame costs one pass over its pixels and a
  // copy of its changed spans. Its colours are looked up as it is scaled; a text picture is
  // drawn into source.
  void Convert(const SDL_PixelFormat* format, bool everything, const pc::Frame* next) {
    const bool graphics = IsGraphicsFrame(frame);
    const int width = graphics ? kGraphicsWidth : kTextWidth;
    const int height = graphics ? kGraphicsHeight : kTextHeight;
    changed.Clear();
    if (graphics) {
      const pc::Frame& from = next != nullptr ? *next : frame;
      // Pixels of palette indices: a pixel changed if its index did, or its index's colour.
      // The colours are looked up again only when the palette is not the one shown.
      std::array<bool, 256> recoloured{};
      recoloured_indices.clear();
      if (everything || from.dac != frame.dac) {
        const std::array<uint8_t, 768> palette = DacToRgb8(from.dac);
        for (int i = 0; i < 256; ++i) {
          const Uint32 colour =
              SDL_MapRGB(format, palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]);
          recoloured[i] = colour != shown_lut[i];
          if (recoloured[i]) recoloured_indices.push_back(static_cast<uint8_t>(i));
          shown_lut[i] = colour;
        }
      }
      // A fading line changes a colour or two: its pixels are found as changed ones are. A
      // palette fade changes most of the picture: each row from its first to its last.
      const bool few_recoloured =
          recoloured_indices.size() <= static_cast<size_t>(SharpScaler::kMaxMarked);
      for (int y = 0; y < height; ++y) {
        const size_t row = static_cast<size_t>(y) * width;
        const uint8_t* in = from.memory.data() + row;
        uint8_t* was = frame.memory.data() + row;
        const size_t first = changed.spans.size();
        if (everything) {
          changed.Add({0, width});
        } else if (few_recoloured) {
          // Most rows stay as they were: with no colour changed, one whole-row compare finds
          // those. The rest change in scattered places (a scroller's letters, the flames).
          if (!recoloured_indices.empty() || std::memcmp(in, was, static_cast<size_t>(width)) != 0)
            SharpScaler::AddDifferingSpans(in, was, width, kSpanGap, &changed,
                                           recoloured_indices.data(),
                                           static_cast<int>(recoloured_indices.size()));
        } else {
          auto differs = [&](int x) { return in[x] != was[x] || recoloured[in[x]]; };
          int begin = 0, end = width;
          while (begin < width && !differs(begin)) ++begin;
          while (end > begin && !differs(end - 1)) --end;
          if (begin < end) changed.Add({begin, end});
        }
        if (in != was) {
          for (size_t i = first; i < changed.spans.size(); ++i) {
            const auto [begin, end] = changed.spans[i];
            std::memcpy(was + begin, in + begin, static_cast<size_t>(end - begin));
          }
        }
        changed.EndRow();
      }
      if (next != nullptr) {
        frame.number = next->number;
        frame.time = next->time;
        frame.dac = next->dac;
      }
      return;
    }
    // A text screen changes seldom (its cursor blinks every 16 frames): drawn whole, and the
    // pixels compared after.
    source.resize(static_cast<size_t>(width) * height);
    const RgbImage image = RenderFrame(frame);
    for (int y = 0; y < height; ++y) {
      uint32_t* out = source.data() + static_cast<size_t>(y) * width;
      const uint8_t* in = image.At(0, y);
      int begin = everything ? 0 : width, end = everything ? width : 0;
      for (int x = 0; x < width; ++x, in += 3) {
        const Uint32 pixel = SDL_MapRGB(format, in[0], in[1], in[2]);
        if (out[x] != pixel) {
          begin = std::min(begin, x);
          end = x + 1;
        }
        out[x] = pixel;
      }
      if (begin < end) changed.Add({begin, end});
      changed.EndRow();
    }
  }

  // The canvas for this frame: the presenter's image at the window's size, else the window
  // surface (locked if it must be). False if neither can be written. Where the picture,
  // `picture_width` pixels wide, fills an exact multiple of itself across, the presenter is
  // asked for an image of one pixel per picture pixel across, repeated by the display.
  bool OpenCanvas(Canvas* canvas, SDL_Surface** surface, int picture_width) {
#ifdef KARVONIA_HAVE_X11_PRESENTER
    if (presenter) {
      int width = 0, height = 0;
      SDL_GetWindowSizeInPixels(window, &width, &height);
      const Rect43 dest = FitFourThree(width, height);
      int across = picture_width > 0 && dest.w % picture_width == 0 ? dest.w / picture_width : 1;
      if (across < 2 || dest.x % across != 0) across = 1;
      if (presenter->Prepare(width, height, across)) {
        *canvas = {presenter->Pixels(), presenter->Pitch(),
                   presenter->Width(),  presenter->Height(),
                   presenter->Format(), (uint64_t{1} << 63) | presenter->Generation(),
                   presenter->Across(),  presenter->ImageIndex()};
        return true;
      }
      // No shared image at this size (the system's shared memory ran out): SDL's surface.
      presenter.reset();
    }
#endif
    SDL_Surface* s = SDL_GetWindowSurface(window);
    if (!ScalerCanWrite(s)) return false;
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return false;
    *surface = s;
    *canvas = {static_cast<uint8_t*>(s->pixels), s->pitch, s->w, s->h, s->format,
               reinterpret_cast<uintptr_t>(s)};
    return true;
  }

  // Sends the rectangles drawn (all of the canvas if whole) to the display.
  void ShowCanvas(const Canvas& canvas, SDL_Surface* surface, bool whole,
                  const std::vector<SDL_Rect>& rects) {
    if (surface != nullptr && SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    const SDL_Rect all{0, 0, canvas.w, canvas.h};
#ifdef KARVONIA_HAVE_X11_PRESENTER
    if (surface == nullptr) {
      if (whole) {
        presenter->Present(&all, 1);
      } else if (!rects.empty()) {
        presenter->Present(rects.data(), static_cast<int>(rects.size()));
      }
      return;
    }
#endif
    if (whole) {
      SDL_UpdateWindowSurface(window);
    } else if (!rects.empty()) {
      SDL_UpdateWindowSurfaceRects(window, rects.data(), static_cast<int>(rects.size()));
    }
  }

  // Sharp scaling into the window's pixels; false if they cannot be written. A graphics
  // frame `next` following a graphics frame is drawn where it differs from the one shown.
  bool DrawOnSurface(const pc::Frame* next = nullptr) {
    Canvas canvas;
    SDL_Surface* surface = nullptr;
    const pc::Frame* picture = next != nullptr ? next : have_frame ? &frame : nullptr;
    const int picture_width = picture == nullptr       ? 0
                              : IsGraphicsFrame(*picture) ? kGraphicsWidth
                                                          : kTextWidth;
    if (!OpenCanvas(&canvas, &surface, picture_width)) return false;
    if (next != nullptr) {
      if (!IsGraphicsFrame(*next) || !IsGraphicsFrame(frame)) {
        frame = *next;
        next = nullptr;
      }
      have_frame = true;
    }
    // The picture's place in canvas pixels (the window's, divided across by the multiple).
    Rect43 dest = FitFourThree(canvas.w * canvas.across, canvas.h);
    dest.x /= canvas.across;
    dest.w /= canvas.across;
    const bool graphics = have_frame && IsGraphicsFrame(frame);
    const int width = graphics ? kGraphicsWidth : kTextWidth;
    const int height = graphics ? kGraphicsHeight : kTextHeight;
    // New pixels (the window was resized), another pixel format, a switch between text
    // and graphics or a window event: everything again, borders included.
    const bool everything = full_redraw || canvas.identity != shown_canvas ||
                            canvas.format->format != shown_format || !showing ||
                            shown_graphics != graphics ||
                            !scaler.ConfiguredFor(width, height, dest.w, dest.h);
    if (everything) {
      FillBlack(canvas);
      history.Forget();  // every other canvas is drawn whole when its turn comes
      if (next != nullptr) frame = *next;
      next = nullptr;
    }
    bool whole = everything;
    rects.clear();
    if (have_frame && dest.w > 0 && dest.h > 0) {
      if (everything) scaler.Configure(width, height, dest.w, dest.h);
      Convert(canvas.format, everything, next);
      // What this canvas lacks: the changes of this picture and of those drawn since it was
      // last drawn, or all of it.
      const SharpScaler::Changes* draw = history.Lacking(canvas.image, changed);
      if (draw == nullptr && !whole) FillBlack(canvas);
      whole = whole || draw == nullptr;
      if (draw == nullptr || draw->Any()) {
        uint8_t* origin = canvas.pixels + static_cast<size_t>(dest.y) * canvas.pitch +
                          static_cast<size_t>(dest.x) * 4;
        // Only the rectangles that changed go to the display (an empty list: every pixel).
        const std::vector<SharpScaler::Span> every_pixel;
        auto scale = [&](auto&&... picture) -> const std::vector<SharpScaler::Rect>& {
          return draw != nullptr ? scaler.Scale(picture..., *draw, origin, canvas.pitch)
                                 : scaler.Scale(picture..., every_pixel, origin, canvas.pitch);
        };
        const std::vector<SharpScaler::Rect>& written =
            graphics ? scale(frame.memory.data(), shown_lut.data()) : scale(source.data());
        for (const SharpScaler::Rect& r : written)
          rects.push_back({dest.x + r.x, dest.y + r.y, r.w, r.h});
      }
      history.Drawn(canvas.image, changed);
      showing = true;
      shown_graphics = graphics;
    }
    ShowCanvas(canvas, surface, whole, rects);
    shown_canvas = canvas.identity;
    shown_format = canvas.format->format;
    full_redraw = false;
    return true;
  }

  void DrawWithRenderer() {
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(renderer, &out_w, &out_h);
    const Rect43 dest = FitFourThree(out_w, out_h);
    SDL_SetRenderTarget(renderer, nullptr);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (have_frame) {
      const RgbImage image = RenderFrame(frame);
      SDL_Texture* source = image.width == kTextWidth ? text_texture : graphics_texture;
      SDL_UpdateTexture(source, nullptr, image.rgb.data(), image.width * 3);
      // Sharp scaling: nearest-neighbour to the smallest integer multiple that covers the
      // 4:3 rectangle, then linear down to it, so every source pixel gets the same size and
      // the edges stay crisp at any window size.
      const int k = std::max({1, (dest.w + image.width - 1) / image.width,
                              (dest.h + image.height - 1) / image.height});
      SDL_Texture* last = source;
      {
        const int w = image.width * k, h = image.height * k;
        if (upscaled == nullptr || upscaled_w != w || upscaled_h != h) {
          if (upscaled) SDL_DestroyTexture(upscaled);
          upscaled =
              SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET, w, h);
          upscaled_w = w;
          upscaled_h = h;
          if (upscaled) SDL_SetTextureScaleMode(upscaled, SDL_ScaleModeLinear);
        }
        if (upscaled != nullptr && SDL_SetRenderTarget(renderer, upscaled) == 0) {
          SDL_RenderCopy(renderer, source, nullptr, nullptr);
          SDL_SetRenderTarget(renderer, nullptr);
          last = upscaled;
        }
      }
      const SDL_Rect rect{dest.x, dest.y, dest.w, dest.h};
      SDL_RenderCopy(renderer, last, nullptr, &rect);
    }
    SDL_RenderPresent(renderer);
    dirty = false;
  }
};

Window::Window() : impl_(std::make_unique<Impl>()) {}
Window::~Window() = default;

bool Window::Open(const Options& options, std::string* error) {
  auto unset = [](const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr || *v == '\0';
  };
  // No X or Wayland display named (a console can still ask SDL for one by SDL_VIDEODRIVER).
  if (unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("SDL_VIDEODRIVER")) {
    *error = "no display to open a window on: use --headless";
    return false;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *error = std::string("no display to open a window on (") + SDL_GetError() + "): use --headless";
    return false;
  }
  // With no display SDL falls back to drawing off screen; that is no window for a viewer
  // (unless SDL_VIDEODRIVER asks for it by name).
  const char* driver = SDL_GetCurrentVideoDriver();
  if (unset("SDL_VIDEODRIVER") && driver != nullptr &&
      (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    *error = "no display to open a window on: use --headless";
    return false;
  }
  Impl& w = *impl_;
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  w.fullscreen = options.fullscreen;
  w.window = SDL_CreateWindow("karvonia", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              320 * options.scale, 240 * options.scale, flags);
  if (w.window == nullptr) {
    *error = std::string("cannot open a window (") + SDL_GetError() + "): use --headless";
    return false;
  }
  w.renderer =
      SDL_CreateRenderer(w.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
  if (w.renderer == nullptr || OnSoftwareRasterizer(w.renderer)) {
    // No GPU (none at all, or GL drawn by the CPU: a virtual display, a VM): scaling each
    // frame on the CPU straight into the window's own pixels, which go to the display as they
    // are, costs a small part of what GL in software or SDL's software renderer do.
    if (w.renderer != nullptr) SDL_DestroyRenderer(w.renderer);
    w.renderer = nullptr;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
#ifdef KARVONIA_HAVE_X11_PRESENTER
    w.presenter = X11Presenter::Open(w.window);
    w.event_probe = X11EventProbe::Open(w.window);
    w.cpu_drawn = w.presenter != nullptr;
#endif
    if (!w.cpu_drawn) w.cpu_drawn = ScalerCanWrite(SDL_GetWindowSurface(w.window));
    // A display with no plain window pixels of its own (Wayland) gets them through a
    // renderer again.
    if (!w.cpu_drawn) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "1");
  }
  if (!w.cpu_drawn && !w.MakeRenderer()) {
    *error = std::string("cannot draw in the window (") + SDL_GetError() + ")";
    return false;
  }
  w.Draw();
  return true;
}

void Window::OnFrame(const pc::Frame& frame) {
  Impl& w = *impl_;
  if (w.cpu_drawn && w.have_frame && IsGraphicsFrame(frame) && IsGraphicsFrame(w.frame)) {
    // Compared with the picture shown, copied and drawn in one go where it changed (all of
    // it if the window needs that), at the retrace that made it.
    if (w.DrawOnSurface(&frame)) {
      w.dirty = false;
      return;
    }
    w.frame = frame;
    w.dirty = true;
    w.Draw();
    return;
  }
  // Only a changed picture needs drawing again (the text cursor blinks every 16 frames).
  if (!w.have_frame || !SamePicture(frame, w.frame)) {
    w.frame = frame;
    w.dirty = true;
  }
  w.have_frame = true;
  // Drawn at once, at the retrace that made it: every frame stays on the screen for one
  // display frame, as on the real monitor, however often events are looked at.
  if (w.dirty) w.Draw();
}

void Window::Pump(pc::Machine& machine) {
  Impl& w = *impl_;
  // One look at the display, then the queue: each SDL_PollEvent would look again. A display
  // that sent nothing is not looked at, but SDL is given a look every kMaxLooksSkipped + 1
  // calls all the same (its own timers, a signal it turned into a quit).
  bool look = true;
#ifdef KARVONIA_HAVE_X11_PRESENTER
  if (w.event_probe && !w.event_probe->EventsWaiting() && w.looks_skipped < kMaxLooksSkipped) {
    look = false;
  }
#endif
  w.looks_skipped = look ? 0 : w.looks_skipped + 1;
  if (look) SDL_PumpEvents();
  SDL_Event event;
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
    switch (event.type) {
      case SDL_QUIT:
        machine.RequestStop(pc::StopReason::kHostQuit, 0);
        break;
      case SDL_WINDOWEVENT:
        w.dirty = true;
        w.full_redraw = true;
        break;
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        // The renderer lost what render targets held (a full-screen switch can do that).
        w.DropUpscaled();
        w.dirty = true;
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const SDL_Scancode code = event.key.keysym.scancode;
        const bool down = event.type == SDL_KEYDOWN;
        if (code == SDL_SCANCODE_F11 || code == SDL_SCANCODE_F12) {
          if (down && !event.key.repeat) {
            if (code == SDL_SCANCODE_F11) {
              w.fullscreen = !w.fullscreen;
              SDL_SetWindowFullscreen(w.window, w.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
              w.DropUpscaled();
              w.dirty = true;
              w.full_redraw = true;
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
  if (impl_->dirty) impl_->Draw();
}

}  // namespace host
