// A small PNG encoder: 8-bit indexed with a palette, or 8-bit RGB. Rows are stored unfiltered
// and packed by our own fast deflate (host/deflate.h): frames are written by the thousand, and
// the flat areas of a 256-colour picture compress well without filters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace host {

// palette_rgb: 3 bytes an entry, `palette_entries` entries (1..256).
std::vector<uint8_t> EncodePngIndexed(int width, int height, const uint8_t* pixels,
                                      const uint8_t* palette_rgb, int palette_entries);
std::vector<uint8_t> EncodePngRgb(int width, int height, const uint8_t* rgb);

// Writes bytes to path whole (through a temporary name, so a reader never sees half a file).
// False with a one-line reason in *error when it cannot.
bool WriteFileAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                         std::string* error);

// The same for `name` inside the folder open as dir_fd (AT_FDCWD: the current one), with no
// look at what is there: in_place writes name itself (a device or a pipe), otherwise
// name.part is written and renamed over name. Errors name the file as `shown`.
bool WriteFileAt(int dir_fd, const std::string& name, bool in_place,
                 const std::vector<uint8_t>& bytes, const std::string& shown, std::string* error);

}  // namespace host
