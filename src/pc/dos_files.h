// DOS file handles on the host folder mounted as the current directory, read only.
//
// Only a bare name can be opened: no drive, no path separator, no "." or "..", no wildcard.
// The name is matched against the folder's regular files without regard to case, as DOS
// names are. Handles 0-4 are the standard devices and never given out; at most 15 files are
// open at once (FILES=20).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace pc {

class DosFiles {
 public:
  static constexpr uint16_t kFirstHandle = 5;
  static constexpr uint16_t kHandleCount = 20;

  explicit DosFiles(std::filesystem::path folder);
  ~DosFiles();

  static bool IsBareName(std::string_view name);
  // The host path that a DOS name opens, if any.
  std::optional<std::filesystem::path> Find(std::string_view name) const;

  std::optional<uint16_t> Open(std::string_view name);
  bool Seek(uint16_t handle, uint32_t offset);
  // Reads up to count bytes at the file position; fewer at the end of the file.
  bool Read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& bytes_read);
  bool Close(uint16_t handle);

 private:
  struct OpenFile {
    std::ifstream stream;
    uint64_t size = 0;
    uint64_t position = 0;
  };
  OpenFile* Get(uint16_t handle);

  std::filesystem::path folder_;
  std::vector<std::unique_ptr<OpenFile>> files_;  // index = handle
};

}  // namespace pc
