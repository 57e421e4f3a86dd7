// StoreWords and StoreDwords fill in pieces as the bus time passes; every piece, wherever it
// starts, must carry on the value's byte pattern exactly as one byte-at-a-time loop would.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "support/test_machine.h"

namespace {

using karvonia_test::TestMachine;

struct StoreCase {
  const char* name;
  bool dwords;
  uint32_t value;
  platform::FarPtr at;
  uint32_t units;
  uint64_t bus_bytes_per_second;  // slow buses cut a store into many pieces at odd offsets
};

TEST(StringStoreTest, EveryPieceKeepsTheValuesBytePattern) {
  const StoreCase cases[] = {
      {"dwords of mixed bytes, display memory, slow bus",
       true,
       0xAABBCCDDu,
       {0xA000, 0},
       16000,
       997},
      {"dwords from an odd address, slow bus", true, 0x01020304u, {0xA000, 3}, 12345, 1013},
      {"dwords of equal bytes, slow bus", true, 0x7F7F7F7Fu, {0xA000, 1}, 9000, 991},
      {"words of mixed bytes, odd address, slow bus", false, 0xBEEF, {0xA000, 7}, 20001, 1009},
      {"words of equal bytes, show's bus", false, 0x0000, {0xA000, 0}, 32000, 4'000'000},
      {"dwords of mixed bytes, unlimited bus", true, 0x00FF00FFu, {0xA000, 5}, 999, 0},
      {"words outside display memory", false, 0x1234, {0x5000, 1}, 3001, 997},
      {"dwords that run on past display memory", true, 0x11223344u, {0xBFFF, 0x0FF1}, 10, 7},
      {"a single word", false, 0xA55A, {0xA000, 9}, 1, 997},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m;
    m.config.costs.vga_bus_bytes_per_second = c.bus_bytes_per_second;
    uint8_t* mem = m.machine().GetMemory().Data();
    const uint32_t start = platform::PhysicalAddress(c.at);
    const uint32_t size = c.dwords ? 4 : 2;
    const uint32_t bytes = c.units * size;
    // Sentinels either side of the store must stay.
    mem[start - 1] = 0x5A;
    mem[start + bytes] = 0xA5;
    m.Run([&] {
      if (c.dwords) {
        platform::StoreDwords(c.at, c.value, c.units);
      } else {
        platform::StoreWords(c.at, static_cast<uint16_t>(c.value), c.units);
      }
    });
    std::vector<uint8_t> expected(bytes);
    for (uint32_t i = 0; i < bytes; ++i)
      expected[i] = static_cast<uint8_t>(c.value >> (8 * (i % size)));
    EXPECT_EQ(std::vector<uint8_t>(mem + start, mem + start + bytes), expected);
    EXPECT_EQ(mem[start - 1], 0x5A);
    EXPECT_EQ(mem[start + bytes], 0xA5);
  }
}

}  // namespace
