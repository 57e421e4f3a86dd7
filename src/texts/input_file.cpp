/*
 * Reads a whole file or pipe into memory, up to a limit, and tells failures apart by an
 * InputResult and a sentence. ReadInput opens the path, checks the kind on the open descriptor,
 * lets ReadUpTo collect the bytes and then judges their number. Fd holds the descriptor, so every
 * return closes it.
 */
#include "texts/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace texts {
namespace {

// Words for a refusal message. ReadInput asks only after ruling out a regular file, so the last
// line serves the kinds not tested above.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe (FIFO)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Sole owner of a descriptor: copying is barred because two owners would close it twice. A
// negative value, from a failed open, is held but not closed.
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

// Reads until the end or `want` bytes. The descriptor is non-blocking: an empty pipe is waited
// for with poll, which a signal interrupts (EINTR is then the answer, whatever the handler's
// flags). -1 with errno on a failed read.
ssize_t ReadUpTo(int fd, size_t want, std::string& bytes) {
  bytes.clear();
  size_t have = 0;
  while (have < want) {
    const size_t chunk = std::min<size_t>(want - have, 64 * 1024);
    // Room is made before the read, which may fill less of it; the resize after the loop cuts the
    // unused tail.
    bytes.resize(have + chunk);
    const ssize_t n = ::read(fd, bytes.data() + have, chunk);
    if (n < 0 && errno == EAGAIN) {
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, -1) < 0) {
        bytes.resize(have);
        return -1;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) {
      bytes.resize(have);
      return -1;
    }
    if (n < 0) return -1;
    // Zero is the end of the file, and also what a FIFO gives while no writer has it open, hence
    // the empty-pipe test in ReadInput.
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  bytes.resize(have);
  return static_cast<ssize_t>(have);
}

}  // namespace

// On kRead *why is left untouched, so callers must go by the result.
InputResult ReadInput(const std::string& path, const InputRules& rules, std::string& bytes,
                      std::string* why, uint64_t* file_bytes) {
  bytes.clear();
  if (file_bytes != nullptr) *file_bytes = 0;
  auto fail = [&](InputResult result, const std::string& text) {
    if (why != nullptr) *why = text;
    return result;
  };
  auto failed_read = [&](int code) {
    return fail(InputResult::kRefused, code == EINTR
                                           ? "reading " + path + " was interrupted"
                                           : "cannot read " + path + ": " + std::strerror(code));
  };
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Saved first, since building the message may change errno.
    const int code = errno;
    return code == ENOENT
               ? fail(InputResult::kMissing, "cannot read " + path + ": " + std::strerror(code))
               : failed_read(code);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed_read(errno);
  const bool pipe = S_ISFIFO(st.st_mode);
  if (!S_ISREG(st.st_mode) && !(pipe && rules.pipes)) {
    return fail(InputResult::kRefused, path + " is " + KindOf(st.st_mode) + ", not " + rules.what);
  }
  // The one extra byte tells a file of exactly the limit from a longer one: with a limit of 10,
  // reading 11 bytes means too long, and the text is cut back to 10.
  if (ReadUpTo(fd.get(), rules.limit + 1, bytes) < 0) return failed_read(errno);
  if (pipe && bytes.empty()) {
    return fail(InputResult::kRefused, path + " is a pipe (FIFO) that nothing was written into");
  }
  // A pipe's st_size need not count what came through it, so the larger of the two is given. A
  // regular file of 5000 bytes under a limit of 1000 yields 1001 bytes read and reports 5000.
  if (file_bytes != nullptr) {
    *file_bytes = std::max<uint64_t>(static_cast<uint64_t>(st.st_size), bytes.size());
  }
  if (bytes.size() > rules.limit) {
    bytes.resize(rules.limit);
    return fail(InputResult::kTooLong,
                path + " is longer than " +
                    (rules.limit % (1 << 20) == 0 ? std::to_string(rules.limit >> 20) + " MiB"
                                                  : std::to_string(rules.limit) + " bytes"));
  }
  return InputResult::kRead;
}

}  // namespace texts
