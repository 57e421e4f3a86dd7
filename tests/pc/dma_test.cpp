// The 8237 alone: programming through its ports, transfers, terminal count and the page rule.
#include "pc/dma.h"

#include <gtest/gtest.h>

#include <vector>

namespace pc {
namespace {

struct PortWrite {
  uint16_t port;
  uint8_t value;
};

class DmaTest : public ::testing::Test {
 protected:
  void Program(const std::vector<PortWrite>& writes) {
    for (const PortWrite& w : writes) dma.WritePort(w.port, w.value);
  }
  // Channel 1 set up the way the sound driver does it, for a buffer at `physical` of `bytes`.
  void ProgramChannel1(uint32_t physical, uint16_t bytes, uint8_t mode = 0x59) {
    uint16_t count = static_cast<uint16_t>(bytes - 1);
    Program({{0x0A, 0x05},
             {0x0C, 0x00},
             {0x0B, mode},
             {0x02, static_cast<uint8_t>(physical)},
             {0x02, static_cast<uint8_t>(physical >> 8)},
             {0x83, static_cast<uint8_t>(physical >> 16)},
             {0x03, static_cast<uint8_t>(count)},
             {0x03, static_cast<uint8_t>(count >> 8)},
             {0x0A, 0x01}});
  }

  Memory memory;
  Dma8237 dma{memory};
};

TEST_F(DmaTest, DriverSequencePlaysTheBufferOverAndOver) {
  const uint32_t buffer = 0x23F00;
  for (uint32_t i = 0; i < 512; ++i) memory.Write8(buffer + i, static_cast<uint8_t>(i * 7 + 3));
  ProgramChannel1(buffer, 512);

  EXPECT_FALSE(dma.Masked(1));
  EXPECT_EQ(dma.Mode(1), 0x59);
  EXPECT_EQ(dma.CurrentAddress(1), buffer);
  EXPECT_EQ(dma.BaseCount(1), 511);
  EXPECT_EQ(dma.CurrentCount(1), 511);
  EXPECT_EQ(dma.ReadPort(0x08) & 0x02, 0);

  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    for (uint32_t i = 0; i < 512; ++i) {
      uint8_t byte = 0;
      ASSERT_TRUE(dma.ReadTransfer(1, byte)) << i;
      ASSERT_EQ(byte, static_cast<uint8_t>(i * 7 + 3)) << i;
      if (i == 255) {
        EXPECT_EQ(dma.CurrentAddress(1), buffer + 256);
        EXPECT_EQ(dma.CurrentCount(1), 255);
      }
    }
    // Terminal count: reloaded from the base registers, reported once in the status.
    EXPECT_EQ(dma.CurrentAddress(1), buffer);
    EXPECT_EQ(dma.CurrentCount(1), 511);
    EXPECT_FALSE(dma.Masked(1));
    EXPECT_EQ(dma.ReadPort(0x08), 0x02);
    EXPECT_EQ(dma.ReadPort(0x08), 0x00);
  }
}

TEST_F(DmaTest, AddressWrapsInsideItsPage) {
  struct Case {
    const char* name;
    uint16_t address;
    uint8_t mode;
    std::vector<uint32_t> read_from;
  };
  const std::vector<Case> cases = {
      {"increment past FFFFh", 0xFFFE, 0x59, {0x3FFFE, 0x3FFFF, 0x30000, 0x30001}},
      {"decrement past 0", 0x0001, 0x79, {0x30001, 0x30000, 0x3FFFF, 0x3FFFE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.read_from.size(); ++i) {
      memory.Write8(c.read_from[i], static_cast<uint8_t>(0x10 + i));
    }
    memory.Write8(0x40000, 0xEE);  // where a carry into the page would read
    memory.Write8(0x2FFFF, 0xEE);
    ProgramChannel1(0x30000 | c.address, 16, c.mode);
    for (size_t i = 0; i < c.read_from.size(); ++i) {
      uint8_t byte = 0;
      ASSERT_TRUE(dma.ReadTransfer(1, byte));
      EXPECT_EQ(byte, 0x10 + i) << "transfer " << i;
    }
    EXPECT_EQ(dma.CurrentAddress(1) >> 16, 3u);
  }
}

TEST_F(DmaTest, SingleCycleChannelMasksItselfAtTerminalCount) {
  memory.Write8(0x1000, 1);
  memory.Write8(0x1001, 2);
  memory.Write8(0x1002, 3);
  ProgramChannel1(0x1000, 3, 0x49);  // single, read, no auto-initialise
  std::vector<uint8_t> got;
  uint8_t byte = 0;
  while (dma.ReadTransfer(1, byte)) got.push_back(byte);
  EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(dma.Masked(1));
  EXPECT_EQ(dma.CurrentCount(1), 0xFFFF);
  EXPECT_EQ(dma.ReadPort(0x08), 0x02);
  // Unmasking again runs on from where it stopped: the count has rolled over.
  dma.WritePort(0x0A, 0x01);
  EXPECT_TRUE(dma.ReadTransfer(1, byte));
  EXPECT_EQ(dma.CurrentAddress(1), 0x1004u);
}

TEST_F(DmaTest, RegistersReadBackThroughTheFlipFlop) {
  Program({{0x0C, 0}, {0x06, 0x34}, {0x06, 0x12}, {0x07, 0xCD}, {0x07, 0xAB}, {0x82, 0x0E}});
  dma.WritePort(0x0C, 0);
  EXPECT_EQ(dma.ReadPort(0x06), 0x34);
  EXPECT_EQ(dma.ReadPort(0x06), 0x12);
  EXPECT_EQ(dma.ReadPort(0x07), 0xCD);
  EXPECT_EQ(dma.ReadPort(0x07), 0xAB);
  EXPECT_EQ(dma.ReadPort(0x82), 0x0E);
  EXPECT_EQ(dma.CurrentAddress(3), 0xE1234u);
  EXPECT_EQ(dma.BaseCount(3), 0xABCD);

  // A clear between the two bytes starts the pair again at the low byte.
  dma.WritePort(0x06, 0x99);  // low byte
  dma.WritePort(0x0C, 0);
  dma.WritePort(0x06, 0x56);  // low again after the clear
  dma.WritePort(0x06, 0x78);
  EXPECT_EQ(dma.CurrentAddress(3) & 0xFFFF, 0x7856u);
}

TEST_F(DmaTest, MaskPorts) {
  struct Case {
    const char* name;
    std::vector<PortWrite> writes;
    std::vector<bool> masked;  // channels 0-3 afterwards
  };
  const std::vector<Case> cases = {
      {"power-on", {}, {true, true, true, true}},
      {"clear all masks", {{0x0E, 0}}, {false, false, false, false}},
      {"single mask set", {{0x0E, 0}, {0x0A, 0x06}}, {false, false, true, false}},
      {"single mask clear", {{0x0A, 0x01}}, {true, false, true, true}},
      {"all masks", {{0x0F, 0x09}}, {true, false, false, true}},
      {"master clear masks all", {{0x0E, 0}, {0x0D, 0}}, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dma.WritePort(0x0F, 0x0F);
    Program(c.writes);
    uint8_t expected_port = 0xF0;
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(dma.Masked(ch), c.masked[ch]) << "channel " << ch;
      if (c.masked[ch]) expected_port |= static_cast<uint8_t>(1 << ch);
    }
    EXPECT_EQ(dma.ReadPort(0x0F), expected_port);
  }
}

TEST_F(DmaTest, TransfersThatGiveNoMemoryByte) {
  memory.Write8(0x5000, 0x42);
  uint8_t byte = 0;
  // Masked channel: nothing moves.
  ProgramChannel1(0x5000, 8);
  dma.WritePort(0x0A, 0x05);
  EXPECT_FALSE(dma.ReadTransfer(1, byte));
  EXPECT_EQ(dma.CurrentAddress(1), 0x5000u);
  // Channels that do not exist.
  EXPECT_FALSE(dma.ReadTransfer(-1, byte));
  EXPECT_FALSE(dma.ReadTransfer(4, byte));
  EXPECT_TRUE(dma.Masked(7));
  // A verify or write channel runs its cycles but reads no memory: the bus floats high.
  for (uint8_t mode : {0x51, 0x55}) {
    ProgramChannel1(0x5000, 8, mode);
    ASSERT_TRUE(dma.ReadTransfer(1, byte));
    EXPECT_EQ(byte, 0xFF);
    EXPECT_EQ(dma.CurrentAddress(1), 0x5001u);
  }
  // A page above 0Fh reaches only the 1 MiB bus: bits 4-7 do not select memory.
  memory.Write8(0xF5000, 0x24);
  ProgramChannel1(0xF5000, 8);
  dma.WritePort(0x83, 0xFF);
  ASSERT_TRUE(dma.ReadTransfer(1, byte));
  EXPECT_EQ(byte, 0x24);
}

// Two controllers programmed alike, one asked a request at a time and one for runs of
// requests: every byte, register and status bit the same after each run, across the page's
// wrap, the terminal count, decrementing addresses, verify cycles, block and cascade modes.
TEST(DmaRunsTest, RunsGiveTheBytesAndRegistersOfSingleRequests) {
  struct Case {
    const char* name;
    uint32_t physical;
    uint16_t bytes;
    uint8_t mode;  // channel 1
    std::vector<uint32_t> runs;
  };
  const Case cases[] = {
      {"auto-initialised single, runs across the terminal count",
       0x23F00,
       512,
       0x59,
       {1, 100, 411, 1, 700, 1024, 3}},
      {"single without auto-init masks itself", 0x23F00, 300, 0x49, {299, 5, 10}},
      {"demand mode to the end of the page", 0x1FFF0, 64, 0x19, {10, 40, 30, 64}},
      {"address wraps inside its page", 0x3FFF0, 64, 0x59, {5, 60, 100}},
      {"decrementing, across address 0 of the page", 0x40010, 64, 0x79, {8, 20, 64, 64}},
      {"verify cycles read no memory", 0x23F00, 32, 0x51, {10, 40}},
      {"the top page of the bus", 0xF0000, 16, 0x59, {7, 30}},
      {"block mode", 0x23F00, 40, 0x99, {3, 50, 2}},
      {"cascade mode moves nothing", 0x23F00, 40, 0xD9, {3, 5}},
      {"a count of 65536 bytes", 0x50000, 0, 0x59, {65535, 2, 70000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Memory memory_a;
    Memory memory_b;
    for (uint32_t i = 0; i < kAddressSpaceBytes; ++i) {
      memory_a.Write8(i, static_cast<uint8_t>(i * 13 + (i >> 8)));
      memory_b.Write8(i, static_cast<uint8_t>(i * 13 + (i >> 8)));
    }
    Dma8237 one_by_one(memory_a);
    Dma8237 in_runs(memory_b);
    const uint16_t count = static_cast<uint16_t>(c.bytes - 1);
    for (Dma8237* dma : {&one_by_one, &in_runs}) {
      const PortWrite writes[] = {{0x0A, 0x05},
                                  {0x0C, 0x00},
                                  {0x0B, c.mode},
                                  {0x02, static_cast<uint8_t>(c.physical)},
                                  {0x02, static_cast<uint8_t>(c.physical >> 8)},
                                  {0x83, static_cast<uint8_t>(c.physical >> 16)},
                                  {0x03, static_cast<uint8_t>(count)},
                                  {0x03, static_cast<uint8_t>(count >> 8)},
                                  {0x0A, 0x01}};
      for (const PortWrite& w : writes) dma->WritePort(w.port, w.value);
    }
    for (const uint32_t run : c.runs) {
      SCOPED_TRACE("run of " + std::to_string(run));
      std::vector<uint8_t> expected;
      for (uint32_t i = 0; i < run; ++i) {
        uint8_t byte = 0;
        if (!one_by_one.ReadTransfer(1, byte)) break;
        expected.push_back(byte);
      }
      std::vector<uint8_t> got(run, 0x5A);
      got.resize(in_runs.ReadTransfers(1, got.data(), run));
      ASSERT_EQ(got, expected);
      EXPECT_EQ(in_runs.CurrentAddress(1), one_by_one.CurrentAddress(1));
      EXPECT_EQ(in_runs.CurrentCount(1), one_by_one.CurrentCount(1));
      EXPECT_EQ(in_runs.Masked(1), one_by_one.Masked(1));
      EXPECT_EQ(in_runs.ReadPort(0x08), one_by_one.ReadPort(0x08));
    }
  }
}

}  // namespace
}  // namespace pc
