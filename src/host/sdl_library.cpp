/*
 * Resolves SDL's functions at run time with dlopen and dlsym into a table of typed pointers.
 * LoadSdl runs LoadSdlCalls on the one table that ProcessSdl holds, and Sdl then hands out that
 * same table, so LoadSdl has to succeed first.
 */
#include "host/sdl_library.h"

#include <dlfcn.h>

#include <cassert>

namespace host {
namespace {

std::string Missing(const std::string& what) {
  return "cannot start SDL, which the window and its sound need (" + what +
         "): install the Debian package " + kSdlPackage +
         ", or run without a window (--headless, with --video, --wav or --frames)";
}

struct Loaded {
  bool ok = false;
  SdlCalls calls;
};

// Sets `*call` to the library's `name`; the first name not found is kept in `absent`.
template <typename Call>
void Find(void* handle, const char* name, Call* call, const char** absent) {
  *call = reinterpret_cast<Call>(dlsym(handle, name));
  if (*call == nullptr && *absent == nullptr) *absent = name;
}

Loaded& ProcessSdl() {
  static Loaded loaded;
  return loaded;
}

}  // namespace

bool LoadSdlCalls(const char* library, SdlCalls* calls, std::string* error) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may return null, which a std::string cannot be built from, hence the fallback text.
    const char* why = dlerror();
    *error = Missing(why != nullptr ? why : std::string(library) + " not found");
    return false;
  }
  // Filled locally, so `*calls` stays as it was when a name is missing.
  SdlCalls found;
  const char* absent = nullptr;
// For CloseAudioDevice this looks up "SDL_CloseAudioDevice" and stores it in
// found.CloseAudioDevice.
#define KARVONIA_SDL_FIND(name) Find(handle, "SDL_" #name, &found.name, &absent);
  KARVONIA_SDL_CALLS(KARVONIA_SDL_FIND)
#undef KARVONIA_SDL_FIND
  Find(handle, "SDL_GetWindowWMInfo", &found.GetWindowWMInfo, &absent);
  if (absent != nullptr) {
    dlclose(handle);
    *error =
        Missing(std::string(library) + " has no " + absent + ": it is not SDL 2.0.12 or later");
    return false;
  }
  *calls = found;
  // The handle is not closed on success: the pointers are valid only while the library stays
  // loaded.
  return true;
}

const SdlCalls* LoadSdl(std::string* error) {
  Loaded& loaded = ProcessSdl();
  // A failed load leaves `ok` false, so the next call tries again.
  if (!loaded.ok) loaded.ok = LoadSdlCalls(kSdlLibrary, &loaded.calls, error);
  return loaded.ok ? &loaded.calls : nullptr;
}

const SdlCalls& Sdl() {
  assert(ProcessSdl().ok);
  return ProcessSdl().calls;
}

}  // namespace host
