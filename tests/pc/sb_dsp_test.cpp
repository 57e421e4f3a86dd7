// The DSP alone, with a real DMA controller and a recording IRQ line: reset, commands, and
// output paced by the time constant.
#include "pc/sb_dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace pc {
namespace {

constexpr uint16_t kBase = 0x220;
constexpr uint32_t kBuffer = 0x2FE00;       // the last 512 bytes of page 2
constexpr Nanos kSlot = 45 * kMicrosecond;  // time constant D3h

class RecordingIrq : public IrqLines {
 public:
  explicit RecordingIrq(Scheduler& scheduler) : scheduler_(scheduler) {}
  struct Edge {
    bool raised;
    int line;
    Nanos at;
  };
  void RaiseIrq(int line) override {
    edges.push_back({true, line, scheduler_.Now()});
    high = true;
    if (on_raise) on_raise();
  }
  void LowerIrq(int line) override {
    edges.push_back({false, line, scheduler_.Now()});
    high = false;
  }
  std::vector<Nanos> RaiseTimes() const {
    std::vector<Nanos> times;
    for (const Edge& e : edges) {
      if (e.raised) times.push_back(e.at);
    }
    return times;
  }

  std::vector<Edge> edges;
  bool high = false;
  std::function<void()> on_raise;

 private:
  Scheduler& scheduler_;
};

struct Chunk {
  size_t first;  // index into played
  size_t count;
  uint32_t rate_hz;
  Nanos at;
};

class SbDspTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dsp.SetAudioCallback([this](const uint8_t* data, size_t count, uint32_t rate, Nanos at) {
      chunks.push_back({played.size(), count, rate, at});
      played.insert(played.end(), data, data + count);
    });
    for (uint32_t i = 0; i < 512; ++i) memory.Write8(kBuffer + i, Pattern(i));
  }
  static uint8_t Pattern(uint64_t k) {
    return static_cast<uint8_t>((k % 512) * 5 + (k % 512) / 256);
  }

  // Runs the events due up to t in order. With `acknowledge`, a raised line is answered at once
  // by a read of base+0Eh, as the driver's handler does.
  void RunUntil(Nanos t) {
    while (scheduler.HasEvents() && scheduler.NextEventTime() <= t) {
      scheduler.AdvanceTo(scheduler.NextEventTime());
      scheduler.RunDue();
      if (acknowledge && irq.high) Read(0x0E);
    }
    scheduler.AdvanceTo(t);
  }
  void Advance(Nanos by) { RunUntil(scheduler.Now() + by); }
  uint8_t Read(uint16_t offset) { return dsp.ReadPort(kBase + offset); }
  void Write(uint16_t offset, uint8_t value) { dsp.WritePort(kBase + offset, value); }
  // The driver's write: wait while busy, then write.
  void WriteDsp(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
      int polls = 0;
      while (Read(0x0C) & 0x80) ASSERT_LT(++polls, 10);
      Write(0x0C, b);
    }
  }
  void ResetDsp() {
    Write(0x06, 1);
    Advance(kMillisecond);
    Write(0x06, 0);
    Advance(kMillisecond);
  }
  std::vector<uint8_t> Answers() {
    std::vector<uint8_t> answers;
    while (Read(0x0E) & 0x80) answers.push_back(Read(0x0A));
    return answers;
  }
  void ProgramDma() {
    for (auto [port, value] :
         std::vector<std::pair<uint16_t, uint8_t>>{{0x0A, 0x05},
                                                   {0x0C, 0x00},
                                                   {0x0B, 0x59},
                                                   {0x02, kBuffer & 0xFF},
                                                   {0x02, (kBuffer >> 8) & 0xFF},
                                                   {0x83, kBuffer >> 16},
                                                   {0x03, 0xFF},
                                                   {0x03, 0x01},
                                                   {0x0A, 0x01}}) {
      dma.WritePort(port, value);
    }
  }
  // The driver's bring-up; returns the time of the 1Ch command (slot of byte 0).
  Nanos Start(uint8_t time_constant = 0xD3, uint16_t block_minus_one = 0x00FF) {
    ResetDsp();
    ProgramDma();
    WriteDsp({0xD1, 0x40, time_constant, 0x48, static_cast<uint8_t>(block_minus_one),
              static_cast<uint8_t>(block_minus_one >> 8)});
    Nanos t0 = scheduler.Now();
    WriteDsp({0x1C});
    return t0;
  }

  Scheduler scheduler;
  Memory memory;
  Dma8237 dma{memory};
  RecordingIrq irq{scheduler};
  SbDsp dsp{scheduler, dma, irq, kBase, 7};
  bool acknowledge = true;
  std::vector<uint8_t> played;
  std::vector<Chunk> chunks;
};

