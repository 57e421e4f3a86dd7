// Sound Blaster DSP 2.0: reset and presence answer, command parser, and 8-bit auto-initialised
// DMA output paced by the time constant.
//
// Output model: a run started by 1Ch at time t0 has a slot for byte k at t0 + k * (256 - tc) us.
// In each slot the DSP asks the DMA channel for one byte; a masked channel gives none and the
// slot stays silent (the block does not advance). Bytes are taken lazily, at Sync(now) and at
// every port access, but never before their slot. When the last byte of a block has played (one
// period after its slot) the IRQ line is raised; a scheduled event at that moment makes sure it
// happens on time even when nothing else touches the card.
#include "pc/sb_dsp.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <vector>

namespace pc {

namespace {

// How long after the end of a reset pulse the DSP presents AAh (well inside a driver's 1 ms wait).
constexpr Nanos kResetAnswerDelay = 50 * kMicrosecond;
// The shortest reset pulse the DSP takes.
constexpr Nanos kShortestReset = 3 * kMicrosecond;
// How long the DSP may take over a byte at most: it is busy from the write until the next
// status read, or until this long after the write.
constexpr Nanos kLongestBusy = 20 * kMicrosecond;
constexpr uint8_t kResetAnswer = 0xAA;
constexpr uint32_t kDefaultBlockLength = 0x800;
constexpr size_t kOutputQueueBytes = 64;  // answers beyond this are dropped

// Number of data bytes that follow each command that takes any. Commands not listed take none;
// those the model does not act on are swallowed with their data, so their data bytes are never
// mistaken for commands.
int ParameterBytes(uint8_t command) {
  switch (command) {
    case 0x10:  // direct 8-bit output
    case 0x38:  // MIDI write
    case 0x40:  // time constant
    case 0xE0:  // invert byte (identification)
    case 0xE4:  // write test register
      return 1;
    case 0x14:  // 8-bit single-cycle DMA output
    case 0x16:  // 2-bit ADPCM
    case 0x17:
    case 0x24:  // 8-bit single-cycle DMA input
    case 0x48:  // block size - 1
    case 0x74:  // 4-bit ADPCM
    case 0x75:
    case 0x76:  // 2.6-bit ADPCM
    case 0x77:
    case 0x80:  // silence block
      return 2;
    default:
      return 0;
  }
}

}  // namespace

struct SbDsp::Impl {
  Impl(Scheduler& s, Dma8237& d, IrqLines& i, uint16_t base, int line, int channel)
      : scheduler(s), dma(d), irq(i), base_port(base), irq_line(line), dma_channel(channel) {}

  Scheduler& scheduler;
  Dma8237& dma;
  IrqLines& irq;
  uint16_t base_port;
  int irq_line;
  int dma_channel;
  AudioCallback audio_callback;
  ViolationCallback violation_callback;

  // Reset and answers.
  bool in_reset = false;
  Nanos reset_started = 0;
  uint64_t resets_unanswered = 0;
  bool reset_answer_pending = false;
  Nanos reset_answer_at = 0;
  std::deque<uint8_t> answers;
  uint8_t last_read = 0xFF;  // the data port repeats its last byte when nothing is waiting
  bool busy = false;         // set by a write, cleared by the next status read
  Nanos busy_until = 0;      // or by this moment
  uint64_t bytes_lost = 0;
  uint8_t test_register = 0;

  // Command parser.
  uint8_t command = 0;
  int parameters_wanted = 0;
  int parameters_had = 0;
  std::array<uint8_t, 2> parameters{};

  // Settings.
  uint8_t time_constant = 0;
  uint32_t block_length = kDefaultBlockLength;
  bool speaker = false;

  // Output.
  bool running = false;  // a 1Ch run exists (until halt or reset)
  bool halted = false;
  Nanos next_slot = 0;
  uint32_t block_left = 0;  // bytes still to take in the current block
  Scheduler::EventId block_event = 0;
  bool syncing = false;
  bool irq_high = false;
  bool irq_due = false;  // a block has ended: its IRQ comes when its last byte has played
  Nanos irq_at = 0;
  uint64_t bytes_played = 0;
  uint64_t irqs_raised = 0;
  std::vector<uint8_t> run;  // bytes taken and not yet passed on, contiguous slots
  Nanos run_start = 0;

  Nanos Period() const { return static_cast<Nanos>(256 - time_constant) * kMicrosecond; }
  uint32_t RateHz() const { return 1'000'000u / (256u - time_constant); }
  bool Playing() const { return running && !halted; }

  void FlushRun() {
    if (run.empty()) {
      return;
    }
    if (audio_callback) {
      audio_callback(run.data(), run.size(), RateHz(), run_start);
    }
    run.clear();
  }

