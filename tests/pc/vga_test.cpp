// The VGA alone: DAC through ports and BIOS, retrace timing on 3DAh, frames, modes, teletype.
#include "pc/vga.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace pc {
namespace {

constexpr uint32_t kText = 0xB8000;
constexpr uint32_t kGraphics = 0xA0000;

// Runs every event due up to t in time order, then leaves the clock at t.
void RunUntil(Scheduler& scheduler, Nanos t) {
  // Stopping at each event's own time lets a callback find Now() equal to the moment it was due;
  // one jump to t would run them all with the clock at t. The condition is checked afresh each
  // turn, so events that callbacks add at or before t run too.
  while (scheduler.HasEvents() && scheduler.NextEventTime() <= t) {
    scheduler.AdvanceTo(scheduler.NextEventTime());
    scheduler.RunDue();
  }
  scheduler.AdvanceTo(t);
  scheduler.RunDue();
}

// The program's wait: read 3DAh until bit 3 is clear, then until it is set; returns the time of
// the read that saw it set. Each read costs `read_cost` of machine time; with read_cost 0 the
// wait sleeps to the next edge instead, as the real-time clock does.
Nanos WaitRetrace(Scheduler& scheduler, Vga& vga, Nanos read_cost) {
  // The status is sampled before time moves, and the pair carries the sampling time, not the time
  // after the read's cost.
  auto read = [&] {
    Nanos at = scheduler.Now();
    uint8_t value = vga.ReadPort(0x3DA);
    // With no cost the clock must jump to the next edge: reads at a standing clock would return
    // the same value and the loops below would not end.
    RunUntil(scheduler, read_cost ? at + read_cost : vga.NextStatusChange(at));
    return std::pair<uint8_t, Nanos>(value, at);
  };
  // Sits out a retrace already under way, so a call made during one reports the next, not the
  // current one.
  while (read().first & 0x08) {
  }
  for (;;) {
    auto [value, at] = read();
    if (value & 0x08) return at;
  }
}

// Fixture with a fresh clock, memory and card for each test; time stands still until a test runs
// the scheduler. DacEntry reads the palette array, while TextChar and TextAttribute read text
// memory directly, so the results of port and teletype calls are checked independently of ReadPort
// and TextRows.
class VgaTest : public ::testing::Test {
 public:
  void RunUntil(Nanos t) { pc::RunUntil(scheduler, t); }
  std::array<uint8_t, 3> DacEntry(int index) const {
    const uint8_t* dac = vga.Dac();
    return {dac[index * 3], dac[index * 3 + 1], dac[index * 3 + 2]};
  }
  void Type(const std::string& text, uint8_t attribute = 0x07) {
    for (char c : text) vga.WriteTeletype(c, attribute);
  }
  uint8_t TextChar(int column, int row) const {
    // A cell is two bytes, character then attribute, 80 cells to a row: column 79 of row 23 is at
    // (23 * 80 + 79) * 2 = 3838.
    return memory.Read8(kText + (row * 80 + column) * 2);
  }
  uint8_t TextAttribute(int column, int row) const {
    return memory.Read8(kText + (row * 80 + column) * 2 + 1);
  }

