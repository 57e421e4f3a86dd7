// The DOS services (int 21h): vectors, memory, files, the time of day.
#include "pc/machine_state.h"

namespace pc {

FarPtr PlatformOperations::GetInterruptVector(uint8_t vector) {
  // As in every service here, the interrupt point comes first: the cost is charged and due
  // interrupts run before the work, so a vector changed by a handler is seen by the read below.
  m.InterruptPoint(m.config.costs.bios_or_dos_call);
  return m.ReadVector(vector);
}

void PlatformOperations::SetInterruptVector(uint8_t vector, FarPtr handler) {
  m.InterruptPoint(m.config.costs.bios_or_dos_call);
  if (m.trace) m.Trace("setvec %02x %04x:%04x", vector, handler.segment, handler.offset);
  // An entry is four bytes, offset first: vector 08h has its offset at 20h and its segment at 22h.
  m.memory.Write16(vector * 4u, handler.offset);
  m.memory.Write16(vector * 4u + 2, handler.segment);
}

uint32_t PlatformOperations::LargestFreeBlock() {
  m.InterruptPoint(m.config.costs.bios_or_dos_call);
  return m.heap.LargestFreeBlock();
}

FarPtr PlatformOperations::Allocate(uint32_t bytes) {
  m.InterruptPoint(m.config.costs.bios_or_dos_call);
  auto block = m.heap.Allocate(bytes);
  // This call must not return, because the next line dereferences the block.
  if (!block) m.EndProgram(203, "Runtime error 203: heap overflow");
  // The address is split so that the offset is 0-15: 1234Ah becomes 1234:000A. Release turns the
  // pair back into a physical address.
  return {static_cast<uint16_t>(*block >> 4), static_cast<uint16_t>(*block & 15)};
}

void PlatformOperations::Release(FarPtr block, uint32_t bytes) {
  m.InterruptPoint(m.config.costs.bios_or_dos_call);
  // The size comes from the caller, so it has to match the one given to Allocate.
  m.heap.Release(PhysicalAddress(block), bytes);
}

bool PlatformOperations::OpenFile(std::string_view name, FileHandle& handle) {
  m.InterruptPoint(m.config.costs.bios_or_dos_call);
  auto h = m.files.Open(name);
  // On failure the caller's handle is left unchanged.
  if (!h) return false;
  handle = *h;
  return true;
}
bool PlatformOperations::SeekFile(FileHandle handle, uint32_t offset) {
  m.InterruptPoint(m.config.costs.bios_or_dos_call);
  return m.files.Seek(handle, offset);
}
bool PlatformOperations::ReadFile(FileHandle handle, void* buffer, uint16_t count,
                                  uint16_t& bytes_read) {
  m.InterruptPoint(m.config.costs.bios_or_dos_call);
  return m.files.Read(handle, static_cast<uint8_t*>(buffer), count, bytes_read);
}
void PlatformOperations::CloseFile(FileHandle handle) {
  m.InterruptPoint(m.config.costs.bios_or_dos_call);
  // The result is dropped, so closing a handle that is not open does nothing.
  m.files.Close(handle);
}

// The start time plus the machine time, in hundredths, wrapping at midnight.
TimeOfDay PlatformOperations::GetTimeOfDay() {
  m.InterruptPoint(m.config.costs.bios_or_dos_call);
  const TimeOfDay& s = m.config.start_time;
  constexpr int64_t kDay = 24 * 3600 * 100;
  int64_t cs = ((s.hour * 60 + s.minute) * 60 + s.second) * int64_t{100} + s.hundredths;
  // One hundredth is 10 ms. A start of 23:59:59.50 plus one second is 8640050, which wraps to 50,
  // or 00:00:00.50.
  cs = (cs + m.Now() / (10 * kMillisecond)) % kDay;
  TimeOfDay t;
  t.hundredths = static_cast<uint8_t>(cs % 100);
  t.second = static_cast<uint8_t>(cs / 100 % 60);
  t.minute = static_cast<uint8_t>(cs / 6000 % 60);
  // No remainder is needed, as cs is below one day. For example, 4326150 splits into 12:01:01.50.
  t.hour = static_cast<uint8_t>(cs / 360000);
  return t;
}

}  // namespace pc
