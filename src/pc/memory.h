// The real-mode address space: 1 MiB of bytes (plus the 64 KiB guard that segment:offset can
// reach past it), and the DOS heap inside it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace pc {

inline constexpr uint32_t kAddressSpaceBytes = 0x100000;
inline constexpr uint32_t kGuardBytes = 0x10000;

class Memory {
 public:
  Memory();
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;
  uint8_t* Data();  // kAddressSpaceBytes + kGuardBytes bytes, physical address 0 first
  const uint8_t* Data() const;
  uint8_t Read8(uint32_t physical) const;
  void Write8(uint32_t physical, uint8_t value);
  uint16_t Read16(uint32_t physical) const;  // little-endian
  void Write16(uint32_t physical, uint16_t value);
  uint32_t Read32(uint32_t physical) const;  // little-endian
  void Write32(uint32_t physical, uint32_t value);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The DOS heap: a region of conventional memory, first fit, 16-byte granularity (every block
// starts on a paragraph and its size is rounded up to 16), no bookkeeping inside the region: a
// heap of exactly 80000 bytes holds a 64000- and a 16000-byte block.
class Heap {
 public:
  // The region starts at physical address `base` (a multiple of 16) and is `bytes` long.
  Heap(uint32_t base, uint32_t bytes);
  ~Heap();
  Heap(Heap&&) noexcept;
  Heap& operator=(Heap&&) noexcept;
  uint32_t Bytes() const;  // whole paragraphs in the region
  uint32_t LargestFreeBlock() const;
  uint32_t FreeBytes() const;
  std::optional<uint32_t> Allocate(uint32_t bytes);  // physical address of the block
  void Release(uint32_t physical, uint32_t bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pc
