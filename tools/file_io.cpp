/*
 * Reads the tool's inputs through texts::ReadInput and writes its outputs through
 * host::OutputFile, turning their results into this tool's types. An OutputSet is used in two
 * steps: Add writes and closes each file under a temporary name, then Commit renames them in the
 * order they were added.
 */
#include "file_io.h"

#include <memory>

#include "media/output_file.h"
#include "texts/input_file.h"

namespace dat {

ReadOutcome ReadRegularFile(const std::string& path, size_t limit, std::vector<uint8_t>& bytes,
                            uint64_t& file_bytes, std::string& error) {
  std::string read;
  const texts::InputResult result =
      texts::ReadInput(path, {limit, false, "a data file"}, read, &error, &file_bytes);
  bytes.assign(read.begin(), read.end());
  switch (result) {
    case texts::InputResult::kRead:
    case texts::InputResult::kTooLong:  // the first `limit` bytes are what is wanted
      return ReadOutcome::kRead;
    case texts::InputResult::kMissing:
      return ReadOutcome::kMissing;
    case texts::InputResult::kRefused:
      break;
  }
  return ReadOutcome::kRefused;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error) {
  std::string read;
  const bool ok = texts::ReadInput(path, {kInputLimitBytes, true, "a file"}, read, error) ==
                  texts::InputResult::kRead;
  if (ok) {
    bytes.assign(read.begin(), read.end());
  } else {
    // Unlike ReadRegularFile, a failed or overlong read hands back nothing, not the part that was
    // read.
    bytes.clear();
  }
  return ok;
}

// Defined here because the header only declares OutputFile, and deleting one through unique_ptr
// needs the complete type.
OutputSet::OutputSet() = default;
OutputSet::~OutputSet() = default;

bool OutputSet::Add(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string& error) {
  auto file = std::make_unique<host::OutputFile>();
  // Closed at once, the file waits under its temporary name for Commit.
  if (!file->Open(path, &error) || !file->Write(bytes.data(), bytes.size(), &error) ||
      !file->Close(&error)) {
    // The file that failed never joins the set and is destroyed here; those added earlier stay in
    // it.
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