  void Raise() {
    if (irq_high) {
      return;  // not yet acknowledged: the line is high already, no new edge
    }
    irq_high = true;
    ++irqs_raised;
    irq.RaiseIrq(irq_line);
  }

  void Acknowledge() {
    if (!irq_high) {
      return;
    }
    irq_high = false;
    irq.LowerIrq(irq_line);
  }

  void Report(const char* format, unsigned value) {
    if (!violation_callback) {
      return;
    }
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    violation_callback(text);
  }

  void RaiseIfDue(Nanos t) {
    if (irq_due && irq_at <= t) {
      irq_due = false;
      Raise();
    }
  }

  // Plays every slot from next_slot through now. Slots go by in runs: up to the block's end,
  // and no further than the first slot at which a block's IRQ becomes due, so that the IRQ is
  // raised between the same two bytes as slot by slot.
  void Sync(Nanos now) {
    if (syncing) {
      return;
    }
    syncing = true;
    constexpr uint32_t kMostAtOnce = 1024;
    uint8_t bytes[kMostAtOnce];
    while (Playing() && next_slot <= now) {
      RaiseIfDue(next_slot);
      const Nanos period = Period();
      uint64_t slots = static_cast<uint64_t>((now - next_slot) / period) + 1;
      if (irq_due) {
        slots =
            std::min<uint64_t>(slots, static_cast<uint64_t>((irq_at - next_slot - 1) / period) + 1);
      }
      const auto wanted =
          static_cast<uint32_t>(std::min<uint64_t>({slots, block_left, kMostAtOnce}));
      const uint32_t moved = dma.ReadTransfers(dma_channel, bytes, wanted);
      if (moved == 0) {
        FlushRun();  // a silent slot ends the contiguous run
        next_slot += period;
        continue;
      }
      bytes_played += moved;
      if (speaker && audio_callback) {
        if (run.empty()) {
          run_start = next_slot;
        }
        run.insert(run.end(), bytes, bytes + moved);
      } else {
        FlushRun();
      }
      next_slot += static_cast<Nanos>(moved) * period;
      block_left -= moved;
      if (block_left == 0) {
        block_left = block_length;
        FlushRun();
        irq_due = true;
        irq_at = next_slot;  // a period after the block's last slot
      }
    }
    FlushRun();
    RaiseIfDue(now);
    syncing = false;
  }

  void CancelBlockEvent() {
    scheduler.Cancel(block_event);
    block_event = 0;
  }

  // The block's IRQ is due when its last byte has played: a period after that byte's slot, if no
  // slot before it goes empty. An IRQ already due comes even if output has been halted since.
  void ScheduleBlockEvent() {
    CancelBlockEvent();
    Nanos at = 0;
    if (irq_due) {
      at = irq_at;
    } else if (Playing()) {
      at = next_slot + static_cast<Nanos>(block_left) * Period();
    } else {
      return;
    }
    block_event = scheduler.Schedule(at, [this] {
      block_event = 0;
      Sync(scheduler.Now());
      ScheduleBlockEvent();
    });
  }

  void Reset() {
    running = false;
    halted = false;
    CancelBlockEvent();
    run.clear();
    speaker = false;
    answers.clear();
    reset_answer_pending = false;
    parameters_wanted = 0;
    parameters_had = 0;
    busy = false;
    irq_due = false;
    Acknowledge();
  }

  void Answer(uint8_t byte) {
    if (answers.size() < kOutputQueueBytes) {
      answers.push_back(byte);
    }
  }

  void PresentResetAnswer(Nanos now) {
    if (reset_answer_pending && now >= reset_answer_at) {
      reset_answer_pending = false;
      Answer(kResetAnswer);
    }
  }

  void StartOutput(Nanos now) {
    running = true;
    halted = false;
    next_slot = now;
    block_left = block_length;
    ScheduleBlockEvent();
  }

  void Execute(Nanos now) {
    switch (command) {
      case 0x1C:
        StartOutput(now);
        break;
      case 0x40:
        time_constant = parameters[0];  // the slot already due keeps its time; later ones follow
        ScheduleBlockEvent();
        break;
      case 0x48:
        block_length = (parameters[0] | (parameters[1] << 8)) + 1u;  // from the next block on
        break;
      case 0xD0:
        if (running) {
          halted = true;
          ScheduleBlockEvent();
        }
        break;
      case 0xD4:
        if (running && halted) {
          halted = false;
          next_slot = std::max(next_slot, now);
          ScheduleBlockEvent();
        }
        break;
      case 0xD1:
        speaker = true;
        break;
      case 0xD3:
        speaker = false;
        break;
      case 0xD8:
        Answer(speaker ? 0xFF : 0x00);
        break;
      case 0xE0:
        Answer(static_cast<uint8_t>(~parameters[0]));
        break;
      case 0xE1:
        Answer(2);
        Answer(0);
        break;
      case 0xE4:
        test_register = parameters[0];
        break;
      case 0xE8:
        Answer(test_register);
        break;
      default:
        break;  // not modelled: no effect
    }
  }

