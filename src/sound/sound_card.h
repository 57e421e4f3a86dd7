// The sound card driver's hardware half: the prompt, bring-up and teardown of the card.
//
// The card is a Sound Blaster DSP (2.00 or later) at 200h + 16 * PortDigit, playing 8-bit mono
// at 22222 Hz by auto-initialised DMA on channel 1 from a 512-byte buffer. It interrupts after
// each 256 bytes, and SoundIrqHandler refills the half that has just been played.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "sound/sound_prompt.h"
#include "sound/sound_state.h"

inline auto& SoundOn = Sound.SoundOn;  // true exactly when the card has been started

inline auto& PortDigit = Sound.PortDigit;  // 0..9: base port 200h + 16 * digit
inline auto& IrqNumber = Sound.IrqNumber;  // 1..9: vector IrqNumber + 8
inline auto& SoundMemoryOk = Sound.SoundMemoryOk;
inline auto& DspResetPort = Sound.DspResetPort;
inline auto& DspReadPort = Sound.DspReadPort;
inline auto& DspWritePort = Sound.DspWritePort;
inline auto& DspWriteStatusPort = Sound.DspWriteStatusPort;
inline auto& DspReadStatusPort = Sound.DspReadStatusPort;
inline auto& TimeConstant = Sound.TimeConstant;
inline auto& DmaBuffer = Sound.DmaBuffer;  // 512 bytes: lower half 0..255, upper half 256..511
inline auto& UpperHalf = Sound.UpperHalf;  // the half MixHalf fills next
inline auto& OldIrqVector = Sound.OldIrqVector;
inline auto& PreviousExitHook = Sound.PreviousExitHook;
inline auto& IrqWasMasked = Sound.IrqWasMasked;

inline constexpr uint16_t DmaBufferBytes = 512;

void SoundStartup();  // the program's very first step
void AskSoundSetup();
void InitSoundDriver();
bool StartCard();
bool ResetDsp(uint16_t digit);
void WriteDsp(uint8_t value);
void SpeakerOn();
void SpeakerOff();
// Whether a 512-byte block at this address lies inside one 64 KiB physical page for the DMA
// controller: the low 16 bits of its physical address are below 65023.
bool DmaBlockFits(platform::FarPtr block);
bool AllocDmaBuffer(platform::FarPtr& buffer);
void UnmaskIrq(uint8_t irq);  // notes the bit's state before in IrqWasMasked
void MaskIrq(uint8_t irq);
void RestoreIrqMask(uint8_t irq);  // the bit as UnmaskIrq found it
void StartDma();
void SoundIrqHandler();
void SoundExitHook();
