// Sound Blaster DSP model (first cut: no card behaviour yet).
#include "pc/sb_dsp.h"

namespace pc {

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
};

SbDsp::SbDsp(Scheduler& scheduler, Dma8237& dma, IrqLines& irq, uint16_t base_port, int irq_line,
             int dma_channel)
    : impl_(std::make_unique<Impl>(scheduler, dma, irq, base_port, irq_line, dma_channel)) {}
SbDsp::~SbDsp() = default;

void SbDsp::SetAudioCallback(AudioCallback callback) { impl_->audio_callback = std::move(callback); }
bool SbDsp::HandlesPort(uint16_t port) const {
  return port >= impl_->base_port && port < impl_->base_port + 0x10;
}
uint8_t SbDsp::ReadPort(uint16_t) { return 0xFF; }
void SbDsp::WritePort(uint16_t, uint8_t) {}
void SbDsp::Sync(Nanos) {}
bool SbDsp::SpeakerOn() const { return false; }
bool SbDsp::Playing() const { return false; }
uint8_t SbDsp::TimeConstant() const { return 0; }
uint64_t SbDsp::BytesPlayed() const { return 0; }
uint64_t SbDsp::IrqsRaised() const { return 0; }

}  // namespace pc
