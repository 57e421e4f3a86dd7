/*
 * Writes output so that a regular file appears under its name only when complete. Open makes a
 * temporary file in the target's own folder, Write and WriteAt fill it, and Commit closes it and
 * renames it over the target; Abandon deletes it instead. Standard output, devices and pipes are
 * streams, written directly with no rename. pending_ marks an output neither committed nor
 * abandoned, and fd_ is -1 once closed, so the two together tell each call what is left to do.
 */
#include "media/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace host {

namespace {

// Sixteen hex digits from the kernel's random source (the clock and the process id as a
// fallback, which O_EXCL still keeps safe).
std::string RandomPart() {
  uint64_t value = 0;
  // GRND_NONBLOCK makes the call fail rather than wait when the kernel's pool is not ready yet,
  // which leads to the fallback.
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    value = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
            static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(now.tv_sec);
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Loops because write may take only part of the data. A return of 0 is reported as ENOSPC, since
// trying again could loop forever. `code` is set only on failure.
bool WriteWhole(int fd, const void* data, size_t size, int* code) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *code = n < 0 ? errno : ENOSPC;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The caller owns the returned descriptor. Only a name already taken is worth another try with new
// random digits; any other error returns -1 at once with errno as openat left it.
int CreateTemporaryAt(int dir_fd, const std::string& name, std::string* temp_name) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Hidden and plainly unfinished, should a killed run leave it behind.
    std::string candidate = "." + name + "." + RandomPart() + ".part";
    const int fd =
        openat(dir_fd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *temp_name = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Besides "-", matches a path that leads to the same device and inode as descriptor 1, such as
// /dev/stdout or the very file the shell redirected output to. A path that does not exist does not
// match.
bool IsStandardOutput(const std::filesystem::path& path) {
  if (path == "-") return true;
  struct stat target {};
  struct stat out {};
  return stat(path.c_str(), &target) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
         target.st_dev == out.st_dev && target.st_ino == out.st_ino;
}

// Returns false so that callers can report and return in one statement.
bool OutputFile::Fail(int code, std::string* error) {
  if (error) *error = "cannot write " + target_.string() + ": " + std::strerror(code);
  return false;
}

bool OutputFile::Open(const std::filesystem::path& target, std::string* error) {
  // An output still pending from an earlier Open is dropped first, while target_, stream_ and
  // owns_fd_ still describe it.
  Abandon();
  target_ = target;
  stream_ = false;
  owns_fd_ = true;
  if (IsStandardOutput(target)) {
    fd_ = STDOUT_FILENO;
    // Keeps Close and Abandon from closing the process's standard output.
    owns_fd_ = false;
    stream_ = true;
    pending_ = true;
    writing_ = target;
    return true;
  }
  struct stat st {};
  mode_t mode = 0;  // an existing file's, which its replacement keeps
  // stat follows links, so the type and mode here are those of the file at the end; the link
  // itself needs the lstat below.
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      if (error) *error = "cannot write " + target.string() + ": it is a folder";
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      // A device, a pipe or a terminal: written as it is.
      fd_ = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd_ < 0) return Fail(errno, error);
      stream_ = true;
      pending_ = true;
      writing_ = target;
      return true;
    }
    mode = st.st_mode & 07777;
    // A link to a file is not written through: a link someone else planted would make the run
    // replace the file it names (a shared folder, a link to ~/.profile). Replacing the link
    // itself would lose what the user meant it for; the message names both ways out.
    struct stat link {};
    if (lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      std::error_code ec;
      const auto resolved = std::filesystem::read_symlink(target, ec);
      if (error) {
        *error = "cannot write " + target.string() + ": it is a symbolic link" +
                 (ec ? std::string() : " to " + resolved.string()) +
                 ", which is not written through; name the file itself, or remove the link";
      }
      return false;
    }
  }
  std::filesystem::path folder = target_.parent_path();
  // A bare name such as "out.wav" has no parent path, and an empty path cannot be opened.
  if (folder.empty()) folder = ".";
  const std::string name = target_.filename().string();
  if (name.empty() || name == "." || name == "..") {
    if (error) *error = "cannot write " + target.string() + ": not a file name";
    return false;
  }
  const int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    const int code = errno;
    if (error) {
      *error = "cannot write " + target.string() + ": " +
               (code == ENOENT ? "the folder " + folder.string() + " does not exist"
                               : std::string(std::strerror(code)));
    }
    return false;
  }
  std::string temp;
  fd_ = CreateTemporaryAt(dir_fd, name, &temp);
  // Saved before close, which may overwrite errno.
  const int code = errno;
  close(dir_fd);
  if (fd_ < 0) return Fail(code, error);
  // fchmod is not narrowed by the umask as the creation mode is, so a 0664 file stays 0664.
  if (mode != 0) fchmod(fd_, mode);
  pending_ = true;
  // Same folder, thus the same file system as a rule, which rename requires.
  writing_ = folder / temp;
  return true;
}

