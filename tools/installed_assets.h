// Where karvonia-dat takes the sources a command line does not give: the checkout's assets/
// for the tool in its build folder, else the assets installed with it, found from its own
// location so that a relocated prefix works.
#pragma once

#include <filesystem>
#include <optional>

namespace dat {

// The checkout's source_assets when binary_folder is build_folder; else the installed assets
// folder, installed_from_bin relative to binary_folder; "assets" when the binary's folder is
// not known.
std::filesystem::path ChooseAssetsFolder(const std::optional<std::filesystem::path>& binary_folder,
                                         const std::filesystem::path& installed_from_bin,
                                         const std::filesystem::path& build_folder,
                                         const std::filesystem::path& source_assets);

// ChooseAssetsFolder for this program: its own folder, the install layout, and the build
// folder and checkout it was built in.
std::filesystem::path DefaultAssetsFolder();

}  // namespace dat
