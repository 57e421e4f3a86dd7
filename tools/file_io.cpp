#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

namespace dat {
namespace {

std::string Why(const std::string& path, int error_number) {
  return path + ": " + std::strerror(error_number);
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe (FIFO)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Reads up to limit bytes; -1 and errno on a failed read.
ssize_t ReadUpTo(int fd, size_t limit, std::vector<uint8_t>& bytes) {
  bytes.clear();
  size_t have = 0;
  while (have < limit) {
    const size_t chunk = std::min<size_t>(limit - have, 64 * 1024);
    bytes.resize(have + chunk);
    const ssize_t n = ::read(fd, bytes.data() + have, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  bytes.resize(have);
  return static_cast<ssize_t>(have);
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string TemporaryName(const std::filesystem::path& target) {
  static std::mt19937_64 random{std::random_device{}()};
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random()));
  const std::filesystem::path folder = target.parent_path();
  const std::string name = "." + target.filename().string() + suffix + ".part";
  return (folder.empty() ? std::filesystem::path(name) : folder / name).string();
}

}  // namespace

ReadOutcome ReadRegularFile(const std::string& path, size_t limit, std::vector<uint8_t>& bytes,
                            uint64_t& file_bytes, std::string& error) {
  bytes.clear();
  file_bytes = 0;
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int open_errno = errno;
    error = "cannot read " + Why(path, open_errno);
    return open_errno == ENOENT ? ReadOutcome::kMissing : ReadOutcome::kRefused;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    error = "cannot read " + Why(path, errno);
    return ReadOutcome::kRefused;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + " is " + KindOf(st.st_mode) + ", not a data file";
    return ReadOutcome::kRefused;
  }
  if (ReadUpTo(fd.get(), limit, bytes) < 0) {
    error = "cannot read " + Why(path, errno);
    return ReadOutcome::kRefused;
  }
  file_bytes = std::max<uint64_t>(static_cast<uint64_t>(st.st_size), bytes.size());
  return ReadOutcome::kRead;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error) {
  auto fail = [&](std::string why) {
    if (error != nullptr) *error = std::move(why);
    bytes.clear();
    return false;
  };
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return fail("cannot read " + Why(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("cannot read " + Why(path, errno));
  if (S_ISDIR(st.st_mode)) return fail(path + " is a folder, not a file");
  if (ReadUpTo(fd.get(), kInputLimitBytes + 1, bytes) < 0) {
    return fail("cannot read " + Why(path, errno));
  }
  if (bytes.size() > kInputLimitBytes) {
    return fail(path + " is longer than " + std::to_string(kInputLimitBytes >> 20) + " MiB");
  }
  return true;
}

OutputSet::~OutputSet() {
  for (const Staged& s : staged_) {
    if (!s.temporary.empty()) ::unlink(s.temporary.c_str());
  }
}

bool OutputSet::Add(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      error = path + " is a folder";
      return false;
    }
    // A device or a pipe is written into, never replaced.
    Fd fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 || !WriteAll(fd.get(), bytes)) {
      error = Why(path, errno);
      return false;
    }
    if (::close(fd.release()) != 0) {
      error = Why(path, errno);
      return false;
    }
    return true;
  }
  Staged staged{TemporaryName(path), path};
  Fd fd(::open(staged.temporary.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    error = Why(path, errno);
    return false;
  }
  const bool written = WriteAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  const int write_errno = errno;
  const bool closed = ::close(fd.release()) == 0;
  if (!written || !closed) {
    error = Why(path, written ? errno : write_errno);
    ::unlink(staged.temporary.c_str());
    return false;
  }
  staged_.push_back(std::move(staged));
  return true;
}

bool OutputSet::Commit(std::string& error) {
  bool ok = true;
  for (Staged& s : staged_) {
    if (ok && ::rename(s.temporary.c_str(), s.target.c_str()) == 0) {
      s.temporary.clear();
      continue;
    }
    if (ok) error = Why(s.target, errno);
    ok = false;
  }
  return ok;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* error) {
  OutputSet set;
  std::string why;
  const bool ok = set.Add(path, bytes, why) && set.Commit(why);
  if (!ok && error != nullptr) *error = why;
  return ok;
}

}  // namespace dat