  void WriteCommandOrData(uint8_t value, Nanos now) {
    if (busy && now < busy_until) {
      ++bytes_lost;
      Report("DSP byte 0x%02X written while busy", value);
      return;
    }
    busy = true;
    busy_until = now + kLongestBusy;
    if (parameters_wanted > parameters_had) {
      parameters[parameters_had++] = value;
      if (parameters_had == parameters_wanted) {
        parameters_wanted = parameters_had = 0;
        Execute(now);
      }
      return;
    }
    command = value;
    parameters_wanted = ParameterBytes(value);
    parameters_had = 0;
    if (parameters_wanted == 0) {
      Execute(now);
    }
  }
};

SbDsp::SbDsp(Scheduler& scheduler, Dma8237& dma, IrqLines& irq, uint16_t base_port, int irq_line,
             int dma_channel)
    : impl_(std::make_unique<Impl>(scheduler, dma, irq, base_port, irq_line, dma_channel)) {}

SbDsp::~SbDsp() { impl_->CancelBlockEvent(); }

void SbDsp::SetAudioCallback(AudioCallback callback) {
  impl_->audio_callback = std::move(callback);
}

bool SbDsp::HandlesPort(uint16_t port) const {
  uint16_t base = impl_->base_port;
  return port == base + 0x06 || port == base + 0x0A || port == base + 0x0C || port == base + 0x0E;
}

// Ports (offsets from the base):
//   06h  write: reset, bit 0: 1 starts the reset (output stops, speaker off, answers dropped,
//        IRQ line lowered), 0 ends it and AAh is presented 50 us later, if the pulse lasted
//        3 us or more; read: FFh
//   0Ah  read: next answer byte (the last one again when none waits)
//   0Ch  write: command or data byte, lost when written while busy; read: bit 7 busy, set on the
//        first read after each write within 20 us of it (the DSP takes the byte during that
//        read, or by then), bits 0-6 set
//   0Eh  read: bit 7 set while an answer waits, bits 0-6 set; the read lowers a raised IRQ
// Every access first takes the output bytes due by then.
uint8_t SbDsp::ReadPort(uint16_t port) {
  Impl& d = *impl_;
  Nanos now = d.scheduler.Now();
  d.Sync(now);
  d.PresentResetAnswer(now);
  uint16_t offset = static_cast<uint16_t>(port - d.base_port);
  switch (offset) {
    case 0x0A:
      if (!d.answers.empty()) {
        d.last_read = d.answers.front();
        d.answers.pop_front();
      }
      return d.last_read;
    case 0x0C: {
      uint8_t value = d.busy && now < d.busy_until ? 0xFF : 0x7F;
      d.busy = false;
      return value;
    }
    case 0x0E:
      d.Acknowledge();
      return d.answers.empty() ? 0x7F : 0xFF;
    default:
      return 0xFF;
  }
}

void SbDsp::WritePort(uint16_t port, uint8_t value) {
  Impl& d = *impl_;
  Nanos now = d.scheduler.Now();
  d.Sync(now);
  uint16_t offset = static_cast<uint16_t>(port - d.base_port);
  switch (offset) {
    case 0x06:
      if (value & 1) {
        if (!d.in_reset) {
          d.Reset();
          d.reset_started = now;
        }
        d.in_reset = true;
      } else if (d.in_reset) {
        d.in_reset = false;
        const Nanos width = now - d.reset_started;
        if (width < kShortestReset) {
          ++d.resets_unanswered;
          d.Report("DSP reset pulse of %u ns not answered (a reset takes 3 us)",
                   static_cast<unsigned>(width));
          break;
        }
        d.reset_answer_pending = true;
        d.reset_answer_at = now + kResetAnswerDelay;
      }
      break;
    case 0x0C:
      if (!d.in_reset) {
        d.WriteCommandOrData(value, now);
      }
      break;
    default:
      break;
  }
}

void SbDsp::SetViolationCallback(ViolationCallback callback) {
  impl_->violation_callback = std::move(callback);
}

void SbDsp::Sync(Nanos now) { impl_->Sync(now); }

bool SbDsp::SpeakerOn() const { return impl_->speaker; }
bool SbDsp::Playing() const { return impl_->Playing(); }
uint8_t SbDsp::TimeConstant() const { return impl_->time_constant; }
uint64_t SbDsp::BytesPlayed() const { return impl_->bytes_played; }
uint64_t SbDsp::IrqsRaised() const { return impl_->irqs_raised; }
uint64_t SbDsp::BytesLostWhileBusy() const { return impl_->bytes_lost; }
uint64_t SbDsp::ResetsUnanswered() const { return impl_->resets_unanswered; }

}  // namespace pc
