// The real-time front-end's window: SDL2 shows the newest frame (text screen or mode 13h) at
// 4:3 with sharp scaling, turns keys into set-1 codes for the machine and keeps F11 (full
// screen) and F12 (screenshot) for itself.
//
// It draws in one of two ways, chosen from what SDL reports (ChooseDrawPath): through SDL's
// renderer where a GPU draws for it, else on the CPU (CpuCanvas) into SDL's window surface.
#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/options.h"
#include "pc/frame.h"
#include "pc/machine.h"

namespace host {

class Window {
 public:
  Window();
  ~Window();

  // False with a one-line reason when there is no display.
  bool Open(const Options& options, std::string* error);
  // Draws the frame at once if it changed (every frame stays on the screen for one display
  // frame, as on the real monitor).
  void OnFrame(const pc::Frame& frame);
  // Handles every pending window event: keys go to the machine, closing the window stops it.
  void Pump(pc::Machine& machine);
  // Draws the newest frame again if the window needs it (after a window event).
  void Present();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What SDL reports about the display, as far as it has been asked.
struct DisplayReport {
  std::string_view video_driver;   // SDL_GetCurrentVideoDriver(): "x11", "wayland", ...
  bool driver_named = false;       // SDL_VIDEODRIVER asked for it by name
  bool renderer = false;           // an accelerated renderer could be made for the window
  bool accelerated = false;        // its flags have SDL_RENDERER_ACCELERATED
  bool rasterized_on_cpu = false;  // its GL is a software rasterizer (Mesa's llvmpipe, softpipe)
  enum class Surface {
    kNotAsked,  // the window surface has not been asked for yet
    kWritable,  // SDL gave one of 32-bit pixels with 8-bit channels
    kNone,      // none, or of pixels the scaler does not write
  };
  Surface surface = Surface::kNotAsked;
};

enum class DrawPath {
  kNoDisplay,   // SDL fell back to drawing off screen: no window for a viewer
  kRenderer,    // SDL's renderer scales the picture
  kAskSurface,  // ask for the window surface next, then choose again
  kCpuCanvas,   // the CPU scales the picture into the window surface
  kCannotDraw,  // neither a renderer nor a surface
};

struct DrawChoice {
  DrawPath path = DrawPath::kCannotDraw;
  // With kAskSurface: whether the surface may be one SDL itself puts through a renderer. Not
  // on X11, where without a GPU that renderer is GL drawn by the CPU: the display's own
  // shared-memory images cost far less. Elsewhere (Wayland) SDL has no other kind.
  bool surface_through_renderer = false;
};

// The drawing path for a display: the renderer where a GPU draws, else the CPU into the window
// surface, else (no surface) whatever renderer there is.
DrawChoice ChooseDrawPath(const DisplayReport& report);

// The screenshot file name for a local time: karvonia-YYYYMMDD-HHMMSS.png.
std::string ScreenshotName(std::time_t when);
// The name for a screenshot in `folder` ("" the current one) that no file has: ScreenshotName's,
// else with -2, -3... before .png. Nothing (and why) when the folder cannot be looked at (no
// permission, a name the system refuses) or no name is free: the key then takes no picture.
std::optional<std::string> FreeScreenshotName(const std::filesystem::path& folder, std::time_t when,
                                              std::string* why);

}  // namespace host
