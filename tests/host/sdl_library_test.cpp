// SDL loaded by name when a window opens: what a missing library or a library without SDL's
// calls tells the user, and that the real one gives every call.
#include "host/sdl_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace host {
namespace {

TEST(SdlLibraryTest, AMissingLibraryOrCallIsOneLineNamingTheLibraryThePackageAndHeadless) {
  struct Case {
    const char* library;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"libkarvonia-no-such-library.so.0", {"libkarvonia-no-such-library.so.0"}},
      // A library that is there but is not SDL: the first call missing is named.
      {"libz.so.1", {"libz.so.1 has no SDL_", "2.0.12"}},
  };
  for (const Case& c : cases) {
    SdlCalls calls;
    std::string error;
    EXPECT_FALSE(LoadSdlCalls(c.library, &calls, &error)) << c.library;
    std::vector<std::string> said = c.said;
    said.insert(said.end(), {"SDL", kSdlPackage, "--headless"});
    for (const std::string& part : said)
      EXPECT_NE(error.find(part), std::string::npos) << part << " in: " << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 0) << error;
    // Nothing half-filled is handed back.
#define KARVONIA_SDL_UNSET(name) EXPECT_EQ(calls.name, nullptr) << #name;
    KARVONIA_SDL_CALLS(KARVONIA_SDL_UNSET)
#undef KARVONIA_SDL_UNSET
  }
}

TEST(SdlLibraryTest, TheInstalledLibraryGivesEveryCall) {
  std::string error;
  const SdlCalls* calls = LoadSdl(&error);
  ASSERT_NE(calls, nullptr) << error;
#define KARVONIA_SDL_SET(name) EXPECT_NE(calls->name, nullptr) << #name;
  KARVONIA_SDL_CALLS(KARVONIA_SDL_SET)
#undef KARVONIA_SDL_SET
  EXPECT_NE(calls->GetWindowWMInfo, nullptr);
  EXPECT_EQ(&Sdl(), calls);
}

}  // namespace
}  // namespace host
