// The first 8237 DMA controller: four byte channels, each with base and current address and
// count registers, a mode register and a mask bit, plus the page register that supplies address
// bits 16-19.
#include "pc/dma.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace pc {

namespace {

// Page register port of each channel (the PC's odd ordering).
constexpr std::array<uint16_t, 4> kPagePort = {0x87, 0x83, 0x81, 0x82};

// The channel whose page register is at this port, or -1.
int PageChannel(uint16_t port) {
  for (int i = 0; i < 4; ++i) {
    if (port == kPagePort[i]) {
      return i;
    }
  }
  return -1;
}

// Mode register (port 0Bh):
//   bits 0-1  channel
//   bits 2-3  transfer type: 00 verify, 01 write (device to memory), 10 read (memory to device),
//             11 invalid
//   bit 4     auto-initialise at terminal count
//   bit 5     address decrement (else increment)
//   bits 6-7  00 demand, 01 single, 10 block, 11 cascade
constexpr uint8_t kModeTypeMask = 0x0C;
constexpr uint8_t kModeTypeRead = 0x08;
constexpr uint8_t kModeAutoInit = 0x10;
constexpr uint8_t kModeDecrement = 0x20;
constexpr uint8_t kModeCascade = 0xC0;
constexpr uint8_t kModeBlock = 0x80;

// The bus holds FFh when nothing drives it: what a device gets from a cycle that reads no memory.
constexpr uint8_t kOpenBus = 0xFF;

struct Channel {
  uint16_t base_address = 0;
  uint16_t base_count = 0;
  uint16_t current_address = 0;
  uint16_t current_count = 0;
  uint8_t page = 0;
  uint8_t mode = 0;
  bool masked = true;
  bool block_reported = false;  // since the mode was last written
};

}  // namespace

struct Dma8237::Impl {
  Impl(Memory& m, bool flip_flop_high) : memory(m), high_byte(flip_flop_high) {}

  Memory& memory;
  ViolationCallback violation_callback;
  std::array<Channel, 4> channels{};
  bool high_byte;              // the byte-pointer flip-flop: the next access is the high byte
  bool flip_flop_set = false;  // cleared by the program since power-on (0Ch or 0Dh)
  uint8_t status = 0;          // bits 0-3: terminal count reached since the last status read
  uint8_t command = 0;         // stored, not acted on (the PC's controller runs with 00h)
  uint8_t request = 0;         // software requests: stored, not acted on

  void Report(const char* text) {
    if (violation_callback) violation_callback(text);
  }
  // An address or count accessed through a flip-flop the program never put in a known state.
  void CheckFlipFlop() {
    if (flip_flop_set) return;
    flip_flop_set = true;  // told once: from here on the state follows from the accesses
    Report("DMA address or count accessed before the flip-flop was cleared (port 0Ch)");
  }

  // Writes one byte of a 16-bit register through the flip-flop.
  void WriteHalf(uint16_t& a, uint16_t& b, uint8_t value) {
    CheckFlipFlop();
    if (high_byte) {
      a = static_cast<uint16_t>((a & 0x00FF) | (value << 8));
    } else {
      a = static_cast<uint16_t>((a & 0xFF00) | value);
    }
    b = a;
    high_byte = !high_byte;
  }
  uint8_t ReadHalf(uint16_t value) {
    CheckFlipFlop();
    uint8_t byte = static_cast<uint8_t>(high_byte ? value >> 8 : value);
    high_byte = !high_byte;
    return byte;
  }
  // The terminal count of a channel: its status bit set; an auto-initialised channel reloads
  // its base address and count, any other masks itself.
  void TerminalCount(int channel) {
    Channel& c = channels[channel];
    status |= static_cast<uint8_t>(1 << channel);
    if (c.mode & kModeAutoInit) {
      c.current_address = c.base_address;
      c.current_count = c.base_count;
    } else {
      c.masked = true;
    }
  }
  void MasterClear() {
    for (Channel& c : channels) {
      c.masked = true;
    }
    high_byte = false;
    flip_flop_set = true;
    status = 0;
    command = 0;
    request = 0;
  }
};

