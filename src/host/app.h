// The whole run of the karvonia binary: the command line, then a window on the real-time clock
// or the headless recorder on the virtual clock, the outputs, and the exit code.
#pragma once

#include <filesystem>
#include <optional>

#include "host/options.h"

namespace host {

// Exit codes of the host's own.
inline constexpr int kExitHostFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitMaxTime = 124;

int RunKarvonia(int argc, char** argv);

// The folder mounted as the DOS current directory: --dir; else the first of the current
// directory, the binary's folder and the installed data folder that holds karvonia.dat; else
// the current directory.
std::filesystem::path ChooseDosDirectory(const std::optional<std::filesystem::path>& dir,
                                         const std::filesystem::path& current,
                                         const std::optional<std::filesystem::path>& binary_folder,
                                         const std::filesystem::path& data_folder);

}  // namespace host
