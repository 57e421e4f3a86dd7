// Shows a picture drawn on the CPU in an SDL window on X11 through shared memory, without a
// round trip to the X server per frame: SDL's own window surface waits for the server's reply
// after every update, which costs a sleep and a wake-up each frame. Here the put is sent and
// the server's completion event is looked for only when the memory is about to be written
// again, by when it has long arrived. Several images are drawn in turn and one completion
// answers for several presents, so most frames read nothing from the server. A picture that is
// an exact multiple of its source across can be sent narrow, its width divided by the multiple,
// and repeated across by the server (X RENDER, nearest pixels): a third of the bytes to draw and
// to send at 3x.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>

namespace host {

class X11Presenter {
 public:
  // Null when the window is not on X11 or its display has no shared memory for this client
  // (a remote display, no MIT-SHM, a visual whose pixels are not 32-bit RGB words).
  static std::unique_ptr<X11Presenter> Open(SDL_Window* window);
  ~X11Presenter();
  X11Presenter(const X11Presenter&) = delete;
  X11Presenter& operator=(const X11Presenter&) = delete;

  // Makes the images for a window of width x height (new, black ones when the size or the
  // multiple changed) and returns when the server has finished reading the image to draw
  // next, so its pixels may be written. That image holds what it held when it was last
  // presented, Images() presents ago or fewer: the caller brings it up to date. `across`
  // asks for an image width / across wide whose every pixel the server shows `across` times
  // across; Across() tells whether it could (else it is 1 and the image is the window's
  // width). False if no image could be made.
  bool Prepare(int width, int height, int across = 1);
  // Sends these rectangles of the image (image pixels) to their place in the window; the
  // next image in turn is the one to draw next.
  void Present(const SDL_Rect* rects, int count);
  // Returns when the server has finished with every present (what they show is on the window).
  void Finish();

  uint8_t* Pixels() const;
  int Pitch() const;
  int Width() const;
  int Height() const;
  // How many window pixels across each image pixel covers.
  int Across() const;
  // How many images take turns, and which of them Pixels() is (0 to Images() - 1).
  int Images() const;
  int ImageIndex() const;
  // The image's pixel format, for SDL_MapRGB.
  const SDL_PixelFormat* Format() const;
  // Changes whenever Prepare makes new images (their pixels are then all black).
  uint64_t Generation() const;

 private:
  struct Impl;
  explicit X11Presenter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether SDL's own connection to a window's X display has events for it, read already or
// waiting, found without a read: SDL's look at an idle connection tries several reads.
class X11EventProbe {
 public:
  // Null when the window is not on X11.
  static std::unique_ptr<X11EventProbe> Open(SDL_Window* window);
  bool EventsWaiting() const;

 private:
  explicit X11EventProbe(void* display) : display_(display) {}
  void* display_;  // SDL's Display
};

}  // namespace host
