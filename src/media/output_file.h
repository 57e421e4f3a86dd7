// An output file that never costs the user an earlier one. A regular target (or a new name) is
// written under a temporary name in the target's own folder, made with O_EXCL and O_NOFOLLOW
// under an unpredictable name, so a planted link is never followed; only a complete file is
// renamed over the target, and an unfinished one is removed. A target that is not a regular file
// (a device, a pipe, a terminal, standard output) cannot be replaced: it is written in place, as
// a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace host {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Abandon(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes the temporary file beside `target` (or opens a non-regular target); false with a
  // one-line reason. A target that is a symbolic link to a regular file is refused, neither
  // followed nor replaced; a link to a device (/dev/stdout) is written into.
  bool Open(const std::filesystem::path& target, std::string* error);
  bool IsOpen() const { return fd_ >= 0; }
  // Opened and neither committed nor abandoned yet.
  bool IsPending() const { return pending_; }
  // Written in place with no seek (a device, a pipe, a terminal).
  bool IsStream() const { return stream_; }
  int Fd() const { return fd_; }
  const std::filesystem::path& Target() const { return target_; }
  // The file being written: the temporary name, or the target itself for a stream.
  const std::filesystem::path& WritingPath() const { return writing_; }

  // Writes all of data at the end (EINTR and short writes retried).
  bool Write(const void* data, size_t size, std::string* error);
  // Writes at an offset of a file that is not a stream (a header brought up to date).
  bool WriteAt(uint64_t offset, const void* data, size_t size, std::string* error);
  // Closes the file, which stays under its temporary name until Commit or Abandon; false (the
  // file removed) when the close reports a lost write.
  bool Close(std::string* error);
  // Closes the file if need be and renames it over the target; on failure the temporary file
  // is gone.
  bool Commit(std::string* error);
  // Closes and removes the temporary file (a stream is only closed). Safe to call twice.
  void Abandon();

 private:
  bool Fail(int code, std::string* error);

  int fd_ = -1;
  bool stream_ = false;
  bool pending_ = false;  // opened and neither committed nor abandoned
  bool owns_fd_ = true;
  std::filesystem::path target_;   // as the user named it, for messages
  std::filesystem::path writing_;  // the temporary name
};

// A fresh temporary file in the folder open as dir_fd, named after `name` with an
// unpredictable part, created with O_EXCL and O_NOFOLLOW; its name in *temp_name. -1 with errno.
int CreateTemporaryAt(int dir_fd, const std::string& name, std::string* temp_name);

// Writes bytes to path whole through an OutputFile. False with a one-line reason.
bool WriteFileAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                         std::string* error);

// Whether path names the file that this process's standard output is (a link such as
// /dev/stdout, or the very file stdout was redirected to).
bool IsStandardOutput(const std::filesystem::path& path);

// The end of a program whose standard output carried text: flushes it, and when a write to it
// failed (a full disk, a closed pipe) says so on standard error; returns `code`, or 1 for a run
// that would have returned 0, so a lost output never passes for success.
int FinishStandardOutput(const char* program, int code);

}  // namespace host
