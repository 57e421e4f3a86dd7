#include "host/x11_presenter.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
// Xlib's interface for extensions, for _XSend; its min and max macros are not wanted here.
#include <X11/Xlibint.h>
#undef min
#undef max
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <vector>

namespace host {

namespace {

// How long drawing waits for the server to finish reading the last put. A server that takes
// longer (stopped, or swamped) gets the next frame written over the one it is reading: a torn
// frame at worst, never a hung program.
constexpr auto kCompletionTimeout = std::chrono::milliseconds(250);

// Images drawn in turn, and the size up to which an image has company (a window a few times
// the picture's size; a full-width image on a large screen stays alone).
constexpr int kImages = 4;
constexpr size_t kTurnTakingBytes = size_t{8} << 20;

// X errors while setting up (attaching the memory, making the server's picture) are the
// answer "not here" (a display on another machine, a server without that feature), not a
// reason to end the program as Xlib's default handler would.
bool g_request_failed = false;
int OnRequestError(Display*, XErrorEvent*) {
  g_request_failed = true;
  return 0;
}

// Runs `requests` and waits for the server's answer to them: false if any of them failed.
template <typename F>
bool Succeeds(Display* display, F&& requests) {
  XSync(display, False);
  g_request_failed = false;
  XErrorHandler previous = XSetErrorHandler(OnRequestError);
  const bool sent = requests();
  XSync(display, False);
  XSetErrorHandler(previous);
  return sent && !g_request_failed;
}

bool ByteMask(unsigned long m) {
  return m == 0xFFu || m == 0xFF00u || m == 0xFF0000u || m == 0xFF000000u;
}

}  // namespace

struct X11Presenter::Impl {
  // A connection of our own to the window's display: the completion events come to it, not
  // to SDL's event loop, and nothing here disturbs SDL's requests.
  Display* display = nullptr;
  ::Window window = 0;
  GC gc = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  int completion_type = 0;

  // Pictures repeated across by the server: the window as a RENDER picture, and a pixmap the
  // narrow image is put into, read through a transform that stretches it `across` times.
  XRenderPictFormat* picture_format = nullptr;  // null: no RENDER for this window
  Picture window_picture = 0;
  int across = 1;
  Pixmap pixmap = 0;
  Picture pixmap_picture = 0;

  // The images, drawn in turn: one is drawn while the server may still read the others.
  // Each kept is attached to the server.
  struct Shared {
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
    uint64_t last_put = 0;  // the present that last read it (0: none)
  };
  // Xlib keeps a pointer to each segment: they stay where they were made.
  std::vector<std::unique_ptr<Shared>> images;
  size_t wanted = 1;   // how many images to take turns
  size_t current = 0;  // the one drawn next
  SDL_PixelFormat* format = nullptr;
  uint64_t generation = 0;
  // Presents are numbered from 1. An image is written again only after the server finished
  // the present that last read it, images.size() presents ago. The server handles requests
  // in order, so one completion answers for every present before it: with n images, every
  // (n - 1)-th present asks for one, and the one needed has come at least a present before
  // it is needed: one read that finds it waiting. Most frames then read nothing at all.
  uint64_t presents = 0;
  uint64_t completed = 0;      // every present up to this one is done with
  std::deque<uint64_t> asked;  // presents whose completion has not come yet, oldest first

  ~Impl() {
    DestroyImages();
    if (window_picture) XRenderFreePicture(display, window_picture);
    if (format) SDL_FreeFormat(format);
    if (gc) XFreeGC(display, gc);
    if (display) XCloseDisplay(display);
  }

  XImage* Image() const { return images.empty() ? nullptr : images[current]->image; }

  void DestroyImages() {
    if (images.empty()) return;
    WaitFor(presents);
    DestroyStretch();
    for (const auto& shared : images) XShmDetach(display, &shared->segment);
    XSync(display, False);
    for (const auto& shared : images) Release(*shared);
    images.clear();
    current = 0;
    across = 1;
  }