TEST_F(SbDspTest, ResetPresentsAaShortlyAfterTheZeroWrite) {
  EXPECT_EQ(Read(0x0E) & 0x80, 0);  // nothing to read at power-on
  struct Case {
    Nanos after_zero;
    bool available;
  };
  const Case cases[] = {
      {0, false},
      {50 * kMicrosecond - 1, false},
      {50 * kMicrosecond, true},
      {kMillisecond, true},  // the driver's wait
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_zero);
    Write(0x06, 1);
    Advance(10 * kMicrosecond);
    Write(0x06, 0);
    Advance(c.after_zero);
    uint8_t status = Read(0x0E);
    EXPECT_EQ(status & 0x80, c.available ? 0x80 : 0);
    if (c.available) {
      EXPECT_EQ(Read(0x0A), 0xAA);
      EXPECT_EQ(Read(0x0E) & 0x80, 0);
    }
  }
  // A reset that is never ended presents nothing.
  Write(0x06, 1);
  Advance(kMillisecond);
  EXPECT_EQ(Read(0x0E) & 0x80, 0);
}

TEST_F(SbDspTest, CommandsAnswerAndUnknownOnesAreHarmless) {
  struct Case {
    const char* name;
    std::vector<uint8_t> writes;
    std::vector<uint8_t> answers;
    uint8_t time_constant;
  };
  const std::vector<Case> cases = {
      {"version 2.00", {0xE1}, {2, 0}, 0},
      {"invert", {0xE0, 0x55}, {0xAA}, 0},
      {"test register", {0xE4, 0x5A, 0xE8}, {0x5A}, 0},
      {"speaker status on", {0xD1, 0xD8}, {0xFF}, 0},
      {"speaker status off", {0xD1, 0xD3, 0xD8}, {0x00}, 0},
      {"time constant", {0x40, 0xD3}, {}, 0xD3},
      {"unknown commands ignored", {0xFF, 0x00, 0x2F, 0xE1}, {2, 0}, 0},
      {"data of an unmodelled command is not a command", {0x14, 0xE1, 0xE1, 0xE1}, {2, 0}, 0},
      {"direct output swallows its byte", {0x10, 0x40, 0xE1}, {2, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDsp();
    EXPECT_EQ(Answers(), std::vector<uint8_t>{0xAA});
    WriteDsp({0x40, 0x00});
    for (uint8_t b : c.writes) WriteDsp({b});
    EXPECT_EQ(Answers(), c.answers);
    EXPECT_EQ(dsp.TimeConstant(), c.time_constant);
    EXPECT_FALSE(dsp.Playing());
  }
}

TEST_F(SbDspTest, WriteStatusIsBusyForOneReadAfterEachWrite) {
  ResetDsp();
  EXPECT_EQ(Read(0x0C) & 0x80, 0);
  Write(0x0C, 0xD1);
  EXPECT_EQ(Read(0x0C) & 0x80, 0x80);
  EXPECT_EQ(Read(0x0C) & 0x80, 0);
  EXPECT_TRUE(dsp.SpeakerOn());
}

TEST_F(SbDspTest, PlaysTheBufferAt22222BytesASecondWithAnIrqPerBlock) {
  std::vector<uint32_t> address_at_irq;
  irq.on_raise = [&] { address_at_irq.push_back(dma.CurrentAddress(1)); };
  const Nanos t0 = Start();
  EXPECT_TRUE(dsp.Playing());
  RunUntil(t0 + kSecond);
  dsp.Sync(t0 + kSecond);

  // Bytes 0 to 22222 have their slots within the second.
  ASSERT_EQ(dsp.BytesPlayed(), 22223u);
  ASSERT_EQ(played.size(), 22223u);
  for (size_t k = 0; k < played.size(); ++k) ASSERT_EQ(played[k], Pattern(k)) << "byte " << k;
  for (const Chunk& c : chunks) {
    EXPECT_EQ(c.rate_hz, 22222u);
    EXPECT_EQ(c.at, t0 + static_cast<Nanos>(c.first) * kSlot);
  }

  // One IRQ after every 256 bytes, when the block's last byte has played: a slot after its own.
  std::vector<Nanos> raises = irq.RaiseTimes();
  ASSERT_EQ(raises.size(), 86u);
  EXPECT_EQ(dsp.IrqsRaised(), 86u);
  for (size_t m = 0; m < raises.size(); ++m) {
    EXPECT_EQ(raises[m], t0 + static_cast<Nanos>(256 * (m + 1)) * kSlot) << "irq " << m;
    // The half that the handler refills has been read in full by then.
    EXPECT_EQ(address_at_irq[m], m % 2 == 0 ? kBuffer + 256 : kBuffer) << "irq " << m;
  }
  EXPECT_EQ(irq.edges.size(), 2 * raises.size());  // each one acknowledged
}

TEST_F(SbDspTest, NoByteIsTakenBeforeItsSlot) {
  const Nanos t0 = Start();
  for (uint64_t k : {0, 1, 2, 255, 256, 511, 512, 1000}) {
    SCOPED_TRACE(k);
    Nanos slot = t0 + static_cast<Nanos>(k) * kSlot;
    dsp.Sync(slot - 1);
    EXPECT_EQ(dsp.BytesPlayed(), k);
    dsp.Sync(slot);
    EXPECT_EQ(dsp.BytesPlayed(), k + 1);
  }
  EXPECT_EQ(played.size(), 1001u);
}

TEST_F(SbDspTest, TimeConstantSetsTheRate) {
  struct Case {
    uint8_t time_constant;
    uint32_t rate_hz;
    Nanos slot;
  };
  const Case cases[] = {
      {0xD3, 22222, 45 * kMicrosecond}, {131, 8000, 125 * kMicrosecond},
      {6, 4000, 250 * kMicrosecond},    {0, 3906, 256 * kMicrosecond},
      {255, 1000000, kMicrosecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.time_constant));
    chunks.clear();
    played.clear();
    const uint64_t before = dsp.BytesPlayed();
    const Nanos t0 = Start(c.time_constant);
    dsp.Sync(t0 + 10 * c.slot - 1);
    EXPECT_EQ(dsp.BytesPlayed() - before, 10u);
    dsp.Sync(t0 + 10 * c.slot);
    EXPECT_EQ(dsp.BytesPlayed() - before, 11u);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].rate_hz, c.rate_hz);
    EXPECT_EQ(chunks[0].at, t0);
  }
}

