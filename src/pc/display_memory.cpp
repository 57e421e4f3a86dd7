// The string moves and stores (REP MOVSD / STOSW / STOSD) and the cost of display memory: bytes
// that land in A0000h-BFFFFh take their time at the modelled bus rate.
#include <algorithm>
#include <cstring>

#include "pc/machine_state.h"

namespace pc {
namespace {

constexpr uint32_t kDisplayStart = 0xA0000;
constexpr uint32_t kDisplayEnd = 0xC0000;
constexpr uint32_t kMemoryBytes = kAddressSpaceBytes + kGuardBytes;

// Byte k of the store is byte (k mod size) of the value, low byte first, wherever a piece of
// the store begins. A value of equal bytes is a memset; otherwise the bytes up to the next
// whole value go one by one and the rest is the value's bytes copied a unit at a time.
template <typename T>
auto PatternFill(T value) {
  return [value](uint64_t offset, uint8_t* dst, uint64_t n) {
    uint8_t bytes[sizeof(T)];
    for (size_t k = 0; k < sizeof(T); ++k) bytes[k] = static_cast<uint8_t>(value >> (8 * k));
    constexpr T kOnes = static_cast<T>(static_cast<T>(~T{0}) / 0xFF);  // 0101h, 01010101h
    if (value == static_cast<T>(bytes[0] * kOnes)) {
      std::memset(dst, bytes[0], n);
      return;
    }
    uint64_t i = 0;
    for (; i < n && (offset + i) % sizeof(T) != 0; ++i) dst[i] = bytes[(offset + i) % sizeof(T)];
    for (; i + sizeof(T) <= n; i += sizeof(T)) std::memcpy(dst + i, bytes, sizeof(T));
    for (size_t k = 0; i < n; ++i, ++k) dst[i] = bytes[k];
  };
}

}  // namespace

// Writes bytes [0, count) at physical through emit(offset, dst, n), costing the bytes that
// fall in A0000h-BFFFFh at the bus rate; the bytes land progressively over that time.
template <typename Emit>
void Machine::Impl::StringStore(uint32_t physical, uint64_t count, Emit&& emit) {
  if (physical >= kMemoryBytes) physical %= kMemoryBytes;
  count = std::min<uint64_t>(count, kMemoryBytes - physical);  // never past the guard
  uint8_t* dst = memory.Data() + physical;
  uint64_t lo = std::max<uint64_t>(physical, kDisplayStart);
  uint64_t hi = std::min<uint64_t>(physical + count, kDisplayEnd);
  uint64_t display_bytes = hi > lo ? hi - lo : 0;
  uint64_t rate = config.costs.vga_bus_bytes_per_second;
  if (display_bytes == 0 || rate == 0) {
    emit(0, dst, count);
    InterruptPoint(0);
    return;
  }
  auto duration = static_cast<Nanos>(
      (static_cast<unsigned __int128>(display_bytes) * kSecond + rate - 1) / rate);
  uint64_t done = 0;
  PassTime(duration, [&](Nanos elapsed) {
    uint64_t upto = elapsed >= duration
                        ? count
                        : static_cast<uint64_t>(static_cast<unsigned __int128>(count) *
                                                static_cast<uint64_t>(elapsed) /
                                                static_cast<uint64_t>(duration));
    if (upto > done) {
      emit(done, dst + done, upto - done);
      done = upto;
    }
  });
}

uint8_t* PlatformOperations::HostPointer(FarPtr p) {
  m.InterruptPoint(0);
  return m.memory.Data() + PhysicalAddress(p);
}

void PlatformOperations::MoveDwords(FarPtr destination, const void* source, uint32_t dword_count) {
  const auto* src = static_cast<const uint8_t*>(source);
  m.StringStore(
      PhysicalAddress(destination), uint64_t{dword_count} * 4,
      [src](uint64_t offset, uint8_t* dst, uint64_t n) { std::memmove(dst, src + offset, n); });
}

void PlatformOperations::StoreWords(FarPtr destination, uint16_t value, uint32_t word_count) {
  m.StringStore(PhysicalAddress(destination), uint64_t{word_count} * 2, PatternFill(value));
}
void PlatformOperations::StoreDwords(FarPtr destination, uint32_t value, uint32_t dword_count) {
  m.StringStore(PhysicalAddress(destination), uint64_t{dword_count} * 4, PatternFill(value));
}

}  // namespace pc