  static void Release(Shared& shared) {
    if (shared.image != nullptr) {
      shared.image->data = nullptr;  // the pixels are the shared segment's, not Xlib's to free
      XDestroyImage(shared.image);
    }
    if (shared.segment.shmaddr != nullptr && shared.segment.shmaddr != reinterpret_cast<char*>(-1))
      shmdt(shared.segment.shmaddr);
    shared = {};
  }

  // One black image of width x height in memory shared with the server; false (and nothing
  // kept) if it cannot be made.
  bool AddImage(int width, int height) {
    auto made = std::make_unique<Shared>();
    Shared& shared = *made;
    XShmSegmentInfo& segment = shared.segment;
    shared.image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap,
                                   nullptr, &segment, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height));
    XImage* image = shared.image;
    if (image == nullptr) return false;
    if (image->bits_per_pixel != 32 || !ByteMask(image->red_mask) ||
        !ByteMask(image->green_mask) || !ByteMask(image->blue_mask)) {
      Release(shared);
      return false;
    }
    const size_t bytes = static_cast<size_t>(image->bytes_per_line) * height;
    segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment.shmid < 0) {
      Release(shared);
      return false;
    }
    segment.shmaddr = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(segment.shmid, IPC_RMID, nullptr);
      Release(shared);
      return false;
    }
    segment.readOnly = False;
    image->data = segment.shmaddr;
    const bool attached = Succeeds(display, [&] { return XShmAttach(display, &segment) != 0; });
    // Marked for removal now: the segment goes when both sides have let go of it, even if
    // this process dies.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (!attached) {
      Release(shared);
      return false;
    }
    // A new segment is all zero bytes: black in every format taken here.
    images.push_back(std::move(made));
    return true;
  }

  // The first image of width x height, black: false if it cannot be made. The others (up to
  // kImages, or none when they would be large) join one a present, so that a new size or a
  // switch between text and graphics costs one image's making at once, not kImages'.
  bool CreateImages(int width, int height) {
    if (!AddImage(width, height)) return false;
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    wanted = bytes <= kTurnTakingBytes ? kImages : 1;
    current = 0;
    ++generation;
    return true;
  }

  // After a present: the next image in turn, or a new one while fewer than wanted.
  void NextImage() {
    if (images.size() < wanted) {
      const XImage* first = images.front()->image;
      if (AddImage(first->width, first->height)) {
        current = images.size() - 1;
        return;
      }
      wanted = images.size();  // the server or the system would not share more
    }
    current = (current + 1) % images.size();
  }

  void DestroyStretch() {
    if (pixmap_picture) XRenderFreePicture(display, pixmap_picture);
    if (pixmap) XFreePixmap(display, pixmap);
    pixmap_picture = 0;
    pixmap = 0;
  }

  // The server side of an image shown `times` times across: false (and nothing made) if the
  // server would not make it.
  bool CreateStretch(int times) {
    const XImage* image = Image();
    const bool made = Succeeds(display, [&] {
      pixmap = XCreatePixmap(display, window, static_cast<unsigned>(image->width),
                             static_cast<unsigned>(image->height), static_cast<unsigned>(depth));
      pixmap_picture = XRenderCreatePicture(display, pixmap, picture_format, 0, nullptr);
      // The transform maps window pixels to the pixmap's: x / times, y as it is. With nearest
      // pixels, window column x shows image column x / times exactly (1/3 in 16.16 fixed
      // point errs by far less than the sixth of a pixel that would matter at any width).
      XTransform stretch{};
      stretch.matrix[0][0] = XDoubleToFixed(1.0 / times);
      stretch.matrix[1][1] = XDoubleToFixed(1);
      stretch.matrix[2][2] = XDoubleToFixed(1);
      XRenderSetPictureTransform(display, pixmap_picture, &stretch);
      XRenderSetPictureFilter(display, pixmap_picture, FilterNearest, nullptr, 0);
      return pixmap != 0 && pixmap_picture != 0;
    });
    if (!made) {
      DestroyStretch();
      XSync(display, False);
      return false;
    }
    across = times;
    return true;
  }

  bool OurSegment(ShmSeg seg) const {
    for (const auto& shared : images)
      if (shared->segment.shmseg == seg) return true;
    return false;
  }

  // Takes the events Xlib holds (QueuedAlready) or those after one more read, never blocking
  // (QueuedAfterReading). This connection asks for no events, so what comes is completions of
  // our puts, in the order they were asked for.
  void TakeCompletions(int mode) {
    for (int n = XEventsQueued(display, mode); n > 0; --n) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == completion_type &&
          OurSegment(reinterpret_cast<const XShmCompletionEvent*>(&event)->shmseg) &&
          !asked.empty()) {
        completed = std::max(completed, asked.front());
        asked.pop_front();
      }
    }
  }

  // Returns when the server is done with every present up to `present` (or after
  // kCompletionTimeout).
  void WaitFor(uint64_t present) {
    if (completed >= present) return;
    // With images in turn the completion needed has come already: held by Xlib, or one read
    // away.
    TakeCompletions(QueuedAlready);
    if (completed >= present) return;
    if (asked.empty() || asked.back() < present) {
      // No completion asked for covers it (never so in turn taking): one round trip does.
      XSync(display, False);
      TakeCompletions(QueuedAlready);
      completed = std::max(completed, present);
      return;
    }
    TakeCompletions(QueuedAfterReading);
    const auto deadline = std::chrono::steady_clock::now() + kCompletionTimeout;
    while (completed < present) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left.count()) + 1);
      TakeCompletions(QueuedAfterReading);
    }
    if (completed < present) {
      // Given up on: those completions no longer stand for anything.
      completed = present;
      asked.clear();
    }
  }
};

