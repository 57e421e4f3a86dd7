// DOS and BIOS services: files on the mounted folder, time of day, console, video costs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/machine.h"
#include "platform/platform.h"
#include "support/test_machine.h"

namespace {

using karvonia_test::TestMachine;
using namespace platform;

TEST(DosTest, OnlyBareNamesInTheMountedFolderOpen) {
  TestMachine m;
  m.WriteDosFile("karvonia.dat", std::string("KARV"));
  // A real file below the folder shows that sub/inner.dat is refused for its path, not for being
  // absent.
  std::filesystem::create_directory(m.DosDirectory() / "sub");
  m.WriteDosFile("sub/inner.dat", std::string("x"));
  struct Case {
    const char* name;
    bool opens;
  };
  const Case cases[] = {
      {"karvonia.dat", true},
      {"KARVONIA.DAT", true},
      {"Karvonia.Dat", true},
      {"karvonia.da", false},
      {"", false},
      {"sub", false},
      {"sub/inner.dat", false},
      {"sub\\inner.dat", false},
      {"../karvonia.dat", false},
      {"..", false},
      {"C:karvonia.dat", false},
      {"karv*.dat", false},
  };
  m.Run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      FileHandle h = 0;
      EXPECT_EQ(OpenFile(c.name, h), c.opens);
      if (c.opens) {
        // DOS keeps handles 0 to 4 for its standard devices, so a file's handle starts at 5.
        EXPECT_GE(h, 5);
        CloseFile(h);
      }
    }
  });
}

TEST(DosTest, FifteenFilesCanBeOpenAtOnce) {
  TestMachine m;
  m.WriteDosFile("a.bin", std::string("a"));
  int opened = 0;
  bool reopened = false;
  m.Run([&] {
    FileHandle h, first = 0;
    // The bound of 40 only ends the loop if opens keep succeeding; the sixteenth attempt is
    // expected to fail.
    while (opened < 40 && OpenFile("a.bin", h)) {
      if (!opened) first = h;
      ++opened;
    }
    CloseFile(first);
    // Closing a handle frees its slot, and the next open gets the same number back.
    reopened = OpenFile("a.bin", h) && h == first;
  });
  EXPECT_EQ(opened, 15);
  EXPECT_TRUE(reopened);
}

TEST(DosTest, SeekAndReadGiveTheBytesAndShortReadsAtTheEnd) {
  TestMachine m;
  m.WriteDosFile("data.bin", std::string("0123456789"));
  struct Case {
    uint32_t seek;
    uint16_t count;
    std::string got;
  };
  // A short read is still a success: 10 bytes asked from offset 6 of 10 give 4. Seeking past the
  // end succeeds as well and the read gives 0 bytes; 4000000000 doesn't fit a signed 32-bit
  // offset, so it checks the unsigned range.
  const Case cases[] = {{0, 4, "0123"}, {6, 10, "6789"}, {10, 5, ""}, {4000000000u, 5, ""}};
  bool bad_handle_read = true, bad_seek = true;
  m.Run([&] {
    FileHandle h;
    // A failed ASSERT leaves only this lambda; the two flags start as true so that the
    // expectations after Run fail too.
    ASSERT_TRUE(OpenFile("data.bin", h));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.seek);
      char buffer[16] = {};
      // Preset to a wrong count, so a read that leaves it unset is noticed.
      uint16_t n = 99;
      EXPECT_TRUE(SeekFile(h, c.seek));
      EXPECT_TRUE(ReadFile(h, buffer, c.count, n));
      EXPECT_EQ(std::string(buffer, n), c.got);
    }
    CloseFile(h);
    uint16_t n;
    char b;
    bad_handle_read = ReadFile(h, &b, 1, n);  // closed
    bad_seek = SeekFile(0x1234, 0);
  });
  EXPECT_FALSE(bad_handle_read);
  EXPECT_FALSE(bad_seek);
}

TEST(DosTest, TimeOfDayFollowsMachineTimeFromTheStartTime) {
  TestMachine m;
  m.config.start_time = {23, 59, 59, 50};
  std::vector<TimeOfDay> seen;
  m.Run([&] {
    seen.push_back(GetTimeOfDay());
    Delay(600);
    seen.push_back(GetTimeOfDay());
  });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].hour, 23);
  EXPECT_EQ(seen[0].hundredths, 50);
  // 10 us + 600 ms + 10 us later: past midnight.
  EXPECT_EQ(seen[1].hour, 0);
  EXPECT_EQ(seen[1].minute, 0);
  EXPECT_EQ(seen[1].second, 0);
  EXPECT_EQ(seen[1].hundredths, 10);
}

