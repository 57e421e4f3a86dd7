#include "pc/memory.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pc {

struct Memory::Impl {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kAddressSpaceBytes + kGuardBytes, 0);
};

Memory::Memory() : impl_(std::make_unique<Impl>()) {}
Memory::~Memory() = default;
uint8_t* Memory::Data() { return impl_->bytes.data(); }
const uint8_t* Memory::Data() const { return impl_->bytes.data(); }

// Addresses wrap within the space plus guard, so no access can leave the buffer.
static uint32_t Clip(uint32_t physical) { return physical % (kAddressSpaceBytes + kGuardBytes); }

uint8_t Memory::Read8(uint32_t physical) const { return impl_->bytes[Clip(physical)]; }
void Memory::Write8(uint32_t physical, uint8_t value) { impl_->bytes[Clip(physical)] = value; }
uint16_t Memory::Read16(uint32_t physical) const {
  return static_cast<uint16_t>(Read8(physical) | (Read8(physical + 1) << 8));
}
void Memory::Write16(uint32_t physical, uint16_t value) {
  Write8(physical, static_cast<uint8_t>(value));
  Write8(physical + 1, static_cast<uint8_t>(value >> 8));
}
uint32_t Memory::Read32(uint32_t physical) const {
  const uint32_t high = Read16(physical + 2);
  return high << 16 | Read16(physical);
}
void Memory::Write32(uint32_t physical, uint32_t value) {
  Write16(physical, static_cast<uint16_t>(value));
  Write16(physical + 2, static_cast<uint16_t>(value >> 16));
}

// The free space is kept outside the region as a sorted list of disjoint, non-adjacent
// [start, end) ranges, all on paragraph boundaries.
struct Heap::Impl {
  struct Range {
    uint32_t start, end;
  };
  uint32_t base, limit;
  std::vector<Range> free;
};

static uint32_t RoundUp16(uint64_t bytes) {
  return static_cast<uint32_t>(std::min<uint64_t>((bytes + 15) & ~uint64_t{15}, 0xFFFFFFF0u));
}

Heap::Heap(uint32_t base, uint32_t bytes) : impl_(std::make_unique<Impl>()) {
  impl_->base = base & ~15u;
  // Only whole paragraphs can be handed out.
  impl_->limit = impl_->base + (bytes & ~15u);
  if (impl_->limit > impl_->base) impl_->free.push_back({impl_->base, impl_->limit});
}

Heap::~Heap() = default;
Heap::Heap(Heap&&) noexcept = default;
Heap& Heap::operator=(Heap&&) noexcept = default;
uint32_t Heap::Bytes() const { return impl_->limit - impl_->base; }

uint32_t Heap::LargestFreeBlock() const {
  uint32_t largest = 0;
  for (const auto& r : impl_->free) largest = std::max(largest, r.end - r.start);
  return largest;
}

uint32_t Heap::FreeBytes() const {
  uint32_t total = 0;
  for (const auto& r : impl_->free) total += r.end - r.start;
  return total;
}

// A request of 0 bytes takes nothing and gives the lowest free address (or the region's end
// when nothing is free), which a later Release of 0 bytes leaves alone.
std::optional<uint32_t> Heap::Allocate(uint32_t bytes) {
  uint32_t size = RoundUp16(bytes);
  if (size == 0) return impl_->free.empty() ? impl_->limit : impl_->free.front().start;
  auto& free = impl_->free;
  for (size_t i = 0; i < free.size(); ++i) {
    if (free[i].end - free[i].start < size) continue;
    uint32_t at = free[i].start;
    free[i].start += size;
    if (free[i].start == free[i].end) free.erase(free.begin() + static_cast<ptrdiff_t>(i));
    return at;
  }
  return std::nullopt;
}

// Returns [physical, physical + size) to the free space. A block that reaches outside the
// region is clipped to it, and parts that are already free stay free once: a wrong release
// can never make the heap hand out memory twice or outside its region.
void Heap::Release(uint32_t physical, uint32_t bytes) {
  uint64_t start = physical & ~uint64_t{15};
  uint64_t end = std::min<uint64_t>(uint64_t{physical} + RoundUp16(bytes), impl_->limit);
  start = std::max<uint64_t>(start, impl_->base);
  end &= ~uint64_t{15};
  if (end <= start) return;
  auto& free = impl_->free;
  Impl::Range merged{static_cast<uint32_t>(start), static_cast<uint32_t>(end)};
  std::vector<Impl::Range> out;
  out.reserve(free.size() + 1);
  bool placed = false;
  for (const auto& r : free) {
    if (r.end < merged.start) {
      out.push_back(r);
    } else if (r.start > merged.end) {
      if (!placed) out.push_back(merged), placed = true;
      out.push_back(r);
    } else {  // overlapping or touching: fold into the released range
      merged.start = std::min(merged.start, r.start);
      merged.end = std::max(merged.end, r.end);
    }
  }
  if (!placed) out.push_back(merged);
  free = std::move(out);
}

}  // namespace pc