TEST_F(SbDspTest, IrqComesAfterEachBlockOfTheProgrammedLength) {
  for (uint16_t minus_one : {uint16_t{0x000F}, uint16_t{0x00FF}, uint16_t{0x01FF}}) {
    SCOPED_TRACE(minus_one);
    irq.edges.clear();
    const Nanos t0 = Start(0xD3, minus_one);
    const Nanos block = (minus_one + 1) * kSlot;
    RunUntil(t0 + 3 * block);
    std::vector<Nanos> raises = irq.RaiseTimes();
    ASSERT_EQ(raises.size(), 3u);
    for (int m = 0; m < 3; ++m) EXPECT_EQ(raises[m], t0 + (m + 1) * block);
  }
}

TEST_F(SbDspTest, WithoutAcknowledgeOutputGoesOnAndTheLineStaysHigh) {
  acknowledge = false;
  const Nanos t0 = Start();
  RunUntil(t0 + 3 * 256 * kSlot);
  dsp.Sync(scheduler.Now());
  EXPECT_EQ(dsp.IrqsRaised(), 1u);
  EXPECT_TRUE(irq.high);
  EXPECT_EQ(dsp.BytesPlayed(), 3u * 256 + 1);
  // The buffer goes round unrefilled: the same 512 bytes again.
  EXPECT_EQ(played[512 + 7], played[7]);

  Read(0x0E);  // a late acknowledge: the next block raises again
  EXPECT_FALSE(irq.high);
  RunUntil(t0 + 4 * 256 * kSlot);
  EXPECT_EQ(dsp.IrqsRaised(), 2u);
  EXPECT_EQ(irq.RaiseTimes().back(), t0 + 4 * 256 * kSlot);
}

