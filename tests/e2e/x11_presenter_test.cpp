// The X11 presenter on a virtual X display: what is drawn into its image reaches the window
// where it was drawn, only the rectangles presented change, and a new size gives a new, black
// image; an image narrower by a whole multiple is repeated across by the server.
#ifdef KARVONIA_HAVE_X11_PRESENTER
// gtest and the runner first: Xlib's macros (None, Bool, Status) would break their names.
// clang-format off
#include <gtest/gtest.h>
#include "e2e/host_runner.h"
#include "host/x11_presenter.h"
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

// SDL's video start-up talks to D-Bus, whose library keeps a buffer to the end of the process:
// not ours to find in a sanitizer build.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace host_test {
namespace {

class X11PresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    const auto started = StartXvfb(xvfb_, "640x480x24");
    ASSERT_TRUE(started) << "Xvfb did not start";
    display_name_ = *started;
    setenv("DISPLAY", display_name_.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("presenter", 0, 0, kWidth, kHeight, SDL_WINDOW_SHOWN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window_, &info));
    xwindow_ = info.info.x11.window;
    reader_ = XOpenDisplay(display_name_.c_str());
    ASSERT_NE(reader_, nullptr);
    // Mapped before anything is read back from it.
    XWindowAttributes a{};
    for (int i = 0;
         i < 100 && (XGetWindowAttributes(reader_, xwindow_, &a), a.map_state != IsViewable); ++i)
      SDL_Delay(20);
  }
  void TearDown() override {
    if (reader_) XCloseDisplay(reader_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    unsetenv("SDL_VIDEODRIVER");
    if (xvfb_) {
      xvfb_->Signal(SIGTERM);
      xvfb_->Wait();
    }
  }

  // The window's pixel at x, y as 0xRRGGBB, read from the server.
  std::vector<uint32_t> ReadWindow() {
    XImage* image = XGetImage(reader_, xwindow_, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    std::vector<uint32_t> pixels;
    if (image == nullptr) return pixels;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
    XDestroyImage(image);
    return pixels;
  }

  static constexpr int kWidth = 64, kHeight = 48;
  std::optional<Process> xvfb_;
  std::string display_name_;
  SDL_Window* window_ = nullptr;
  ::Window xwindow_ = 0;
  Display* reader_ = nullptr;
};

TEST_F(X11PresenterTest, ShowsWhatWasDrawnAndOnlyWherePresented) {
  auto presenter = host::X11Presenter::Open(window_);
  ASSERT_NE(presenter, nullptr);
  ASSERT_TRUE(presenter->Prepare(kWidth, kHeight));
  ASSERT_EQ(presenter->Width(), kWidth);
  ASSERT_EQ(presenter->Height(), kHeight);
  const SDL_PixelFormat* format = presenter->Format();
  auto colour = [](int x, int y, int k) {
    return uint32_t(x * 4) << 16 | uint32_t(y * 5) << 8 | uint32_t(k);
  };
  auto draw = [&](int k) {
    for (int y = 0; y < kHeight; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(presenter->Pixels() + y * presenter->Pitch());
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t c = colour(x, y, k);
        row[x] = SDL_MapRGB(format, c >> 16, (c >> 8) & 0xFF, c & 0xFF);
      }
    }
  };
  draw(77);
  const SDL_Rect all{0, 0, kWidth, kHeight};
  presenter->Present(&all, 1);
  presenter->Finish();  // returns once the server has shown it
  std::vector<uint32_t> shown = ReadWindow();
  ASSERT_EQ(shown.size(), size_t{kWidth} * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      ASSERT_EQ(shown[y * kWidth + x], colour(x, y, 77)) << x << "," << y;

  // Everything drawn again, two rectangles presented: the rest of the window keeps the old.
  ASSERT_TRUE(presenter->Prepare(kWidth, kHeight));
  draw(200);
  const SDL_Rect parts[] = {{8, 4, 16, 8}, {40, 30, 24, 18}};
  presenter->Present(parts, 2);
  presenter->Finish();
  shown = ReadWindow();
  auto inside = [&](int x, int y) {
    for (const SDL_Rect& r : parts)
      if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return true;
    return false;
  };
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      ASSERT_EQ(shown[y * kWidth + x], colour(x, y, inside(x, y) ? 200 : 77)) << x << "," << y;

  // Another size: a new image, all black, and a new generation.
  const uint64_t generation = presenter->Generation();
  ASSERT_TRUE(presenter->Prepare(kWidth / 2, kHeight + 8));
  EXPECT_NE(presenter->Generation(), generation);
  EXPECT_EQ(presenter->Width(), kWidth / 2);
  EXPECT_EQ(presenter->Height(), kHeight + 8);
  int lit = 0;
  for (int y = 0; y < presenter->Height(); ++y)
    for (int x = 0; x < presenter->Width(); ++x)
      lit +=
          reinterpret_cast<const uint32_t*>(presenter->Pixels() + y * presenter->Pitch())[x] != 0;
  EXPECT_EQ(lit, 0);
}

// Images are drawn in turn: after a present the next one is drawn (a new, black one while
// there are fewer than the presenter keeps), each still holding what it held when it was
// presented last, so a caller can bring it up to date; what was presented last is what the
// window shows.
TEST_F(X11PresenterTest, ImagesTakeTurnsAndKeepWhatTheyHeld) {
  auto presenter = host::X11Presenter::Open(window_);
  ASSERT_NE(presenter, nullptr);
  std::vector<uint32_t> held;  // what each image's pixel 0 holds (0, black, before it is drawn)
  std::vector<int> turns;
  const SDL_PixelFormat* format = presenter->Format();
  for (int n = 0; n < 13; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(presenter->Prepare(kWidth, kHeight));
    const int index = presenter->ImageIndex();
    ASSERT_GE(index, 0);
    ASSERT_LT(index, presenter->Images());
    turns.push_back(index);
    if (held.size() <= static_cast<size_t>(index)) held.resize(static_cast<size_t>(index) + 1, 0);
    auto* pixel = reinterpret_cast<uint32_t*>(presenter->Pixels());
    ASSERT_EQ(*pixel, held[static_cast<size_t>(index)]);
    const uint32_t rgb = 0x102030u + static_cast<uint32_t>(n) * 0x010305u;
    *pixel = SDL_MapRGB(format, rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF);
    held[static_cast<size_t>(index)] = *pixel;
    const SDL_Rect corner{0, 0, 1, 1};
    presenter->Present(&corner, 1);
    presenter->Finish();
    ASSERT_EQ(ReadWindow()[0], rgb);
  }
  const int images = presenter->Images();
  EXPECT_GT(images, 1) << "a small window's images take turns";
  for (size_t n = 0; n < turns.size(); ++n) EXPECT_EQ(turns[n], static_cast<int>(n) % images) << n;
}

// An image narrower by a multiple is shown repeated across by the server: window pixel x is
// image pixel x / multiple, exactly, and only the rectangles presented change. A multiple that
// does not divide the window's width gives a whole-width image instead.
TEST_F(X11PresenterTest, ANarrowImageIsRepeatedAcrossByTheServer) {
  auto presenter = host::X11Presenter::Open(window_);
  ASSERT_NE(presenter, nullptr);
  auto colour = [](int x, int y, int k) {
    return uint32_t((x * 9 + k) & 0xFF) << 16 | uint32_t(y * 5) << 8 | uint32_t(k);
  };
  struct Case {
    int asked, across;
  } cases[] = {{2, 2}, {4, 4}, {3, 1}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    ASSERT_TRUE(presenter->Prepare(kWidth, kHeight, c.asked));
    ASSERT_EQ(presenter->Across(), c.across);
    ASSERT_EQ(presenter->Width(), kWidth / c.across);
    auto draw = [&](int k) {
      for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(presenter->Pixels() + y * presenter->Pitch());
        for (int x = 0; x < presenter->Width(); ++x) {
          const uint32_t v = colour(x, y, k);
          row[x] = SDL_MapRGB(presenter->Format(), v >> 16, (v >> 8) & 0xFF, v & 0xFF);
        }
      }
    };
    draw(c.asked);
    const SDL_Rect all{0, 0, presenter->Width(), kHeight};
    presenter->Present(&all, 1);
    // Drawn again; one rectangle of image pixels presented.
    ASSERT_TRUE(presenter->Prepare(kWidth, kHeight, c.asked));
    draw(c.asked + 100);
    const SDL_Rect part{3, 5, 4, 7};
    presenter->Present(&part, 1);
    presenter->Finish();
    const std::vector<uint32_t> shown = ReadWindow();
    ASSERT_EQ(shown.size(), size_t{kWidth} * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const int ix = x / c.across;
        const bool inside = ix >= part.x && ix < part.x + part.w && y >= part.y &&
                            y < part.y + part.h;
        ASSERT_EQ(shown[y * kWidth + x], colour(ix, y, c.asked + (inside ? 100 : 0)))
            << x << "," << y;
      }
    }
  }
}

// A window that is not on X11 gets no presenter (the caller falls back to SDL's surface).
TEST(X11PresenterFallbackTest, NoPresenterForAWindowOffTheX11Display) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("off", 0, 0, 32, 32, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  EXPECT_EQ(host::X11Presenter::Open(window), nullptr);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  unsetenv("SDL_VIDEODRIVER");
}

}  // namespace
}  // namespace host_test
#endif
