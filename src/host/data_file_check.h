// Before a run: does the folder the program will read hold a karvonia.dat it can use? The
// program's own answer to a missing or short file is its Spanish message, on its own screen;
// this is the host's one line on standard error that says where it looked and what it found.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

// One line (without "karvonia: " and the newline) when dos_directory has no karvonia.dat (as
// DOS finds names, without regard to case) or one that is not the 127957 bytes of a data file;
// nullopt when it has one of the right size. looked_in names the folders searched, in order.
std::optional<std::string> CheckDataFile(const std::filesystem::path& dos_directory,
                                         const std::vector<std::filesystem::path>& looked_in);

}  // namespace host
