/*
 * Serves read-only file handles from a table of slots, each holding a host stream with its size
 * and position. Open resolves the name through Find, which screens it with IsBareName, and fills
 * the lowest free slot. Seek, Read and Close reach the slot through Get, whose null for an unused
 * or out-of-range handle becomes their false result. The position lives in the slot, so Seek only
 * stores a number and Read moves the stream.
 */
#include "pc/dos_files.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace pc {

DosFiles::DosFiles(std::filesystem::path folder)
    : folder_(std::move(folder)), files_(kHandleCount) {}
DosFiles::~DosFiles() = default;

bool DosFiles::IsBareName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char c : name) {
    // Where char is signed, bytes from 80h up would be negative and fail the control-character
    // test below.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?') return false;
  }
  // Two dots are refused anywhere in the name, so "A..B" fails too.
  return name.find("..") == std::string_view::npos;
}

static bool SameDosName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::filesystem::path> DosFiles::Find(std::string_view name) const {
  if (!IsBareName(name)) return std::nullopt;
  std::error_code ec;
  std::filesystem::path exact = folder_ / std::string(name);
  // An exact spelling wins over names that differ only in case; otherwise the first match in
  // directory order, which is unspecified, is taken.
  if (std::filesystem::is_regular_file(exact, ec)) return exact;
  std::filesystem::directory_iterator it(folder_, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (SameDosName(it->path().filename().string(), name)) return it->path();
  }
  return std::nullopt;
}

std::optional<uint16_t> DosFiles::Open(std::string_view name) {
  auto path = Find(name);
  if (!path) return std::nullopt;
  // Slots 0-4 are never filled, so Get gives null for them as for a closed handle.
  for (uint16_t h = kFirstHandle; h < kHandleCount; ++h) {
    if (files_[h]) continue;
    auto file = std::make_unique<OpenFile>();
    file->stream.open(*path, std::ios::binary);
    if (!file->stream) return std::nullopt;
    std::error_code ec;
    file->size = std::filesystem::file_size(*path, ec);
    if (ec) return std::nullopt;
    // The slot is taken only once the stream is open and the size known; an earlier failure leaves
    // it free and closes the stream.
    files_[h] = std::move(file);
    return h;
  }
  return std::nullopt;  // too many open files
}

DosFiles::OpenFile* DosFiles::Get(uint16_t handle) {
  return handle < kHandleCount ? files_[handle].get() : nullptr;
}

// DOS lets the position go past the end; reads there give 0 bytes.
bool DosFiles::Seek(uint16_t handle, uint32_t offset) {
  OpenFile* f = Get(handle);
  if (!f) return false;
  f->position = offset;
  return true;
}

bool DosFiles::Read(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& bytes_read) {
  bytes_read = 0;
  OpenFile* f = Get(handle);
  if (!f) return false;
  // Past the end, size minus position would wrap to a huge unsigned number, so this test must come
  // before the subtraction.
  if (f->position >= f->size || count == 0) return true;
  // With size 1000, position 900 and count 512, n is 100; the position becomes 1000 and the next
  // read gives 0 bytes.
  uint64_t n = std::min<uint64_t>(count, f->size - f->position);
  // An earlier short read leaves the stream's fail bit set, and seekg would then not move.
  f->stream.clear();
  f->stream.seekg(static_cast<std::streamoff>(f->position));
  f->stream.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(n));
  auto got = f->stream.gcount();
  if (got < 0) got = 0;
  bytes_read = static_cast<uint16_t>(got);
  f->position += static_cast<uint64_t>(got);
  return true;
}

bool DosFiles::Close(uint16_t handle) {
  OpenFile* f = Get(handle);
  if (!f) return false;
  files_[handle].reset();
  return true;
}

}  // namespace pc