  Scheduler scheduler;
  Memory memory;
  // Must stay below the two members it is built from: members are initialised in declaration order
  // and destroyed in reverse.
  Vga vga{scheduler, memory};
};

TEST_F(VgaTest, DacPortsStoreSixBitEntriesWithAutoIncrementAndReadBack) {
  struct Step {
    uint16_t port;
    uint8_t value;
  };
  struct Case {
    const char* name;
    std::vector<Step> writes;
    int entry;
    std::array<uint8_t, 3> expected;
  };
  const std::vector<Case> cases = {
      {"values masked to 6 bits",
       {{0x3C8, 10}, {0x3C9, 0xFF}, {0x3C9, 0x40}, {0x3C9, 0x3F}},
       10,
       {0x3F, 0x00, 0x3F}},
      {"index steps after each triple",
       {{0x3C8, 20}, {0x3C9, 1}, {0x3C9, 2}, {0x3C9, 3}, {0x3C9, 4}, {0x3C9, 5}, {0x3C9, 6}},
       21,
       {4, 5, 6}},
      {"index wraps from 255 to 0",
       {{0x3C8, 255}, {0x3C9, 9}, {0x3C9, 9}, {0x3C9, 9}, {0x3C9, 7}, {0x3C9, 8}, {0x3C9, 9}},
       0,
       {7, 8, 9}},
      {"a new index restarts the triple",
       {{0x3C8, 30}, {0x3C9, 50}, {0x3C9, 50}, {0x3C8, 31}, {0x3C9, 1}, {0x3C9, 2}, {0x3C9, 3}},
       31,
       {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vga.SetMode(0x13);
    for (const Step& s : c.writes) vga.WritePort(s.port, s.value);
    EXPECT_EQ(DacEntry(c.entry), c.expected);
    // Writing 3C7h selects the entry to read, and reading that port back gives the DAC's
    // direction: 0 after a read index, 3 after a write index, as checked at the end.
    vga.WritePort(0x3C7, static_cast<uint8_t>(c.entry));
    EXPECT_EQ(vga.ReadPort(0x3C7), 0x00);
    // Braces guarantee left-to-right evaluation, which matters because each read moves the DAC on
    // to the next colour component.
    std::array<uint8_t, 3> read{vga.ReadPort(0x3C9), vga.ReadPort(0x3C9), vga.ReadPort(0x3C9)};
    EXPECT_EQ(read, c.expected);
  }
  // The triple cut short by the last case never reached entry 30.
  EXPECT_NE(DacEntry(30)[0], 50);
  vga.WritePort(0x3C8, 77);
  EXPECT_EQ(vga.ReadPort(0x3C8), 77);
  EXPECT_EQ(vga.ReadPort(0x3C7), 0x03);
}

TEST_F(VgaTest, DacReadIndexStepsAcrossEntries) {
  vga.SetDacRegister(40, 1, 2, 3);
  vga.SetDacRegister(41, 4, 5, 6);
  vga.WritePort(0x3C7, 40);
  std::vector<uint8_t> read;
  for (int i = 0; i < 6; ++i) read.push_back(vga.ReadPort(0x3C9));
  EXPECT_EQ(read, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(VgaTest, BiosDacBlockLoadsOnlyTheNamedEntries) {
  std::array<uint8_t, 768> palette{};
  // Values stay below 64, so masking can't alter them and entries compare directly with this
  // table: entry 129 starts at byte 387 and holds 3, 4, 5.
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i % 64);
  struct Case {
    uint16_t first, count;
    std::vector<int> loaded, untouched;
  };
  const std::vector<Case> cases = {
      {129, 127, {129, 200, 255}, {0, 127, 128}},
      {0, 128, {0, 64, 127}, {128, 129, 255}},
      {0, 256, {0, 128, 255}, {}},
      {250, 0, {}, {250}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
    vga.SetMode(0x13);
    std::array<uint8_t, 768> before{};
    // Taken after SetMode, so untouched entries are compared with the defaults and not with the
    // previous case's palette.
    std::copy(vga.Dac(), vga.Dac() + 768, before.begin());
    // The source pointer addresses the first entry to load, not entry 0, hence the offset of 3
    // bytes per entry skipped. A count of 0 loads nothing.
    vga.SetDacBlock(c.first, c.count, palette.data() + 3 * c.first);
    for (int e : c.loaded) {
      EXPECT_EQ(DacEntry(e),
                (std::array<uint8_t, 3>{palette[e * 3], palette[e * 3 + 1], palette[e * 3 + 2]}))
          << "entry " << e;
    }
    for (int e : c.untouched) {
      EXPECT_EQ(DacEntry(e),
                (std::array<uint8_t, 3>{before[e * 3], before[e * 3 + 1], before[e * 3 + 2]}))
          << "entry " << e;
    }
  }
  // Past entry 255 the index wraps, as through the ports; values are masked.
  const uint8_t rgb[6] = {0xFF, 0xC1, 0x02, 10, 11, 12};
  vga.SetDacBlock(255, 2, rgb);
  EXPECT_EQ(DacEntry(255), (std::array<uint8_t, 3>{0x3F, 0x01, 0x02}));
  EXPECT_EQ(DacEntry(0), (std::array<uint8_t, 3>{10, 11, 12}));
  vga.SetDacRegister(128, 0x40, 0x7F, 0x80);
  EXPECT_EQ(DacEntry(128), (std::array<uint8_t, 3>{0x00, 0x3F, 0x00}));
}

TEST_F(VgaTest, SetModeLoadsTheDefaultDac) {
  const uint8_t text_colours[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                       {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                       {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                       {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  for (uint8_t mode : {0x03, 0x13}) {
    SCOPED_TRACE(int(mode));
    // Spoiling one text colour and one high entry first proves that SetMode reloads the table;
    // without this, values left from construction or the previous mode could pass.
    vga.SetDacRegister(4, 1, 1, 1);
    vga.SetDacRegister(200, 1, 1, 1);
    vga.SetMode(mode);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(DacEntry(i), (std::array<uint8_t, 3>{text_colours[i][0], text_colours[i][1],
                                                     text_colours[i][2]}))
          << "entry " << i;
    }
    EXPECT_EQ(DacEntry(16), (std::array<uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(DacEntry(31), (std::array<uint8_t, 3>{63, 63, 63}));
    for (int i = 0; i < 768; ++i) EXPECT_LE(vga.Dac()[i], 63);
    EXPECT_NE(DacEntry(200), (std::array<uint8_t, 3>{1, 1, 1}));
  }
}

TEST_F(VgaTest, RetraceStartsAtExactMultiplesOfTheFramePeriod) {
  struct Case {
    uint64_t n;
    Nanos start;
  };
  // 359200 / 25175000 s = 14368000000 / 1007 ns, rounded up to the next nanosecond.
  const Case cases[] = {
      {1, 14268124},
      {2, 28536247},
      {70, 998768620},
      {1007, 14368000000},
      {6056098, 86409152000000},  // a little over 24 hours: still exact
  };
  // Rounding applies to the whole multiple, so the error doesn't build up: two frames are
  // 28536246.28 ns, giving 28536247, while doubling the rounded first start would give 28536248.
  // Retrace 1007 falls on a whole nanosecond and needs no rounding.
  for (const Case& c : cases) EXPECT_EQ(Vga::RetraceStart(c.n), c.start) << "retrace " << c.n;
}

TEST_F(VgaTest, InputStatusBitsThreeAndZeroFollowTheRetrace) {
  const Nanos start1 = 14268124;
  const Nanos end1 = 14331679;  // two lines of 800 dots later
  const Nanos start70 = 998768620;
  struct Case {
    Nanos t;
    uint8_t status;
  };
  // The retrace is a half-open interval: its start reads 0x09 (bits 3 and 0), its end already
  // 0x00. Cases must stay in ascending time, since the scheduler's clock can't go back.
  const Case cases[] = {
      {0, 0x00},
      {start1 - 1, 0x00},
      {start1, 0x09},
      {end1 - 1, 0x09},
      {end1, 0x00},
      {start70 - 1, 0x00},
      {start70, 0x09},
      {start70 + 63000, 0x09},
      {start70 + 64000, 0x00},
  };
  for (const Case& c : cases) {
    RunUntil(c.t);
    EXPECT_EQ(vga.ReadPort(0x3DA), c.status) << "at " << c.t;
  }
}

TEST_F(VgaTest, NextStatusChangeGivesEveryEdgeOfBitThree) {
  Nanos t = 0;
  for (uint64_t n = 1; n <= 140; ++n) {
    // From outside a retrace the next change is a start; from inside, it is the end. The probes
    // one nanosecond before the edge and at it show the returned time is neither early nor late.
    Nanos edge = vga.NextStatusChange(t);
    ASSERT_EQ(edge, Vga::RetraceStart(n));
    RunUntil(edge - 1);
    ASSERT_EQ(vga.ReadPort(0x3DA) & 0x08, 0);
    RunUntil(edge);
    ASSERT_EQ(vga.ReadPort(0x3DA) & 0x08, 0x08);
    Nanos end = vga.NextStatusChange(edge);
    // 1600 dots at 25.175 MHz last 63555.1 ns; the margin of 1 covers both ends being rounded to
    // whole nanoseconds.
    EXPECT_NEAR(static_cast<double>(end - edge), 63555.1, 1.0);
    // Any time inside the retrace points at the same end.
    ASSERT_EQ(vga.NextStatusChange(end - 1), end);
    RunUntil(end);
    ASSERT_EQ(vga.ReadPort(0x3DA) & 0x08, 0);
    t = end;
  }
  // 140 frames take 140 / 70.086 s.
  EXPECT_NEAR(static_cast<double>(t) / kSecond, 140 / 70.0863, 0.001);
}

TEST(VgaPollTest, PollLoopOnStatusReturnsAtTheStartOfARetrace) {
  const Nanos start3 = Vga::RetraceStart(3);
  struct Case {
    Nanos from;
    uint64_t retrace;  // the retrace the wait returns in
  };
  const Case cases[] = {
      {0, 1},
      {start3 - 2000, 3},
      {start3, 4},          // called as a retrace begins: waits for the next one
      {start3 + 30000, 4},  // called inside a retrace
      {start3 + 70000, 4},
  };
  for (Nanos cost : {Nanos{0}, kMicrosecond}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "from " << c.from << " cost " << cost);
      Scheduler scheduler;
      Memory memory;
      Vga vga(scheduler, memory);
      RunUntil(scheduler, c.from);
      Nanos seen = WaitRetrace(scheduler, vga, cost);
      EXPECT_GE(seen, Vga::RetraceStart(c.retrace));
      // Reads come one cost apart, so the first to see bit 3 is less than one cost late. From 0 at
      // 1 us a read, it happens at 14269000, 876 ns after the start; at cost 0 the match must be
      // exact.
      EXPECT_LE(seen, Vga::RetraceStart(c.retrace) + cost);
    }
  }
}

TEST_F(VgaTest, WaitRetraceInALoopReturnsSeventyTimesASecond) {
  int waits = 0;
  while (scheduler.Now() < 10 * kSecond) {
    // The read that sees bit 3 also sleeps to the next edge, so each call returns with the clock
    // at the retrace's end and the next call can't count the same one again.
    WaitRetrace(scheduler, vga, 0);
    ++waits;
  }
  EXPECT_EQ(waits, 701);  // retrace 701 is the first at or after 10 s
  EXPECT_EQ(vga.FramesTaken(), 701u);
}

TEST_F(VgaTest, FramesAreTakenAtEachRetraceWithTheStateOfThatMoment) {
  std::vector<Frame> frames;
  vga.SetFrameCallback([&](const Frame& f) { frames.push_back(f); });

  Type("AB", 0x1E);
  RunUntil(Vga::RetraceStart(1));
  vga.SetMode(0x13);
  memory.Write8(kGraphics + 5, 99);
  memory.Write8(kGraphics + 63999, 7);
  vga.SetDacRegister(99, 10, 20, 30);
  RunUntil(Vga::RetraceStart(2) - 1);
  ASSERT_EQ(frames.size(), 1u);
  RunUntil(Vga::RetraceStart(2));
  memory.Write8(kGraphics + 5, 1);  // after the retrace began: not in frame 2
  // Three retraces passed at once (a long copy on the virtual clock): one frame each, in order.
  RunUntil(Vga::RetraceStart(5));

  ASSERT_EQ(frames.size(), 5u);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].number, i + 1);
    EXPECT_EQ(frames[i].time, Vga::RetraceStart(i + 1));
  }
  const Frame& text = frames[0];
  EXPECT_EQ(text.mode, 0x03);
  EXPECT_EQ(text.memory[0], 'A');
  EXPECT_EQ(text.memory[1], 0x1E);
  EXPECT_EQ(text.memory[2], 'B');
  EXPECT_EQ(text.memory[4], ' ');
  EXPECT_EQ(text.memory[3999], 0x07);
  EXPECT_EQ(text.memory[4000], 0);
  EXPECT_EQ(text.cursor_column, 2);
  EXPECT_EQ(text.cursor_row, 0);
  EXPECT_TRUE(text.cursor_visible);

  const Frame& graphics = frames[1];
  EXPECT_EQ(graphics.mode, 0x13);
  EXPECT_EQ(graphics.memory[5], 99);
  EXPECT_EQ(graphics.memory[63999], 7);
  EXPECT_EQ(graphics.dac[99 * 3], 10);
  EXPECT_EQ(graphics.dac[99 * 3 + 2], 30);
  // The write made just after retrace 2 began shows up one frame later.
  EXPECT_EQ(frames[2].memory[5], 1);

  // A text frame after graphics frames carries nothing of them past the 4000 text bytes.
  vga.SetMode(0x03);
  RunUntil(Vga::RetraceStart(6));
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[5].mode, 0x03);
  EXPECT_EQ(frames[5].memory[63999], 0);
}

TEST_F(VgaTest, RetracesAreCountedWithoutAFrameCallback) {
  RunUntil(kSecond);
  // Retrace 70 starts at 0.9988 s and retrace 71 at 1.0130 s, so 70 fit in the first second.
  EXPECT_EQ(vga.FramesTaken(), 70u);
}

TEST_F(VgaTest, SetModeClearsTheScreenAndReportsLeavingText) {
  int left = 0;
  std::vector<std::string> rows_when_left;
  vga.SetTextScreenLeftCallback([&] {
    ++left;
    // Reading the rows inside the callback checks the order: it must be called while the old text
    // is still in memory, before SetMode clears it.
    rows_when_left = vga.TextRows();
  });
  Type("hola");
  vga.SetMode(0x13);
  EXPECT_EQ(left, 1);
  EXPECT_EQ(rows_when_left, std::vector<std::string>{"hola"});
  EXPECT_EQ(vga.Mode(), 0x13);
  EXPECT_TRUE(vga.TextRows().empty());
  for (uint32_t i = 0; i < 0x10000; i += 997) EXPECT_EQ(memory.Read8(kGraphics + i), 0);

  memory.Write8(kGraphics + 100, 5);
  vga.SetMode(0x13);  // graphics to graphics: nothing to report
  EXPECT_EQ(left, 1);
  EXPECT_EQ(memory.Read8(kGraphics + 100), 0);

  vga.SetMode(0x03);  // graphics to text: nothing to report
  EXPECT_EQ(left, 1);
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(memory.Read8(kText + i * 2), 0x20);
    ASSERT_EQ(memory.Read8(kText + i * 2 + 1), 0x07);
  }
  Type("adios");
  // Setting the same text mode again still discards a screen, so it is reported like a switch to
  // graphics.
  vga.SetMode(0x03);  // text reset
  EXPECT_EQ(left, 2);
  EXPECT_EQ(rows_when_left, std::vector<std::string>{"adios"});
  EXPECT_EQ(vga.CursorColumn(), 0);
  EXPECT_EQ(vga.CursorRow(), 0);

  vga.SetMode(0x12);  // not a mode this card offers: no change
  EXPECT_EQ(left, 2);
  EXPECT_EQ(vga.Mode(), 0x03);
}

TEST_F(VgaTest, TeletypeHandlesControlsWrapAndScroll) {
  struct Case {
    const char* name;
    std::string input;
    int column, row;
    std::vector<std::string> rows;
  };
  const std::string eighty(80, 'x');
  // Cursor position and rows are checked together: wrapping happens as soon as the 80th cell is
  // filled, not on the next character, and TextRows drops trailing spaces as well as blank rows.
  // The spaces after the b still move the cursor to column 4.
  const std::vector<Case> cases = {
      {"plain text", "Puerto", 6, 0, {"Puerto"}},
      {"CR LF", "ab\r\ncd", 2, 1, {"ab", "cd"}},
      {"CR alone overwrites", "abc\rX", 1, 0, {"Xbc"}},
      {"BS steps back without erasing", "abc\b\bZ", 2, 0, {"aZc"}},
      {"BS at column 0 stays", "\b\bq", 1, 0, {"q"}},
      {"BEL prints nothing", "a\ab", 2, 0, {"ab"}},
      {"wraps after column 80", eighty + "y", 1, 1, {eighty, "y"}},
      {"exactly 80 moves to the next row", eighty, 0, 1, {eighty}},
      {"blank rows are left out", "a\r\n\r\n\r\nb   ", 4, 3, {"a", "b"}},
      {"CP437 bytes kept", "a\xA4o", 3, 0, {"a\xA4o"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vga.SetMode(0x03);
    Type(c.input);
    EXPECT_EQ(vga.CursorColumn(), c.column);
    EXPECT_EQ(vga.CursorRow(), c.row);
    EXPECT_EQ(vga.TextRows(), c.rows);
  }
}

TEST_F(VgaTest, TeletypeScrollsAtTheBottomWithABlankRow) {
  vga.SetMode(0x03);
  for (int i = 0; i < 25; ++i) Type("line " + std::to_string(i) + "\r\n", 0x0F);
  // 25 line feeds: the first line scrolled off, the cursor on a fresh bottom row.
  EXPECT_EQ(vga.CursorRow(), 24);
  std::vector<std::string> rows = vga.TextRows();
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(rows.front(), "line 1");
  EXPECT_EQ(rows.back(), "line 24");
  EXPECT_EQ(TextAttribute(0, 0), 0x0F);
  for (int c = 0; c < 80; ++c) {
    EXPECT_EQ(TextChar(c, 24), 0x20);
    EXPECT_EQ(TextAttribute(c, 24), 0x07);
  }
  // Writing the last cell of the screen scrolls too.
  vga.SetCursor(79, 24);
  Type("Z", 0x4E);
  EXPECT_EQ(vga.CursorRow(), 24);
  EXPECT_EQ(vga.CursorColumn(), 0);
  EXPECT_EQ(TextChar(79, 23), 'Z');
  EXPECT_EQ(TextAttribute(79, 23), 0x4E);
}

TEST_F(VgaTest, CursorPositionsAreClampedToTheScreen) {
  vga.SetCursor(16, 2);
  EXPECT_EQ(vga.CursorColumn(), 16);
  EXPECT_EQ(vga.CursorRow(), 2);
  vga.SetCursor(200, 99);
  EXPECT_EQ(vga.CursorColumn(), 79);
  EXPECT_EQ(vga.CursorRow(), 24);
  Type("ok");  // still inside the text memory
  // The o fills the last cell, the cursor wraps and the screen scrolls, so it is found one row up.
  EXPECT_EQ(TextChar(79, 23), 'o');
}

TEST_F(VgaTest, TeletypeDrawsNothingInGraphicsMode) {
  vga.SetMode(0x13);
  Type("abc");
  EXPECT_EQ(vga.CursorColumn(), 0);
  for (uint32_t i = 0; i < 0x10000; i += 331) EXPECT_EQ(memory.Read8(kGraphics + i), 0);
}

}  // namespace
}  // namespace pc
