// The real-time front-end's window: SDL2 draws the newest frame (text screen or mode 13h) at
// 4:3 with sharp scaling, turns keys into set-1 codes for the machine and keeps F11 (full
// screen) and F12 (screenshot) for itself.
#pragma once

#include <ctime>
#include <memory>
#include <string>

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
  // Keeps a copy of the newest frame and draws it if it changed.
  void OnFrame(const pc::Frame& frame);
  // Handles every pending window event: keys go to the machine, closing the window stops it.
  void Pump(pc::Machine& machine);
  // Draws the newest frame if it changed or the window needs it.
  void Present();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 4:3 rectangle centred in a window of w x h: {x, y, width, height}.
struct Rect43 {
  int x, y, w, h;
};
Rect43 FitFourThree(int window_w, int window_h);

// The screenshot file name for a local time: karvonia-YYYYMMDD-HHMMSS.png.
std::string ScreenshotName(std::time_t when);

}  // namespace host
