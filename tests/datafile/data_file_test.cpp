// The data file's operations and their one pending error, on a virtual PC's DOS.
#include "datafile/data_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/platform.h"
#include "support/test_machine.h"

namespace {

// Byte i holds i + 1, so a 32-byte file runs from 1 to 32: a byte read from the wrong offset
// shows, and none equals the 0xAA that marks untouched buffer bytes. Values wrap to 0 from n = 256
// on.
std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  return bytes;
}

TEST(DataFile, FailuresStayPendingAndShortReadsKeepTheRestOfTheBuffer) {
  struct Case {
    const char* name;
    bool file_exists;
    uint32_t seek;
    uint16_t count;
    bool pending;
    size_t filled;  // buffer bytes that come from the file, from offset `seek` on
  };
  // Offsets are against a 32-byte file: from 26 only 6 bytes remain, so a read of 16 fills 6 and
  // leaves the error pending, while 24 + 8 ends exactly at 32 and is no error.
  const std::vector<Case> cases = {
      {"whole read", true, 0, 16, false, 16},
      {"read that ends exactly at the end", true, 24, 8, false, 8},
      {"read that comes short", true, 26, 16, true, 6},
      {"read past the end", true, 40, 16, true, 0},
      {"no file: nothing read", false, 0, 16, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    karvonia_test::TestMachine m;
    m.config.sound_blaster.reset();
    const std::vector<uint8_t> file = Counting(32);
    if (c.file_exists) m.WriteDosFile(kDataFileName, file);
    std::vector<uint8_t> buffer(16, 0xAA);
    // pending_after_take starts true, so its check passes only if the program got as far as
    // storing the cleared flag.
    bool pending_after_open = true, pending = false, pending_after_take = true;
    m.Run([&] {
      DataFiles = {};
      DataFile f;
      OpenDataFile(f);
      pending_after_open = DataFileError;
      SeekDataFile(f, c.seek);
      ReadDataFile(f, buffer.data(), c.count);
      CloseDataFile(f);
      CloseDataFile(f);  // a second close does nothing
      // Taken after both closes, so the expected error must also survive them.
      pending = TakeDataFileError();
      pending_after_take = DataFileError;
      platform::EndProgram(0);
    });
    EXPECT_EQ(pending_after_open, !c.file_exists);
    EXPECT_EQ(pending, c.pending);
    EXPECT_FALSE(pending_after_take) << "a check clears the error";
    for (size_t i = 0; i < buffer.size(); ++i) {
      // The test on c.filled comes first and keeps the index inside the file: with seek 40,
      // file[40] is never touched.
      const uint8_t want = i < c.filled ? file[c.seek + i] : 0xAA;
      EXPECT_EQ(buffer[i], want) << "buffer byte " << i;
    }
  }
}

TEST(DataFile, AnErrorStaysPendingThroughLaterSuccesses) {
  karvonia_test::TestMachine m;
  m.config.sound_blaster.reset();
  m.WriteDosFile(kDataFileName, Counting(32));
  bool pending = false;
  m.Run([&] {
    DataFiles = {};
    DataFile f;
    OpenDataFile(f);
    uint8_t bytes[8];
    SeekDataFile(f, 30);
    // Only 2 bytes remain from offset 30.
    ReadDataFile(f, bytes, 8);  // short
    SeekDataFile(f, 0);
    ReadDataFile(f, bytes, 8);  // whole
    CloseDataFile(f);
    pending = TakeDataFileError();
    platform::EndProgram(0);
  });
  EXPECT_TRUE(pending);
}

}  // namespace
