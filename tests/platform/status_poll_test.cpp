// Retrace polls of 3DAh skipped ahead on the virtual clock give the same run as polling one
// microsecond at a time.
#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "platform/platform.h"
#include "support/test_machine.h"

namespace {

using karvonia_test::TestMachine;
using namespace platform;

pc::Machine* g_machine = nullptr;
std::vector<pc::Nanos> g_seen;  // handler and loop-exit times, in order
// This replaces the BIOS handler on vector 8, so it must send the EOI itself or no further timer
// interrupt would arrive. The time is taken first, before the port write can add to it.
void TimerHandler() {
  g_seen.push_back(g_machine->Now());
  OutPort(0x20, 0x20);
}

struct Outcome {
  std::vector<pc::Nanos> seen;
  std::vector<uint8_t> values;  // every change of the answer, as the program saw it
  pc::Nanos end;
  bool operator==(const Outcome&) const = default;
};

Outcome RunPolls(bool skip, uint16_t divisor) {
  g_seen.clear();
  TestMachine m;
  m.config.skip_status_polls = skip;
  g_machine = &m.machine();
  Outcome out;
  m.Run([&] {
    SetInterruptVector(8, CodeAddress(&TimerHandler));
    // 34h sets timer channel 0 to mode 2 with the divisor sent low byte first: 1193 (04A9h) goes
    // out as A9h, then 04h.
    OutPort(0x43, 0x34);
    OutPort(0x40, static_cast<uint8_t>(divisor));
    OutPort(0x40, static_cast<uint8_t>(divisor >> 8));
    // A starting value unlike the expected answers, so that the first poll is recorded as a
    // change.
    uint8_t last = 0xFF;
    for (int frame = 0; frame < 12; ++frame) {
      uint8_t v;
      while (!((v = InPort(0x3DA)) & 8)) {
        if (v != last) out.values.push_back(last = v);
      }
      out.values.push_back(last = v);
      g_seen.push_back(g_machine->Now());
      while ((v = InPort(0x3DA)) & 8) {
        if (v != last) out.values.push_back(last = v);
      }
      out.values.push_back(last = v);
      g_seen.push_back(g_machine->Now());
      // Frames 0, 3, 6 and 9 store 16000 bytes, which shifts where the next polls fall against the
      // retrace.
      if (frame % 3 == 0) StoreDwords(kDisplayMemory, 0, 4000);  // 4 ms on the bus
    }
  });
  out.seen = g_seen;
  out.end = m.machine().Now();
  return out;
}

TEST(StatusPollTest, SkippingMatchesPollingOneByOne) {
  // Timer periods of about 1 ms, 20 ms and 14 us: the last interrupts the polling every few polls,
  // the second less than once a frame.
  for (uint16_t divisor : {uint16_t{1193}, uint16_t{23863}, uint16_t{17}}) {
    SCOPED_TRACE(divisor);
    Outcome polled = RunPolls(false, divisor);
    Outcome skipped = RunPolls(true, divisor);
    EXPECT_EQ(skipped.end, polled.end);
    EXPECT_EQ(skipped.values, polled.values);
    EXPECT_EQ(skipped.seen, polled.seen);
    // The 12 frames log two loop exits each, 24 in all, so anything above that proves the timer
    // handler ran too.
    EXPECT_GT(polled.seen.size(), 24u);
  }
}

TEST(StatusPollTest, RetraceWaitEndsAtTheFirstPollSlotInTheRetrace) {
  TestMachine m;
  pc::Nanos start = 0, end = 0;
  m.Run([&] {
    // Leaves any retrace already under way, so that the second loop meets the beginning of one.
    while (InPort(0x3DA) & 8) {
    }
    start = m.machine().Now();
    while (!(InPort(0x3DA) & 8)) {
    }
    end = m.machine().Now();
  });
  pc::Nanos retrace = pc::Vga::RetraceStart(1);
  EXPECT_GE(end, retrace);
  EXPECT_LT(end, retrace + pc::kMicrosecond);
  // Polls are one microsecond apart, so a wait that was skipped ahead must still end a whole
  // number of microseconds after it began.
  EXPECT_EQ((end - start) % pc::kMicrosecond, 0);
}

}  // namespace
