#include "sound/sound_card.h"

#include <cstring>

#include "sound/mixer.h"

SoundState Sound;

namespace {

constexpr char kEsc = 27;

// The first interrupt controller.
constexpr uint16_t kHighestIrq = 7;  // lines 8 and 9 sit on a second controller we do not serve
// Line 1 is the keyboard's: taking it would mask the keyboard at the end and leave DOS deaf.
constexpr uint16_t kLowestIrq = 2;

bool ServedIrq(uint16_t irq) { return irq >= kLowestIrq && irq <= kHighestIrq; }

// DSP commands.
constexpr uint8_t kDspSetTimeConstant = 0x40;
constexpr uint8_t kDspSetBlockSize = 0x48;
constexpr uint8_t kDspAutoInitOutput = 0x1C;
constexpr uint8_t kDspHaltOutput = 0xD0;
constexpr uint8_t kDspSpeakerOn = 0xD1;
constexpr uint8_t kDspSpeakerOff = 0xD3;
constexpr uint8_t kDspReady = 0xAA;
constexpr uint8_t kRate22222 = 211;  // 1000000 / (256 - 211) = 22222.2 bytes a second

// Starts below this low word would run the 512 bytes past a 64 KiB page (with a little margin).
constexpr uint32_t kPageLimit = 65023;

// Waits for a key and returns it; an extended key (0, then its scan code) comes back as 0, its
// scan code consumed, so that it cannot pass for a character.
char ReadPromptKey() {
  const char key = platform::ReadKey();
  if (key == 0) platform::ReadKey();
  return key;
}

// Reads keys until Esc or one that `accepts` takes. Esc ends the program with exit code 0.
template <typename Accepts>
char ReadAnswer(Accepts accepts) {
  for (;;) {
    const char key = ReadPromptKey();
    if (key == kEsc) platform::EndProgram(0);
    if (accepts(key)) return key;
  }
}

// Whether the key is one of the question's answers.
bool Answers(const SoundQuestion& question, char key) {
  return key != 0 && std::strchr(question.answers, key) != nullptr;
}

void EchoAndEndLine(char key) {
  const char text[1] = {key};
  platform::ConsoleWriteLine(std::string_view(text, 1));
}

// Writes the question's line, takes the answer with the cursor on the line's '?' at its answer
// column, and echoes it there.
char AskOnLine(const SoundQuestion& question) {
  const uint8_t row = platform::CursorRow();
  platform::ConsoleWriteLine(question.line);
  platform::MoveCursor(question.answer_column, row);
  const char key = ReadAnswer([&question](char k) { return Answers(question, k); });
  EchoAndEndLine(key);
  return key;
}

}  // namespace

void SoundStartup() {
  platform::SetVideoMode(0x03);
  AskSoundSetup();
  if (SoundOn) InitSoundDriver();
}

void AskSoundSetup() {
  platform::ConsoleWrite(SoundQuestions[0].line);
  const char answer = ReadAnswer([](char k) { return Answers(SoundQuestions[0], k); });
  EchoAndEndLine(answer);
  if (answer != 's' && answer != 'S') {
    SoundOn = false;
    return;
  }

  const char port = AskOnLine(SoundQuestions[1]);
  PortDigit = static_cast<uint16_t>(port - '0');

  const char irq = AskOnLine(SoundQuestions[2]);
  IrqNumber = static_cast<uint16_t>(irq - '0');

  SoundOn = true;  // wanted; InitSoundDriver replaces it by the outcome
}

void InitSoundDriver() {
  // Lines 8 and 9 belong to a second interrupt controller that the driver does not serve, and
  // line 1 to the keyboard: the show runs silent and nothing is touched.
  if (!ServedIrq(IrqNumber)) {
    SoundOn = false;
    return;
  }
  ClearMixerTables();
  SoundOn = StartCard();
  if (!SoundMemoryOk) {
    platform::ConsoleWriteLine("Insuficiente memoria para la musica.");
    ReadPromptKey();  // the whole key: an extended one must not end a later wait
  }
}

bool StartCard() {
  if (!ServedIrq(IrqNumber)) return false;
  if (!ResetDsp(PortDigit)) return false;
  if (!AllocDmaBuffer(DmaBuffer)) {
    SoundMemoryOk = false;
    return false;
  }
  const auto vector = static_cast<uint8_t>(IrqNumber + 8);
  OldIrqVector = platform::GetInterruptVector(vector);
  platform::SetInterruptVector(vector, platform::CodeAddress(SoundIrqHandler));
  UnmaskIrq(static_cast<uint8_t>(IrqNumber));
  SpeakerOn();
  TimeConstant = kRate22222;
  uint8_t* bytes = platform::HostPointer(DmaBuffer);
  for (uint16_t i = 0; i < DmaBufferBytes; ++i) bytes[i] = 0;
  StartDma();
  PreviousExitHook = platform::CurrentExitProcedure();
  platform::SetCurrentExitProcedure(SoundExitHook);
  return true;
}