Dma8237::Dma8237(Memory& memory, bool flip_flop_starts_high)
    : impl_(std::make_unique<Impl>(memory, flip_flop_starts_high)) {}
Dma8237::~Dma8237() = default;

void Dma8237::SetViolationCallback(ViolationCallback callback) {
  impl_->violation_callback = std::move(callback);
}

bool Dma8237::HandlesPort(uint16_t port) const { return port <= 0x0F || PageChannel(port) >= 0; }

// Ports of the controller:
//   00h/02h/04h/06h  channel 0-3 address, low byte then high byte (flip-flop); a write sets base
//                    and current, a read gives current
//   01h/03h/05h/07h  channel 0-3 count (N - 1 for N bytes), the same way
//   08h  read: status, bits 0-3 terminal count per channel, cleared by the read; write: command
//   09h  write: request register
//   0Ah  write: single mask, bits 0-1 channel, bit 2 set (1) or clear (0) its mask
//   0Bh  write: mode (table above)
//   0Ch  write: clear the flip-flop
//   0Dh  write: master clear (all masked, flip-flop and status cleared); read: temporary, 00h
//   0Eh  write: clear all masks
//   0Fh  write: all masks, bits 0-3; read: the masks in bits 0-3, bits 4-7 set
//   87h/83h/81h/82h  page of channel 0/1/2/3, read and write
uint8_t Dma8237::ReadPort(uint16_t port) {
  Impl& d = *impl_;
  if (port <= 0x07) {
    Channel& c = d.channels[port >> 1];
    return d.ReadHalf((port & 1) ? c.current_count : c.current_address);
  }
  switch (port) {
    case 0x08: {
      uint8_t value = d.status;
      d.status = 0;
      return value;
    }
    case 0x0F: {
      uint8_t masks = 0xF0;
      for (int i = 0; i < 4; ++i) {
        if (d.channels[i].masked) {
          masks |= static_cast<uint8_t>(1 << i);
        }
      }
      return masks;
    }
    default:
      break;
  }
  if (const int channel = PageChannel(port); channel >= 0) {
    return d.channels[channel].page;
  }
  return 0x00;  // 09h-0Eh have nothing to read
}

void Dma8237::WritePort(uint16_t port, uint8_t value) {
  Impl& d = *impl_;
  if (port <= 0x07) {
    Channel& c = d.channels[port >> 1];
    if (port & 1) {
      d.WriteHalf(c.base_count, c.current_count, value);
    } else {
      d.WriteHalf(c.base_address, c.current_address, value);
    }
    return;
  }
  switch (port) {
    case 0x08:
      d.command = value;
      return;
    case 0x09:
      d.request = value;
      return;
    case 0x0A:
      d.channels[value & 3].masked = (value & 0x04) != 0;
      return;
    case 0x0B:
      d.channels[value & 3].mode = value;
      d.channels[value & 3].block_reported = false;
      return;
    case 0x0C:
      d.high_byte = false;
      d.flip_flop_set = true;
      return;
    case 0x0D:
      d.MasterClear();
      return;
    case 0x0E:
      for (Channel& c : d.channels) {
        c.masked = false;
      }
      return;
    case 0x0F:
      for (int i = 0; i < 4; ++i) {
        d.channels[i].masked = (value >> i) & 1;
      }
      return;
    default:
      break;
  }
  if (const int channel = PageChannel(port); channel >= 0) {
    d.channels[channel].page = value;
  }
}

bool Dma8237::ReadTransfer(int channel, uint8_t& byte) {
  if (channel < 0 || channel > 3) {
    return false;
  }
  Impl& d = *impl_;
  Channel& c = d.channels[channel];
  if (c.masked || (c.mode & kModeCascade) == kModeCascade) {
    return false;
  }
  if ((c.mode & kModeCascade) != kModeBlock) {
    TransferOne(channel, byte);
    return true;
  }
  // Block mode: the whole rest of the count at once.
  uint32_t moved = 0;
  while (!TransferOne(channel, byte)) ++moved;
  if (!c.block_reported) {
    c.block_reported = true;
    char text[96];
    std::snprintf(text, sizeof text,
                  "DMA channel %d in block mode: %u bytes moved at one request of the device",
                  channel, moved + 1);
    d.Report(text);
  }
  return true;
}

