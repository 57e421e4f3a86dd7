// The tool's files: inputs read with a bound and without waiting on what is not a file, outputs
// written under a temporary name beside their target and renamed into place when complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {
class OutputFile;
}

namespace dat {

// The most a build input (a module, a song, a font, a picture) may hold: far above any that
// fits, and a stop for a link to /dev/zero.
inline constexpr size_t kInputLimitBytes = 16 * 1024 * 1024;

enum class ReadOutcome { kRead, kMissing, kRefused };

// The first `limit` bytes of a regular file, and its whole size. Anything else (a FIFO, a
// folder, a device, also through a link) is refused at once: the open never waits for a
// writer. kMissing when there is nothing at path; `error` is then, and for kRefused, a sentence
// that says why.
ReadOutcome ReadRegularFile(const std::string& path, size_t limit, std::vector<uint8_t>& bytes,
                            uint64_t& file_bytes, std::string& error);

// A whole input: a regular file or a pipe (a shell's <(...)), at most kInputLimitBytes; a
// folder, a device or a pipe that nothing writes into is refused at once. `error`, when given, is a
// sentence that says why it failed.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes,
                   std::string* error = nullptr);

// Files written together, each as karvonia writes its outputs (host::OutputFile: a new file of
// an unpredictable name beside its target, created exclusively so that a planted link is never
// followed), and renamed into place only once every one is complete. A failure (a full disk)
// leaves the targets as they were. A target that is a device or a pipe (/dev/stdout) is written
// straight into.
class OutputSet {
 public:
  OutputSet();
  ~OutputSet();  // removes what was not committed
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Writes the bytes for path; false (with `error`) when they cannot be written whole.
  bool Add(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);
  // Renames every file added into place; false (with `error`) when one cannot be.
  bool Commit(std::string& error);

 private:
  std::vector<std::unique_ptr<host::OutputFile>> files_;
};

// One file, written the same way.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* error = nullptr);

}  // namespace dat