// Port map from the base 200h + 16 * digit:
//   base+06h  write  reset: 1, 1 ms, 0; the DSP then presents AAh within 1 ms
//   base+0Ah  read   data
//   base+0Ch  write  command or data; read: bit 7 set while the DSP cannot take a byte
//   base+0Eh  read   bit 7 set when a data byte waits; the read acknowledges the 8-bit IRQ
bool ResetDsp(uint16_t digit) {
  const auto base = static_cast<uint16_t>(0x200 + 16 * digit);
  DspResetPort = base + 0x06;
  DspReadPort = base + 0x0A;
  DspWritePort = base + 0x0C;
  DspWriteStatusPort = base + 0x0C;
  DspReadStatusPort = base + 0x0E;
  platform::OutPort(DspResetPort, 1);
  platform::Delay(1);
  platform::OutPort(DspResetPort, 0);
  platform::Delay(1);
  if ((platform::InPort(DspReadStatusPort) & 0x80) == 0) return false;
  return platform::InPort(DspReadPort) == kDspReady;
}

void WriteDsp(uint8_t value) {
  while ((platform::InPort(DspWriteStatusPort) & 0x80) != 0) {
  }
  platform::OutPort(DspWritePort, value);
}

void SpeakerOn() { WriteDsp(kDspSpeakerOn); }
void SpeakerOff() { WriteDsp(kDspSpeakerOff); }

bool DmaBlockFits(platform::FarPtr block) {
  return (platform::PhysicalAddress(block) & 0xFFFF) < kPageLimit;
}

bool AllocDmaBuffer(platform::FarPtr& buffer) {
  for (;;) {
    if (platform::LargestFreeBlock() < DmaBufferBytes) return false;
    buffer = platform::Allocate(DmaBufferBytes);
    // A refused block stays allocated, so the next request lands beyond it.
    if (DmaBlockFits(buffer)) return true;
  }
}

void UnmaskIrq(uint8_t irq) {
  const uint8_t mask = platform::InPort(platform::kPicMaskPort);
  IrqWasMasked = (mask & (1u << irq)) != 0;
  platform::OutPort(platform::kPicMaskPort, static_cast<uint8_t>(mask & ~(1u << irq)));
}

void MaskIrq(uint8_t irq) {
  const uint8_t mask = platform::InPort(platform::kPicMaskPort);
  platform::OutPort(platform::kPicMaskPort, static_cast<uint8_t>(mask | (1u << irq)));
}

// Masking a line that was open before would shut off what else uses it: on an AT, line 2 is the
// second controller's cascade (the hard disk among others) and line 6 the floppy's.
void RestoreIrqMask(uint8_t irq) {
  const uint8_t mask = platform::InPort(platform::kPicMaskPort);
  const auto bit = static_cast<uint8_t>(1u << irq);
  platform::OutPort(platform::kPicMaskPort,
                    static_cast<uint8_t>(IrqWasMasked ? mask | bit : mask & ~bit));
}

// 8237 programming of channel 1, in this order:
//   0Ah <- 05h              mask channel 1
//   0Ch <- 00h              clear the byte-pointer flip-flop
//   0Bh <- 59h              single, increment, auto-initialise, read (memory to card), channel 1
//   02h <- addr lo, addr hi base address, bits 0..15 of the physical address
//   83h <- page             bits 16..19
//   03h <- FFh, 01h         count 511: 512 bytes
//   0Ah <- 01h              unmask channel 1
// then the DSP: 40h tc (rate), 48h FFh 00h (blocks of 256 bytes), 1Ch (auto-initialised output).
void StartDma() {
  UpperHalf = true;
  const uint32_t physical = platform::PhysicalAddress(DmaBuffer);
  const auto address = static_cast<uint16_t>(physical & 0xFFFF);
  const auto page = static_cast<uint8_t>(physical >> 16);
  platform::OutPort(0x0A, 0x05);
  platform::OutPort(0x0C, 0x00);
  platform::OutPort(0x0B, 0x59);
  platform::OutPort(0x02, static_cast<uint8_t>(address & 0xFF));
  platform::OutPort(0x02, static_cast<uint8_t>(address >> 8));
  platform::OutPort(0x83, page);
  platform::OutPort(0x03, 0xFF);
  platform::OutPort(0x03, 0x01);
  platform::OutPort(0x0A, 0x01);
  WriteDsp(kDspSetTimeConstant);
  WriteDsp(TimeConstant);
  WriteDsp(kDspSetBlockSize);
  WriteDsp(0xFF);
  WriteDsp(0x00);
  WriteDsp(kDspAutoInitOutput);
}

void SoundIrqHandler() {
  platform::InPort(DspReadStatusPort);  // acknowledges the DSP
  platform::OutPort(platform::kPicCommandPort, platform::kEndOfInterrupt);
  UpperHalf = !UpperHalf;
  MixHalf();
}

void SoundExitHook() {
  platform::SetCurrentExitProcedure(PreviousExitHook);
  WriteDsp(kDspHaltOutput);
  SpeakerOff();
  RestoreIrqMask(static_cast<uint8_t>(IrqNumber));
  platform::SetInterruptVector(static_cast<uint8_t>(IrqNumber + 8), OldIrqVector);
  ResetDsp(PortDigit);
}
