#include "pc/pic.h"

#include <gtest/gtest.h>

#include <vector>

namespace pc {
namespace {

// One step of a table: raise lines, write ports, then check what the CPU would be given.
struct Step {
  enum Kind { kRaise, kLower, kWrite, kAck } kind;
  int a;               // line, or port
  int b = 0;           // value for writes
  int expect_pending;  // PendingIrq() after the step
};

void RunSteps(Pic8259& pic, std::initializer_list<Step> steps) {
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    switch (s.kind) {
      case Step::kRaise:
        pic.RaiseIrq(s.a);
        break;
      case Step::kLower:
        pic.LowerIrq(s.a);
        break;
      case Step::kWrite:
        pic.WritePort(static_cast<uint16_t>(s.a), static_cast<uint8_t>(s.b));
        break;
      case Step::kAck:
        EXPECT_EQ(pic.Acknowledge(), s.a);
        break;
    }
    EXPECT_EQ(pic.PendingIrq(), s.expect_pending);
  }
}

TEST(PicTest, PriorityMaskingInServiceAndEoi) {
  Pic8259 pic;
  RunSteps(pic,
           {
               {Step::kRaise, 7, 0, -1},       // IRQ 7 is masked at power-on
               {Step::kWrite, 0x21, 0x38, 7},  // unmask 7 (mask 38h): the held request is taken
               {Step::kRaise, 1, 0, 1},        // keyboard beats IRQ 7
               {Step::kAck, 1, 0, -1},         // IRQ 1 in service holds back 7
               {Step::kRaise, 0, 0, 0},        // the timer outranks what is in service
               {Step::kAck, 0, 0, -1},
               {Step::kWrite, 0x20, 0x20, -1},  // EOI ends IRQ 0; IRQ 1 still in service
               {Step::kWrite, 0x20, 0x20, 7},   // EOI ends IRQ 1; now 7
               {Step::kAck, 7, 0, -1},
               {Step::kWrite, 0x20, 0x20, -1},
               {Step::kWrite, 0x20, 0x20, -1},  // EOI with nothing in service: nothing
           });
  EXPECT_EQ(pic.Isr(), 0);
  EXPECT_EQ(pic.Irr(), 0);
}

TEST(PicTest, EdgeTriggeredRequestsNeedALowBetween) {
  Pic8259 pic;
  pic.WritePort(0x21, 0x00);
  pic.RaiseIrq(5);
  EXPECT_EQ(pic.Acknowledge(), 5);
  pic.WritePort(0x20, 0x20);
  pic.RaiseIrq(5);  // still high: no new edge
  EXPECT_EQ(pic.PendingIrq(), -1);
  pic.LowerIrq(5);
  pic.RaiseIrq(5);
  EXPECT_EQ(pic.PendingIrq(), 5);
}

// A BIOS's initialisation: ICW1, then ICW2, ICW3 when cascaded and ICW4 when asked for; only the
// write after them is the mask. Both chips of the AT the same way at their own ports.
TEST(PicTest, InitialisationWordsComeBeforeTheMask) {
  const struct {
    uint16_t base;
    std::vector<uint8_t> words;  // ICW1 on base, the rest on base + 1
  } cases[] = {
      {0x20, {0x11, 0x08, 0x04, 0x01}},  // cascaded, with ICW4: the AT's first controller
      {0xA0, {0x11, 0x70, 0x02, 0x01}},  // and its second
      {0x20, {0x13, 0x08, 0x01}},        // single, with ICW4
      {0x20, {0x12, 0x08}},              // single, no ICW4
      {0x20, {0x10, 0x08, 0x04}},        // cascaded, no ICW4
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.base << " " << int(c.words[0]));
    Pic8259 pic(c.base, 0xFF);
    pic.WritePort(c.base, c.words[0]);
    for (size_t i = 1; i < c.words.size(); ++i) pic.WritePort(c.base + 1, c.words[i]);
    EXPECT_EQ(pic.Imr(), 0x00);  // initialisation clears the mask
    pic.WritePort(c.base + 1, 0xA5);
    EXPECT_EQ(pic.ReadPort(c.base + 1), 0xA5);
  }
}

TEST(PicTest, PortReadsGiveMaskAndOcw3SelectsIrrOrIsr) {
  Pic8259 pic;
  EXPECT_EQ(pic.ReadPort(0x21), Pic8259::kPowerOnMask);
  pic.RaiseIrq(0);
  pic.RaiseIrq(1);
  pic.Acknowledge();                    // 0 in service, 1 requested
  EXPECT_EQ(pic.ReadPort(0x20), 0x02);  // IRR after power-on
  pic.WritePort(0x20, 0x0B);
  EXPECT_EQ(pic.ReadPort(0x20), 0x01);  // ISR
  pic.WritePort(0x20, 0x0A);
  EXPECT_EQ(pic.ReadPort(0x20), 0x02);
  pic.WritePort(0x20, 0x61);  // specific EOI of IRQ 1: not in service, nothing changes
  EXPECT_EQ(pic.Isr(), 0x01);
  pic.WritePort(0x20, 0x60);
  EXPECT_EQ(pic.Isr(), 0x00);
}

}  // namespace
}  // namespace pc
