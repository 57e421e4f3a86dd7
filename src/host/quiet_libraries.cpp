#include "host/quiet_libraries.h"

#include <dlfcn.h>

#include <cstdarg>

namespace host {
namespace {

// The message hooks, as the libraries' public interfaces declare them.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error,
                                  const char* format, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler handler);
using WaylandLogHandler = void (*)(const char* format, va_list args);
using WaylandSetLogHandler = void (*)(WaylandLogHandler handler);

void DropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
void DropWaylandMessage(const char*, va_list) {}

// The library as SDL will load it, kept loaded so that the hook stays set; null when it is not
// installed (SDL then has no driver that would print).
void* Library(const char* soname) { return dlopen(soname, RTLD_LAZY | RTLD_LOCAL); }

}  // namespace

void QuietLibraryMessages() {
  if (void* alsa = Library("libasound.so.2")) {
    if (auto set = reinterpret_cast<AlsaSetErrorHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
      set(DropAlsaMessage);
  }
  if (void* wayland = Library("libwayland-client.so.0")) {
    if (auto set =
            reinterpret_cast<WaylandSetLogHandler>(dlsym(wayland, "wl_log_set_handler_client")))
      set(DropWaylandMessage);
  }
}

}  // namespace host
