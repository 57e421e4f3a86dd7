/*
 * Picks the default assets folder from where the running binary lies. DefaultAssetsFolder asks
 * Linux for the binary's path and hands its folder, with the paths set at build time, to
 * ChooseAssetsFolder, which does the choosing.
 */
#include "installed_assets.h"

#include <system_error>

// Set by the build: the assets folder relative to the installed binaries, the build folder
// and the checkout's assets.
#ifndef KARVONIA_ASSETS_FROM_BIN
#define KARVONIA_ASSETS_FROM_BIN "../share/karvonia/assets"
#endif
#ifndef KARVONIA_BUILD_FOLDER
#define KARVONIA_BUILD_FOLDER ""
#endif
#ifndef KARVONIA_SOURCE_ASSETS
#define KARVONIA_SOURCE_ASSETS "assets"
#endif

namespace dat {

namespace fs = std::filesystem;

fs::path ChooseAssetsFolder(const std::optional<fs::path>& binary_folder,
                            const fs::path& installed_from_bin, const fs::path& build_folder,
                            const fs::path& source_assets) {
  if (!binary_folder) return "assets";
  std::error_code ec;
  // An empty build folder matches nothing, and a path that cannot be compared sets ec and counts
  // as different.
  if (!build_folder.empty() && fs::equivalent(*binary_folder, build_folder, ec))
    return source_assets;
  // /usr/bin with the default ../share/karvonia/assets becomes /usr/share/karvonia/assets.
  return (*binary_folder / installed_from_bin).lexically_normal();
}

fs::path DefaultAssetsFolder() {
  std::error_code ec;
  std::optional<fs::path> binary_folder;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) binary_folder = exe.parent_path();
  return ChooseAssetsFolder(binary_folder, KARVONIA_ASSETS_FROM_BIN, KARVONIA_BUILD_FOLDER,
                            KARVONIA_SOURCE_ASSETS);
}

}  // namespace dat
