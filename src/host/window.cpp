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

}  // namespace

struct Window::Impl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* text_texture = nullptr;      // 640x400
  SDL_Texture* graphics_texture = nullptr;  // 320x200
  SDL_Texture* upscaled = nullptr;          // the integer multiple, linear to the window
  int upscaled_w = 0, upscaled_h = 0;
  bool fullscreen = false;
  pc::Frame frame;
  bool have_frame = false;
  bool dirty = true;

  // Drawing on the CPU straight into the window's pixels (no GPU: see Open).
  bool cpu_drawn = false;
  bool full_redraw = true;
  SharpScaler scaler;
  std::vector<uint32_t> source;  // the picture in the surface's pixel format
  std::vector<SharpScaler::Span> changed;  // per row, the columns that differ from the shown
  std::array<Uint32, 256> shown_lut{};      // the colours of the palette in source
  pc::Frame shown;               // the frame the window shows, and whether it shows one
  bool showing = false;
  const SDL_Surface* shown_surface = nullptr;
  Uint32 shown_format = 0;

  ~Impl() {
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
      name.insert(name.size() - 4, "-" + std::to_string(n));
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
    graphics_texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24,
                                         SDL_TEXTUREACCESS_STREAMING, kGraphicsWidth,
                                         kGraphicsHeight);
    if (text_texture == nullptr || graphics_texture == nullptr) return false;
    SDL_SetTextureScaleMode(text_texture, SDL_ScaleModeNearest);
    SDL_SetTextureScaleMode(graphics_texture, SDL_ScaleModeNearest);
    return true;
  }

  // Converts the frame into source, marking in each row the columns that changed since the
  // frame shown (every pixel when everything is drawn again).
  void Convert(const SDL_PixelFormat* format, bool everything) {
    const bool graphics = IsGraphicsFrame(frame);
    const int width = graphics ? kGraphicsWidth : kTextWidth;
    const int height = graphics ? kGraphicsHeight : kTextHeight;
    source.resize(static_cast<size_t>(width) * height);
    changed.assign(static_cast<size_t>(height),
                   everything ? SharpScaler::Span{0, width} : SharpScaler::Span{});
    if (graphics) {
      // Pixels of palette indices: a pixel changed if its index did, or its index's colour.
      // The colours are looked up again only when the palette is not the one shown.
      std::array<bool, 256> recoloured{};
      bool any_recoloured = false;
      if (everything || frame.dac != shown.dac) {
        const std::array<uint8_t, 768> palette = DacToRgb8(frame.dac);
        for (int i = 0; i < 256; ++i) {
          const Uint32 colour =
              SDL_MapRGB(format, palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]);
          recoloured[i] = colour != shown_lut[i];
          any_recoloured = any_recoloured || recoloured[i];
          shown_lut[i] = colour;
        }
      }
      const std::array<Uint32, 256>& lut = shown_lut;
      for (int y = 0; y < height; ++y) {
        const uint8_t* in = frame.memory.data() + static_cast<size_t>(y) * width;
        const uint8_t* was = shown.memory.data() + static_cast<size_t>(y) * width;
        int begin = 0, end = width;
        if (!everything && !any_recoloured) {
          const SharpScaler::Span span = SharpScaler::DifferingColumns(in, was, width);
          if (span.begin >= span.end) continue;
          begin = span.begin;
          end = span.end;
        } else if (!everything) {
          auto differs = [&](int x) { return in[x] != was[x] || recoloured[in[x]]; };
          while (begin < width && !differs(begin)) ++begin;
          if (begin == width) continue;
          while (!differs(end - 1)) --end;
        }
        changed[y] = {begin, end};
        uint32_t* out = source.data() + static_cast<size_t>(y) * width;
        for (int x = begin; x < end; ++x) out[x] = lut[in[x]];
      }
      return;
    }
    // A text screen changes seldom (its cursor blinks every 16 frames): drawn whole, and the
    // pixels compared after.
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
      if (begin < end) changed[y] = {begin, end};
    }
  }

  // Sharp scaling into the window surface; false if the surface cannot be written.
  bool DrawOnSurface() {
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!ScalerCanWrite(surface)) return false;
    const Rect43 dest = FitFourThree(surface->w, surface->h);
    const bool graphics = have_frame && IsGraphicsFrame(frame);
    const int width = graphics ? kGraphicsWidth : kTextWidth;
    const int height = graphics ? kGraphicsHeight : kTextHeight;
    // A new surface (the window was resized), another pixel format, a switch between text
    // and graphics or a window event: everything again, borders included.
    const bool everything = full_redraw || surface != shown_surface ||
                            surface->format->format != shown_format || !showing ||
                            IsGraphicsFrame(shown) != graphics ||
                            !scaler.ConfiguredFor(width, height, dest.w, dest.h);
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
    if (everything) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    std::vector<SharpScaler::Rect> bands;
    if (have_frame && dest.w > 0 && dest.h > 0) {
      if (everything) scaler.Configure(width, height, dest.w, dest.h);
      Convert(surface->format, everything);
      if (everything || std::any_of(changed.begin(), changed.end(),
                                    [](const SharpScaler::Span& c) { return c.begin < c.end; })) {
        uint8_t* origin = static_cast<uint8_t*>(surface->pixels) +
                          static_cast<size_t>(dest.y) * surface->pitch +
                          static_cast<size_t>(dest.x) * 4;
        bands = scaler.Scale(source.data(), changed, origin, surface->pitch);
      }
      shown = frame;
      showing = true;
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (everything) {
      SDL_UpdateWindowSurface(window);
    } else if (!bands.empty()) {
      // Only the rectangles that changed go to the display.
      std::vector<SDL_Rect> rects;
      rects.reserve(bands.size());
      for (const SharpScaler::Rect& r : bands) rects.push_back({dest.x + r.x, dest.y + r.y, r.w, r.h});
      SDL_UpdateWindowSurfaceRects(window, rects.data(), static_cast<int>(rects.size()));
    }
    shown_surface = surface;
    shown_format = surface->format->format;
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
    w.cpu_drawn = ScalerCanWrite(SDL_GetWindowSurface(w.window));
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
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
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