TEST_F(SbDspTest, SpeakerOffConsumesSilentlyAndHaltStops) {
  const Nanos t0 = Start();
  RunUntil(t0 + 100 * kSlot);
  dsp.Sync(scheduler.Now());
  ASSERT_EQ(played.size(), 101u);

  WriteDsp({0xD3});  // speaker off: bytes still leave the buffer, nothing is heard
  RunUntil(t0 + 200 * kSlot);
  dsp.Sync(scheduler.Now());
  EXPECT_EQ(dsp.BytesPlayed(), 201u);
  EXPECT_EQ(played.size(), 101u);
  EXPECT_EQ(dma.CurrentAddress(1), kBuffer + 201);

  WriteDsp({0xD1});  // heard again from the next slot on, with that slot's time
  RunUntil(t0 + 300 * kSlot);
  dsp.Sync(scheduler.Now());
  EXPECT_EQ(played.size(), 201u);
  EXPECT_EQ(chunks.back().first + chunks.back().count, 201u);
  const Chunk& resumed =
      *std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.first == 101; });
  EXPECT_EQ(resumed.at, t0 + 201 * kSlot);
  EXPECT_EQ(played[101], Pattern(201));

  WriteDsp({0xD0});  // halt: nothing more is taken, no IRQ comes
  EXPECT_FALSE(dsp.Playing());
  const uint64_t at_halt = dsp.BytesPlayed();
  const size_t raises = irq.RaiseTimes().size();
  RunUntil(t0 + 2000 * kSlot);
  dsp.Sync(scheduler.Now());
  EXPECT_EQ(dsp.BytesPlayed(), at_halt);
  EXPECT_EQ(irq.RaiseTimes().size(), raises);

  WriteDsp({0xD4});  // continue
  EXPECT_TRUE(dsp.Playing());
  Advance(10 * kSlot);
  dsp.Sync(scheduler.Now());
  EXPECT_EQ(dsp.BytesPlayed(), at_halt + 11);
}

TEST_F(SbDspTest, ResetStopsOutputAndLowersTheLine) {
  acknowledge = false;
  const Nanos t0 = Start();
  RunUntil(t0 + 300 * kSlot);
  ASSERT_TRUE(irq.high);
  Write(0x06, 1);
  EXPECT_FALSE(irq.high);
  EXPECT_FALSE(dsp.Playing());
  EXPECT_FALSE(dsp.SpeakerOn());
  Advance(3 * kMicrosecond);  // the shortest pulse the DSP answers
  Write(0x06, 0);
  const uint64_t at_reset = dsp.BytesPlayed();
  RunUntil(t0 + 2000 * kSlot);
  dsp.Sync(scheduler.Now());
  EXPECT_EQ(dsp.BytesPlayed(), at_reset);
  EXPECT_EQ(dsp.IrqsRaised(), 1u);
  EXPECT_EQ(Answers(), std::vector<uint8_t>{0xAA});
}

