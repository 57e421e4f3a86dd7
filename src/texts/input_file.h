// An input file read without ever waiting on what is not a file: opened without blocking (a
// FIFO with no writer would otherwise hold the open for ever), its kind checked before a byte
// is read, and read up to a bound (a link to /dev/zero never ends). Every reader of a user's
// file goes through here: the texts file, the data file, the tool's build and play inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace texts {

enum class InputResult { kRead, kMissing, kRefused, kTooLong };

struct InputRules {
  size_t limit = 0;    // the most bytes taken; a longer file is kTooLong (bytes holds the first)
  bool pipes = false;  // a pipe is read to its end (a shell's <(...)); else it is refused
  const char* what = "a file";  // what the reader expects, for the message: "a texts file"
};

// Reads the file at path. For anything but kRead, *why (when given) is a sentence naming the
// path and the reason: a folder, a device, a socket, a pipe when pipes are not taken, a pipe
// that nothing writes into, a read interrupted by a signal (the caller sees its own flag), a
// file longer than the limit. *file_bytes (when given) is the file's size, which may be more
// than was read.
InputResult ReadInput(const std::string& path, const InputRules& rules, std::string& bytes,
                      std::string* why, uint64_t* file_bytes = nullptr);

}  // namespace texts