TEST(DosTest, ConsoleWritesInTheTextColourAndHandsOverTheScreens) {
  TestMachine m;
  uint8_t row = 0, column = 0;
  uint8_t attribute = 0;
  m.Run([&] {
    SetVideoMode(0x03);
    ConsoleWriteLine("first line");
    SetTextColor(14);
    ConsoleWrite("yellow");
    row = CursorRow();
    column = CursorColumn();
    // Row 1 counted from 0 begins at byte 160, and the attribute follows the character.
    attribute = HostPointer({0xB800, 0})[160 + 1];
    SetVideoMode(0x13);
    SetVideoMode(0x03);
    MoveCursor(5, 3);
    ConsoleWrite("at 5,3");
    MoveCursor(0, 99);  // off screen: ignored
    SetTextColor(7);
  });
  // Program coordinates count from 1: after the six letters on the second line the cursor is at
  // row 2, column 7.
  EXPECT_EQ(row, 2);
  EXPECT_EQ(column, 7);
  EXPECT_EQ(attribute, 14);
  ASSERT_EQ(m.TextScreens().size(), 3u);  // the first mode set found a blank screen
  EXPECT_TRUE(m.TextScreens()[0].empty());
  EXPECT_EQ(m.TextScreens()[1], (std::vector<std::string>{"first line", "yellow"}));
  // Left on screen when the program ended, and handed over then. Column 5 counted from 1 leaves
  // four blanks in front.
  EXPECT_EQ(m.TextScreens()[2], (std::vector<std::string>{"    at 5,3"}));
}

TEST(DosTest, DisplayMemoryMovesCostTheirBytesAtTheBusRate) {
  struct Case {
    uint64_t bus;
    FarPtr to;
    pc::Nanos cost;
  };
  const FarPtr heap_block{0x5000, 0};
  const Case cases[] = {
      {4'000'000, kDisplayMemory, 12'640'000},  // a page of 50560 bytes
      {8'000'000, kDisplayMemory, 6'320'000},
      {0, kDisplayMemory, 0},
      {4'000'000, heap_block, 0},  // ordinary memory: free
  };
  static std::vector<uint8_t> page(50560, 0x2A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bus);
    TestMachine m;
    m.config.costs.vga_bus_bytes_per_second = c.bus;
    pc::Nanos spent = -1;
    uint8_t last = 0;
    m.Run([&] {
      pc::Nanos t0 = m.machine().Now();
      // Counted in dwords: 12640 of them are 50560 bytes, which at 4000000 bytes a second take
      // 12.64 ms. A rate of 0 means no charge.
      MoveDwords(c.to, page.data(), 50560 / 4);
      spent = m.machine().Now() - t0;
      last = HostPointer(c.to)[50559];
    });
    EXPECT_EQ(spent, c.cost);
    EXPECT_EQ(last, 0x2A);
  }
}

TEST(DosTest, StoresFillTheirPatternAndStopAtTheGuard) {
  TestMachine m;
  uint8_t* mem = m.machine().GetMemory().Data();
  m.Run([&] {
    // Starts at an odd address with bytes low first: 0x50001 to 0x50006 are written and the
    // neighbours at 0x50000 and 0x50007 stay 0.
    StoreWords({0x5000, 1}, 0x1234, 3);
    StoreDwords({0x5000, 0x10}, 0xAABBCCDDu, 2);
    // F000:FFF0 is linear 0xFFFF0, so only 0x10010 bytes remain up to 0x10FFFF although 0x40000000
    // are requested.
    StoreDwords({0xF000, 0xFFF0}, 0x01020304u, 0x10000000u);  // runs past the guard: clipped
  });
  const uint8_t words[] = {0, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0};
  EXPECT_EQ(std::vector<uint8_t>(mem + 0x50000, mem + 0x50008),
            std::vector<uint8_t>(words, words + 8));
  EXPECT_EQ(mem[0x50010], 0xDD);
  EXPECT_EQ(mem[0x50017], 0xAA);
  EXPECT_EQ(mem[0xFFFF0], 0x04);
  EXPECT_EQ(mem[0x10FFFF], 0x01);  // last byte of the guard
  EXPECT_EQ(mem[0], 0x53);         // nothing wrapped round to the vector table
}

}  // namespace