std::unique_ptr<X11Presenter> X11Presenter::Open(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(XDisplayString(info.info.x11.display));
  if (impl->display == nullptr) return nullptr;
  if (!XShmQueryExtension(impl->display)) return nullptr;
  impl->completion_type = XShmGetEventBase(impl->display) + ShmCompletion;
  impl->window = info.info.x11.window;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(impl->display, impl->window, &attributes)) return nullptr;
  impl->visual = attributes.visual;
  impl->depth = attributes.depth;
  impl->gc = XCreateGC(impl->display, impl->window, 0, nullptr);
  if (impl->gc == nullptr) return nullptr;
  int render_event = 0, render_error = 0;
  if (XRenderQueryExtension(impl->display, &render_event, &render_error)) {
    XRenderPictFormat* format = XRenderFindVisualFormat(impl->display, impl->visual);
    Impl& p = *impl;
    if (format != nullptr && Succeeds(p.display, [&] {
          p.window_picture = XRenderCreatePicture(p.display, p.window, format, 0, nullptr);
          return p.window_picture != 0;
        })) {
      p.picture_format = format;
    } else {
      p.window_picture = 0;  // freed with the connection if the server made it after all
    }
  }
  // A first image proves the memory can be shared, and gives the pixel format.
  int width = 0, height = 0;
  SDL_GetWindowSizeInPixels(window, &width, &height);
  if (!impl->CreateImages(std::max(width, 1), std::max(height, 1))) return nullptr;
  const XImage* image = impl->Image();
  impl->format = SDL_AllocFormat(SDL_MasksToPixelFormatEnum(
      32, static_cast<Uint32>(image->red_mask), static_cast<Uint32>(image->green_mask),
      static_cast<Uint32>(image->blue_mask), 0));
  if (impl->format == nullptr) return nullptr;
  return std::unique_ptr<X11Presenter>(new X11Presenter(std::move(impl)));
}

X11Presenter::X11Presenter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Presenter::~X11Presenter() = default;