bool OutputFile::Write(const void* data, size_t size, std::string* error) {
  if (fd_ < 0) return Fail(EBADF, error);
  int code = 0;
  return WriteWhole(fd_, data, size, &code) || Fail(code, error);
}

// pwrite leaves the descriptor's position alone, so a later Write carries on where the last one
// ended. Streams have no offsets and are refused.
bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t size, std::string* error) {
  if (fd_ < 0 || stream_) return Fail(ESPIPE, error);
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(n < 0 ? errno : ENOSPC, error);
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Leaves pending_ set on success, so Commit or Abandon can still follow; a second Close then
// returns true without doing anything.
bool OutputFile::Close(std::string* error) {
  if (!pending_) return Fail(EBADF, error);
  if (fd_ < 0) return true;
  const int fd = fd_;
  // Cleared before closing, so that the Abandon below cannot close the same number twice.
  fd_ = -1;
  // close() reports a write that a network or quota-limited file system held back.
  if ((owns_fd_ && close(fd) != 0 && errno != EINTR)) {
    const int code = errno;
    Abandon();
    return Fail(code, error);
  }
  return true;
}

// Closing comes first, so an error reported only then leaves the old target in place. A stream is
// done at that point; otherwise the rename swaps the new file in as one step, and if it fails the
// temporary file is removed.
bool OutputFile::Commit(std::string* error) {
  if (!Close(error)) return false;
  pending_ = false;
  if (stream_) return true;
  if (rename(writing_.c_str(), target_.c_str()) != 0) {
    const int code = errno;
    unlink(writing_.c_str());
    writing_.clear();
    return Fail(code, error);
  }
  writing_.clear();
  return true;
}

// Does nothing after a Commit or a second time. Bytes already sent to a stream stay sent.
void OutputFile::Abandon() {
  if (!pending_) return;
  pending_ = false;
  if (fd_ >= 0 && owns_fd_) close(fd_);
  fd_ = -1;
  if (!stream_ && !writing_.empty()) unlink(writing_.c_str());
  writing_.clear();
}

bool WriteFileAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                         std::string* error) {
  OutputFile file;
  if (!file.Open(path, error)) return false;
  if (!file.Write(bytes.data(), bytes.size(), error)) return false;
  return file.Commit(error);
}

// Meant for the end of a run: cout is flushed before stdout, as its bytes may pass through
// stdout's buffer. A failure turns code 0 into 1, but a nonzero code such as 3 is kept.
int FinishStandardOutput(const char* program, int code) {
  std::cout.flush();
  const bool stream_failed = !std::cout;
  errno = 0;
  const bool flush_failed = std::fflush(stdout) != 0;
  const int flush_errno = flush_failed ? errno : 0;
  // ferror also catches a write that failed earlier, when this flush had nothing left to send; no
  // reason is printed then.
  if (!stream_failed && !flush_failed && std::ferror(stdout) == 0) return code;
  std::fprintf(stderr, "%s: cannot write standard output%s%s\n", program,
               flush_errno != 0 ? ": " : "", flush_errno != 0 ? std::strerror(flush_errno) : "");
  return code == 0 ? 1 : code;
}

}  // namespace host
