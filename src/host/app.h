// The whole run of the karvonia binary: the command line, then a window on the real-time clock
// or the headless recorder on the virtual clock, the outputs, and the exit code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/options.h"

namespace host {

// Exit codes of the host's own.
inline constexpr int kExitHostFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitStrict = 3;  // --strict: the program did something the real PC punishes
inline constexpr int kExitMaxTime = 124;

int RunKarvonia(int argc, char** argv);

// The exit code of a run whose program ended with program_code: with --strict, a run that broke
// any of the machine's rules ends with kExitStrict where it would have ended well (0); an ending
// that already says something else (203) keeps its code.
int ExitCodeOfRun(int program_code, bool strict, uint64_t violations);

// A violation as --strict tells it: "DSP byte 0xD3 written while busy at 0.004102 s".
std::string ViolationLine(pc::Nanos t, std::string_view what);

// The folders karvonia.dat is looked for in, in order: --dir alone when given; else the current
// directory, the binary's folder (when known) and the installed data folder.
std::vector<std::filesystem::path> DataFolderCandidates(
    const std::optional<std::filesystem::path>& dir, const std::filesystem::path& current,
    const std::optional<std::filesystem::path>& binary_folder,
    const std::filesystem::path& data_folder);

// The folder mounted as the DOS current directory: --dir; else the first candidate that holds
// karvonia.dat; else the current directory.
std::filesystem::path ChooseDosDirectory(const std::optional<std::filesystem::path>& dir,
                                         const std::filesystem::path& current,
                                         const std::optional<std::filesystem::path>& binary_folder,
                                         const std::filesystem::path& data_folder);

}  // namespace host
