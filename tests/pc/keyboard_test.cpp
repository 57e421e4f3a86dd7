#include "pc/keyboard.h"

#include <gtest/gtest.h>

#include "pc/pic.h"

namespace pc {
namespace {

TEST(KeyboardTest, EachCodeRaisesIrq1WhenItBecomesCurrent) {
  Scheduler s;
  Pic8259 pic;
  KeyboardController kbc(s, pic);
  kbc.Receive(0x01);  // Esc make
  kbc.Receive(0x81);  // Esc break arrives while the make is unread: queued
  EXPECT_EQ(pic.Acknowledge(), 1);
  EXPECT_EQ(kbc.ReadPort(0x60), 0x01);
  EXPECT_EQ(kbc.ReadPort(0x60), 0x01);  // a second read gives the same code
  pic.WritePort(0x20, 0x20);
  EXPECT_EQ(pic.PendingIrq(), -1);  // the next byte is still on its way
  s.AdvanceTo(KeyboardController::kByteTime);
  s.RunDue();
  EXPECT_EQ(pic.Acknowledge(), 1);
  EXPECT_EQ(kbc.ReadPort(0x60), 0x81);
  EXPECT_EQ(kbc.Queued(), 0u);
  kbc.WritePort(0x61, 0x8C);
  EXPECT_EQ(kbc.ReadPort(0x61), 0x8C);
}

}  // namespace
}  // namespace pc
