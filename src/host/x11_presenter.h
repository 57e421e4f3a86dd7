// Shows a picture drawn on the CPU in an SDL window on X11 through shared memory, without a
// round trip to the X server per frame: SDL's own window surface waits for the server's reply
// after every update, which costs a sleep and a wake-up each frame. Here the put is sent and
// the server's completion event is looked for only when the memory is about to be written
// again, a frame later, by when it has long arrived. A picture that is an exact multiple of
// its source across can be sent narrow, its width divided by the multiple, and repeated across
// by the server (X RENDER, nearest pixels): a third of the bytes to draw and to send at 3x.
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

  // Makes the image for a window of width x height (a new, black one when the size or the
  // multiple changed) and returns when the server has finished reading the last put, so the
  // pixels may be written. `across` asks for an image width / across wide whose every pixel
  // the server shows `across` times across; Across() tells whether it could (else it is 1
  // and the image is the window's width). False if no image could be made.
  bool Prepare(int width, int height, int across = 1);
  // Sends these rectangles of the image (image pixels) to their place in the window.
  void Present(const SDL_Rect* rects, int count);

  uint8_t* Pixels() const;
  int Pitch() const;
  int Width() const;
  int Height() const;
  // How many window pixels across each image pixel covers.
  int Across() const;
  // The image's pixel format, for SDL_MapRGB.
  const SDL_PixelFormat* Format() const;
  // Changes whenever Prepare makes a new image (its pixels are then all black).
  uint64_t Generation() const;

 private:
  struct Impl;
  explicit X11Presenter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace host