TEST_F(SbDspTest, MaskedChannelSlotsPlayNothingAndDelayTheBlock) {
  const Nanos t0 = Start();
  // Mask after byte 100, unmask after the slot of byte 150 has passed.
  RunUntil(t0 + 100 * kSlot);
  dsp.Sync(scheduler.Now());
  dma.WritePort(0x0A, 0x05);
  RunUntil(t0 + 150 * kSlot);
  dsp.Sync(scheduler.Now());
  dma.WritePort(0x0A, 0x01);
  RunUntil(t0 + 400 * kSlot);
  dsp.Sync(scheduler.Now());

  // 50 empty slots: the block's 256th byte has played 50 slots late.
  EXPECT_EQ(irq.RaiseTimes(), std::vector<Nanos>{t0 + (256 + 50) * kSlot});
  EXPECT_EQ(dsp.BytesPlayed(), 401u - 50);
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].at, t0);
  EXPECT_EQ(chunks[0].count, 101u);
  EXPECT_EQ(chunks[1].first, 101u);
  EXPECT_EQ(chunks[1].at, t0 + 151 * kSlot);
  EXPECT_EQ(played[101], Pattern(101));  // the buffer position did not move while masked
}

TEST_F(SbDspTest, NewTimeConstantTakesEffectAfterTheSlotAlreadyDue) {
  const Nanos t0 = Start();
  RunUntil(t0 + 10 * kSlot);
  dsp.Sync(scheduler.Now());  // bytes 0-10 taken; byte 11's slot is t0 + 11 * 45 us
  WriteDsp({0x40, 131});      // 125 us from then on
  const Nanos slot11 = t0 + 11 * kSlot;
  const Nanos slow = 125 * kMicrosecond;
  dsp.Sync(slot11 - 1);
  EXPECT_EQ(dsp.BytesPlayed(), 11u);
  dsp.Sync(slot11);
  EXPECT_EQ(dsp.BytesPlayed(), 12u);
  dsp.Sync(slot11 + slow - 1);
  EXPECT_EQ(dsp.BytesPlayed(), 12u);
  RunUntil(slot11 + 300 * slow);
  // The block's last byte (255) comes 244 slow slots after byte 11, and has played one later.
  EXPECT_EQ(irq.RaiseTimes().front(), slot11 + 245 * slow);
  EXPECT_EQ(chunks.back().rate_hz, 8000u);
}

TEST_F(SbDspTest, AnswersAreBoundedAndTheDataPortRepeatsItsLastByte) {
  ResetDsp();
  EXPECT_EQ(Read(0x0A), 0xAA);
  EXPECT_EQ(Read(0x0A), 0xAA);  // nothing new: the last byte again
  for (int i = 0; i < 100; ++i) WriteDsp({0xE1});
  std::vector<uint8_t> answers = Answers();
  EXPECT_EQ(answers.size(), 64u);  // a full queue drops what comes after
  EXPECT_EQ(answers[0], 2);
  EXPECT_EQ(answers[63], 0);
  EXPECT_EQ(Read(0x0A), 0);
}

TEST_F(SbDspTest, OnlyTheDspPortsAnswer) {
  struct Case {
    uint16_t port;
    bool handled;
  };
  const Case cases[] = {{0x226, true},  {0x22A, true},  {0x22C, true},
                        {0x22E, true},  {0x220, false}, {0x228, false},
                        {0x22F, false}, {0x216, false}, {0x236, false}};
  for (const Case& c : cases) EXPECT_EQ(dsp.HandlesPort(c.port), c.handled) << std::hex << c.port;
}

}  // namespace
}  // namespace pc