uint32_t Dma8237::ReadTransfers(int channel, uint8_t* bytes, uint32_t count) {
  if (channel < 0 || channel > 3) return 0;
  Impl& d = *impl_;
  Channel& c = d.channels[channel];
  const uint8_t service = c.mode & kModeCascade;
  if (service == kModeBlock || service == kModeCascade) {
    // Rare: one request at a time keeps block mode's report and cascade's refusal.
    uint32_t moved = 0;
    while (moved < count && ReadTransfer(channel, bytes[moved])) ++moved;
    return moved;
  }
  // Single or demand mode: runs that end where the address would wrap inside its page or at
  // the terminal count, each copied at once.
  const bool decrement = (c.mode & kModeDecrement) != 0;
  const bool reads = (c.mode & kModeTypeMask) == kModeTypeRead;
  const uint8_t* memory = d.memory.Data();
  uint32_t moved = 0;
  while (moved < count && !c.masked) {
    uint32_t run = std::min<uint32_t>(count - moved, uint32_t{c.current_count} + 1);
    run = std::min<uint32_t>(
        run, decrement ? uint32_t{c.current_address} + 1 : 0x10000u - c.current_address);
    uint8_t* out = bytes + moved;
    if (!reads) {
      std::memset(out, kOpenBus, run);  // verify or write cycles read no memory
    } else {
      const uint32_t physical =
          ((static_cast<uint32_t>(c.page) << 16) | c.current_address) & 0xFFFFF;
      if (decrement) {
        for (uint32_t i = 0; i < run; ++i) out[i] = memory[physical - i];
      } else {
        std::memcpy(out, memory + physical, run);
      }
    }
    c.current_address =
        static_cast<uint16_t>(decrement ? c.current_address - run : c.current_address + run);
    const bool terminal = run == uint32_t{c.current_count} + 1;
    c.current_count = static_cast<uint16_t>(c.current_count - run);
    moved += run;
    if (terminal) d.TerminalCount(channel);
  }
  return moved;
}

// One transfer cycle. The memory address is page << 16 | current address on a 20-bit bus (the
// page's bits 4-7 reach no memory of this machine). The address steps inside its page; the page
// never carries. The count steps down; the cycle in which it rolls from 0 to FFFFh is the
// terminal count.
bool Dma8237::TransferOne(int channel, uint8_t& byte) {
  Impl& d = *impl_;
  Channel& c = d.channels[channel];

  if ((c.mode & kModeTypeMask) == kModeTypeRead) {
    uint32_t physical = ((static_cast<uint32_t>(c.page) << 16) | c.current_address) & 0xFFFFF;
    byte = d.memory.Read8(physical);
  } else {
    byte = kOpenBus;  // verify or write cycles read no memory
  }

  c.current_address =
      static_cast<uint16_t>(c.current_address + ((c.mode & kModeDecrement) ? -1 : 1));
  if (c.current_count-- == 0) {
    d.TerminalCount(channel);
    return true;
  }
  return false;
}

uint32_t Dma8237::CurrentAddress(int channel) const {
  if (channel < 0 || channel > 3) {
    return 0;
  }
  const Channel& c = impl_->channels[channel];
  return (static_cast<uint32_t>(c.page) << 16) | c.current_address;
}

uint16_t Dma8237::CurrentCount(int channel) const {
  return (channel < 0 || channel > 3) ? 0 : impl_->channels[channel].current_count;
}

uint16_t Dma8237::BaseCount(int channel) const {
  return (channel < 0 || channel > 3) ? 0 : impl_->channels[channel].base_count;
}

uint8_t Dma8237::Mode(int channel) const {
  return (channel < 0 || channel > 3) ? 0 : impl_->channels[channel].mode;
}

bool Dma8237::Masked(int channel) const {
  return (channel < 0 || channel > 3) ? true : impl_->channels[channel].masked;
}

}  // namespace pc
