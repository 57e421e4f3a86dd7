#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/output_file.h"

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

OutputSet::OutputSet() = default;
OutputSet::~OutputSet() = default;

bool OutputSet::Add(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string& error) {
  auto file = std::make_unique<host::OutputFile>();
  // Closed at once, the file waits under its temporary name for Commit.
  if (!file->Open(path, &error) || !file->Write(bytes.data(), bytes.size(), &error) ||
      !file->Close(&error)) {
    return false;
  }
  files_.push_back(std::move(file));
  return true;
}

bool OutputSet::Commit(std::string& error) {
  for (auto& file : files_) {
    if (!file->Commit(&error)) return false;  // the rest are removed with the set
  }
  return true;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* error) {
  std::string why;
  const bool ok = host::WriteFileAtomically(path, bytes, &why);
  if (!ok && error != nullptr) *error = why;
  return ok;
}

}  // namespace dat
