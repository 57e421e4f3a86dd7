// The window's choice of drawing path from what SDL reports about the display. Only X11 can be
// tried live here (Xvfb); the table covers the displays users have.
#include <gtest/gtest.h>

#include "host/window.h"

namespace host {
namespace {

// ChooseDrawPath gets nothing but a report, so a display that is not at hand can be checked as a
// plain value.
TEST(DrawPathTest, TheRendererWhereAGpuDrawsElseTheCpuIntoTheWindowSurface) {
  using Surface = DisplayReport::Surface;
  // surface_through_renderer has a meaning only in rows that expect kAskSurface. The other rows
  // carry false as a filler.
  struct Case {
    const char* name;
    DisplayReport report;
    DrawPath path;
    bool surface_through_renderer;
  };
  // A row that ends before the surface leaves it at DisplayReport's default, the state before a
  // surface was asked for. Rows on the same display then show the second step: X11 with GL on the
  // CPU first gives kAskSurface, then kCpuCanvas once the surface is kWritable, or kRenderer once
  // it is kNone. With neither surface nor renderer the answer is kCannotDraw. The off-screen
  // driver gives kNoDisplay unless it was asked for by name.
  const Case cases[] = {
      {"X11 with a GPU", {"x11", false, true, true, false}, DrawPath::kRenderer, false},
      {"X11, GL on the CPU: ask for the display's own pixels",
       {"x11", false, true, true, true},
       DrawPath::kAskSurface,
       false},
      {"X11, GL on the CPU, a surface",
       {"x11", false, true, true, true, Surface::kWritable},
       DrawPath::kCpuCanvas,
       false},
      {"X11, no renderer, a surface",
       {"x11", false, false, false, false, Surface::kWritable},
       DrawPath::kCpuCanvas,
       false},
      {"X11, a renderer not accelerated",
       {"x11", false, true, false, false},
       DrawPath::kAskSurface,
       false},
      {"X11 of 16-bit pixels: GL on the CPU after all",
       {"x11", false, true, true, true, Surface::kNone},
       DrawPath::kRenderer,
       false},
      {"Wayland with a GPU", {"wayland", false, true, true, false}, DrawPath::kRenderer, false},
      {"Wayland, GL on the CPU: a surface SDL may put through a renderer",
       {"wayland", false, true, true, true},
       DrawPath::kAskSurface,
       true},
      {"Wayland, GL on the CPU, a surface",
       {"wayland", false, true, true, true, Surface::kWritable},
       DrawPath::kCpuCanvas,
       false},
      {"Wayland, no surface: the renderer that there is",
       {"wayland", false, true, true, true, Surface::kNone},
       DrawPath::kRenderer,
       false},
      {"no renderer, no surface",
       {"wayland", false, false, false, false, Surface::kNone},
       DrawPath::kCannotDraw,
       false},
      {"SDL fell back to off-screen drawing",
       {"offscreen", false, true, true, true},
       DrawPath::kNoDisplay,
       false},
      {"SDL's dummy driver", {"dummy"}, DrawPath::kNoDisplay, false},
      {"off-screen drawing asked for by name",
       {"offscreen", true, false, false, false, Surface::kWritable},
       DrawPath::kCpuCanvas,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DrawChoice choice = ChooseDrawPath(c.report);
    EXPECT_EQ(choice.path, c.path);
    // The flag is compared only where a surface is still to be asked for; on other paths its value
    // is left open.
    if (c.path == DrawPath::kAskSurface) {
      EXPECT_EQ(choice.surface_through_renderer, c.surface_through_renderer);
    }
  }
}

}  // namespace
}  // namespace host