bool X11Presenter::Prepare(int width, int height, int across) {
  Impl& p = *impl_;
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (across < 2 || p.picture_format == nullptr || width % across != 0) across = 1;
  const XImage* image = p.Image();
  if (image != nullptr && image->width == width / across && image->height == height &&
      p.across == across) {
    p.WaitFor(p.images[p.current]->last_put);
    return true;
  }
  p.DestroyImages();
  if (across > 1) {
    if (p.CreateImages(width / across, height) && p.CreateStretch(across)) return true;
    // The server would not stretch it: the whole width drawn here from now on.
    p.DestroyImages();
    p.picture_format = nullptr;
  }
  return p.CreateImages(width, height);
}

void X11Presenter::Present(const SDL_Rect* rects, int count) {
  Impl& p = *impl_;
  XImage* image = p.Image();
  if (image == nullptr || count <= 0) return;
  const uint64_t present = ++p.presents;
  const bool ask = present % std::max<size_t>(1, p.images.size() - 1) == 0;
  const ::Drawable target = p.across > 1 ? p.pixmap : p.window;
  for (int i = 0; i < count; ++i) {
    const SDL_Rect& r = rects[i];
    // Only the last put asks for a completion: the server handles them in order.
    XShmPutImage(p.display, target, p.gc, image, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.w),
                 static_cast<unsigned>(r.h), ask && i == count - 1);
  }
  if (ask) p.asked.push_back(present);
  if (p.across > 1) {
    // The pixmap is the server's own: stretching it into the window needs no more of ours.
    for (int i = 0; i < count; ++i) {
      const SDL_Rect& r = rects[i];
      XRenderComposite(p.display, PictOpSrc, p.pixmap_picture, None, p.window_picture,
                       r.x * p.across, r.y, 0, 0, r.x * p.across, r.y,
                       static_cast<unsigned>(r.w * p.across), static_cast<unsigned>(r.h));
    }
  }
  // The requests go without XFlush's read after them: nothing is waited for here, and the
  // completions are read when an image needs one.
  XLockDisplay(p.display);
  _XSend(p.display, nullptr, 0);
  XUnlockDisplay(p.display);
  p.images[p.current]->last_put = present;
  p.NextImage();
}

void X11Presenter::Finish() { impl_->WaitFor(impl_->presents); }

uint8_t* X11Presenter::Pixels() const {
  const XImage* image = impl_->Image();
  return image ? reinterpret_cast<uint8_t*>(image->data) : nullptr;
}
int X11Presenter::Pitch() const {
  const XImage* image = impl_->Image();
  return image ? image->bytes_per_line : 0;
}
int X11Presenter::Width() const {
  const XImage* image = impl_->Image();
  return image ? image->width : 0;
}
int X11Presenter::Height() const {
  const XImage* image = impl_->Image();
  return image ? image->height : 0;
}
int X11Presenter::Across() const { return impl_->across; }
int X11Presenter::Images() const { return static_cast<int>(impl_->images.size()); }
int X11Presenter::ImageIndex() const { return static_cast<int>(impl_->current); }
const SDL_PixelFormat* X11Presenter::Format() const { return impl_->format; }
uint64_t X11Presenter::Generation() const { return impl_->generation; }

std::unique_ptr<X11EventProbe> X11EventProbe::Open(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 ||
      info.info.x11.display == nullptr)
    return nullptr;
  return std::unique_ptr<X11EventProbe>(new X11EventProbe(info.info.x11.display));
}

bool X11EventProbe::EventsWaiting() const {
  // No XFlush: Xlib's flush also tries a read. SDL flushes its own requests as it makes them.
  Display* display = static_cast<Display*>(display_);
  if (XEventsQueued(display, QueuedAlready) > 0) return true;
  pollfd fd{ConnectionNumber(display), POLLIN, 0};
  return poll(&fd, 1, 0) != 0;  // an error too is for SDL's look to find
}

}  // namespace host
