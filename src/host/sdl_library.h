// SDL2, loaded when a window opens rather than with the program: a headless run (a video, the
// frames, a WAV, --check, --version) never needs it, and starting and ending a process with
// SDL and the fifty-odd libraries it brings costs a short render nearly a tenth of its time.
// The calls the window and its speaker make go through one table of pointers, each of the
// type SDL's own header gives its function.
#pragma once

#include <SDL.h>

#include <string>

struct SDL_SysWMinfo;

namespace host {

// The library as the Debian package libsdl2-2.0-0 installs it.
inline constexpr const char* kSdlLibrary = "libSDL2-2.0.so.0";
inline constexpr const char* kSdlPackage = "libsdl2-2.0-0";

// Every SDL function the host calls, by its name without the SDL_ prefix.
#define KARVONIA_SDL_CALLS(X) \
  X(CloseAudioDevice)         \
  X(CreateRenderer)           \
  X(CreateTexture)            \
  X(CreateWindow)             \
  X(DestroyRenderer)          \
  X(DestroyTexture)           \
  X(DestroyWindow)            \
  X(GL_GetProcAddress)        \
  X(GetCurrentVideoDriver)    \
  X(GetDisplayBounds)         \
  X(GetError)                 \
  X(GetRendererInfo)          \
  X(GetRendererOutputSize)    \
  X(GetWindowDisplayIndex)    \
  X(GetWindowPixelFormat)     \
  X(GetWindowPosition)        \
  X(GetWindowSize)            \
  X(GetWindowSurface)         \
  X(InitSubSystem)            \
  X(LockSurface)              \
  X(OpenAudioDevice)          \
  X(PauseAudioDevice)         \
  X(PeepEvents)               \
  X(PumpEvents)               \
  X(Quit)                     \
  X(QuitSubSystem)            \
  X(RenderClear)              \
  X(RenderCopy)               \
  X(RenderPresent)            \
  X(SetHint)                  \
  X(SetRenderDrawColor)       \
  X(SetRenderTarget)          \
  X(SetTextureScaleMode)      \
  X(SetWindowFullscreen)      \
  X(SetWindowPosition)        \
  X(SetWindowSize)            \
  X(UnlockSurface)            \
  X(UpdateTexture)            \
  X(UpdateWindowSurface)      \
  X(UpdateWindowSurfaceRects)

// The window manager's part, whose header (SDL_syswm.h) brings X11's into whoever includes
// it: only the window does; it checks there that this is SDL's own type.
using SdlGetWindowWMInfo = SDL_bool(SDLCALL*)(SDL_Window* window, SDL_SysWMinfo* info);

struct SdlCalls {
// The argument is the member's name, which parentheses would not leave one.
#define KARVONIA_SDL_POINTER(name) \
  decltype(&SDL_##name) name = nullptr;  // NOLINT(bugprone-macro-parentheses)
  KARVONIA_SDL_CALLS(KARVONIA_SDL_POINTER)
#undef KARVONIA_SDL_POINTER
  SdlGetWindowWMInfo GetWindowWMInfo = nullptr;
};

// Opens `library` and fills `calls` from it. On failure, `error` is one line that names the
// library, what is missing from it, the package to install and the headless way instead, and
// nothing stays loaded.
bool LoadSdlCalls(const char* library, SdlCalls* calls, std::string* error);

// SDL's calls for this process, loaded from kSdlLibrary the first time; null (with `error`)
// when it cannot be. It stays loaded to the end: SDL's threads and hooks live on in it.
const SdlCalls* LoadSdl(std::string* error);

// The table after a LoadSdl that succeeded (a call before one is a bug of ours).
const SdlCalls& Sdl();

}  // namespace host
