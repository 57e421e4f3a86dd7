// The VGA: video modes 03h and 13h, the DAC, input status register 1, the text console, and the
// frame taken at the start of each vertical retrace.
//
// Timing is kept in dots of the 25.175 MHz clock, counted from power-on. A frame is 800 x 449 =
// 359200 dots; frame n (n >= 1) begins with its vertical retrace, 2 lines = 1600 dots long. Dot
// d begins at ceil(d * 1e9 / 25175000) ns = ceil(d * 40000 / 1007) ns, and the dot under way at
// t ns is floor(t * 1007 / 40000); both in 128-bit arithmetic, so retrace n starts at the exact
// rational time rounded up to the next nanosecond, with no drift however long the machine runs.
#include "pc/vga.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace pc {

namespace {

using u128 = unsigned __int128;

constexpr uint64_t kDotsPerFrame = uint64_t{800} * 449;  // 359200
constexpr uint64_t kRetraceDots = uint64_t{2} * 800;     // vertical retrace: two lines
constexpr uint64_t kNanosPerDotNum = 40000;              // 1e9 / 25175000 = 40000 / 1007
constexpr uint64_t kNanosPerDotDen = 1007;

constexpr uint32_t kGraphicsMemory = 0xA0000;
constexpr uint32_t kGraphicsBytes = 64000;
constexpr uint32_t kGraphicsClearBytes = 0x10000;  // the BIOS clears the whole 64 KiB window
constexpr uint32_t kTextMemory = 0xB8000;
constexpr uint32_t kTextClearBytes = 0x8000;  // all eight text pages
constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr uint32_t kTextBytes = kColumns * kRows * 2;  // 4000
constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kDefaultAttribute = 0x07;

Nanos DotStart(uint64_t dot) {
  u128 scaled = static_cast<u128>(dot) * kNanosPerDotNum;
  return static_cast<Nanos>((scaled + kNanosPerDotDen - 1) / kNanosPerDotDen);
}

uint64_t DotAt(Nanos t) {
  if (t <= 0) {
    return 0;
  }
  return static_cast<uint64_t>(static_cast<u128>(t) * kNanosPerDotDen / kNanosPerDotNum);
}

bool InRetrace(uint64_t dot) { return dot >= kDotsPerFrame && dot % kDotsPerFrame < kRetraceDots; }

// The default DAC, the same for both modes: 0-15 the sixteen text colours (text attributes index
// them directly), 16-31 a grey ramp from black to white, 32-247 a 6 x 6 x 6 colour cube (red
// slowest), 248-255 black.
std::array<uint8_t, 768> MakeDefaultDac() {
  static constexpr uint8_t kText[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                           {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                           {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                           {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  std::array<uint8_t, 768> dac{};
  for (int i = 0; i < 16; ++i) {
    std::memcpy(&dac[i * 3], kText[i], 3);
  }
  for (int i = 0; i < 16; ++i) {
    uint8_t level = static_cast<uint8_t>((i * 63 + 7) / 15);
    dac[(16 + i) * 3 + 0] = dac[(16 + i) * 3 + 1] = dac[(16 + i) * 3 + 2] = level;
  }
  for (int i = 0; i < 216; ++i) {
    int r = i / 36, g = (i / 6) % 6, b = i % 6;
    uint8_t* entry = &dac[(32 + i) * 3];
    entry[0] = static_cast<uint8_t>((r * 63 + 2) / 5);
    entry[1] = static_cast<uint8_t>((g * 63 + 2) / 5);
    entry[2] = static_cast<uint8_t>((b * 63 + 2) / 5);
  }
  return dac;
}

}  // namespace

struct Vga::Impl {
  Impl(Scheduler& s, Memory& m) : scheduler(s), memory(m) {}

  Scheduler& scheduler;
  Memory& memory;
  FrameCallback frame_callback;
  std::function<void()> text_left_callback;

  uint8_t mode = 0x03;
  std::array<uint8_t, 768> dac{};
  uint8_t cursor_column = 0;
  uint8_t cursor_row = 0;

  // DAC port state: each index has its own component counter (0 red, 1 green, 2 blue); a write
  // entry is stored only once its third component arrives.
  uint8_t write_index = 0;
  uint8_t write_component = 0;
  std::array<uint8_t, 3> write_latch{};
  uint8_t read_index = 0;
  uint8_t read_component = 0;
  bool last_index_write = true;  // 3C7h reads 00h after a read index was set, 03h after a write

  uint64_t retraces = 0;  // retraces reached so far = the number of the last frame
  Scheduler::EventId retrace_event = 0;
  std::unique_ptr<Frame> frame;  // reused: built only when a frame callback is set

  uint8_t* Text() { return memory.Data() + kTextMemory; }
  const uint8_t* Text() const { return memory.Data() + kTextMemory; }

  void ScheduleRetrace() {
    uint64_t n = retraces + 1;
    retrace_event = scheduler.Schedule(Vga::RetraceStart(n), [this, n] { OnRetrace(n); });
  }

  void OnRetrace(uint64_t n) {
    retraces = n;
    if (frame_callback) {
      if (!frame) {
        frame = std::make_unique<Frame>();
      }
      Capture(*frame);
      frame_callback(*frame);
    }
    ScheduleRetrace();
  }

  void Capture(Frame& f) const {
    f.number = retraces;
    f.time = Vga::RetraceStart(retraces);
    f.mode = mode;
    if (mode == 0x13) {
      std::memcpy(f.memory.data(), memory.Data() + kGraphicsMemory, kGraphicsBytes);
    } else {
      std::memcpy(f.memory.data(), Text(), kTextBytes);
      std::fill(f.memory.begin() + kTextBytes, f.memory.end(), 0);
    }
    f.dac = dac;
    f.cursor_column = cursor_column;
    f.cursor_row = cursor_row;
    f.cursor_visible = mode == 0x03;
  }

  void ClearText() {
    uint8_t* text = Text();
    for (uint32_t i = 0; i < kTextClearBytes; i += 2) {
      text[i] = kBlank;
      text[i + 1] = kDefaultAttribute;
    }
  }

  void ScrollUp() {
    uint8_t* text = Text();
    std::memmove(text, text + kColumns * 2, (kRows - 1) * kColumns * 2);
    uint8_t* last = text + (kRows - 1) * kColumns * 2;
    for (int i = 0; i < kColumns; ++i) {
      last[i * 2] = kBlank;
      last[i * 2 + 1] = kDefaultAttribute;
    }
  }

  void NewLine() {
    if (cursor_row + 1 >= kRows) {
      ScrollUp();
      cursor_row = kRows - 1;
    } else {
      ++cursor_row;
    }
  }
};

Vga::Vga(Scheduler& scheduler, Memory& memory) : impl_(std::make_unique<Impl>(scheduler, memory)) {
  // Power-on state: the BIOS has set mode 03h.
  impl_->dac = MakeDefaultDac();
  impl_->ClearText();
  impl_->ScheduleRetrace();
}

Vga::~Vga() { impl_->scheduler.Cancel(impl_->retrace_event); }

void Vga::SetFrameCallback(FrameCallback callback) { impl_->frame_callback = std::move(callback); }

void Vga::Capture(Frame& frame) const { impl_->Capture(frame); }

void Vga::SetTextScreenLeftCallback(std::function<void()> callback) {
  impl_->text_left_callback = std::move(callback);
}

bool Vga::HandlesPort(uint16_t port) const {
  return port == 0x3C7 || port == 0x3C8 || port == 0x3C9 || port == 0x3DA;
}

// Ports:
//   3C7h  write: DAC read index (component counter to red); read: DAC state, 00h after a read
//         index was set, 03h after a write index
//   3C8h  write: DAC write index (component counter to red); read: the write index
//   3C9h  write: next component of the write entry, bits 0-5; the third stores the entry and
//         steps the index (wrapping at 256); read: next component of the read entry, the same
//   3DAh  read: input status 1
//           bit 3  vertical retrace under way
//           bit 0  display disabled: here the same as bit 3 (horizontal blanking is not
//                  modelled, so the answer changes only at retrace edges)
//         the other bits read 0; writes (feature control) are ignored
uint8_t Vga::ReadPort(uint16_t port) {
  Impl& v = *impl_;
  switch (port) {
    case 0x3C7:
      return v.last_index_write ? 0x03 : 0x00;
    case 0x3C8:
      return v.write_index;
    case 0x3C9: {
      uint8_t value = v.dac[v.read_index * 3 + v.read_component];
      if (++v.read_component == 3) {
        v.read_component = 0;
        ++v.read_index;
      }
      return value;
    }
    case 0x3DA:
      return InRetrace(DotAt(v.scheduler.Now())) ? 0x09 : 0x00;
    default:
      return 0xFF;
  }
}

void Vga::WritePort(uint16_t port, uint8_t value) {
  Impl& v = *impl_;
  switch (port) {
    case 0x3C7:
      v.read_index = value;
      v.read_component = 0;
      v.last_index_write = false;
      break;
    case 0x3C8:
      v.write_index = value;
      v.write_component = 0;
      v.last_index_write = true;
      break;
    case 0x3C9:
      v.write_latch[v.write_component] = value & 0x3F;
      if (++v.write_component == 3) {
        std::memcpy(&v.dac[v.write_index * 3], v.write_latch.data(), 3);
        v.write_component = 0;
        ++v.write_index;
      }
      break;
    default:
      break;
  }
}

Nanos Vga::NextStatusChange(Nanos now) const {
  uint64_t dot = DotAt(now);
  uint64_t frame = dot / kDotsPerFrame;
  if (InRetrace(dot)) {
    return DotStart(frame * kDotsPerFrame + kRetraceDots);
  }
  return DotStart((frame + 1) * kDotsPerFrame);
}

Nanos Vga::RetraceStart(uint64_t n) { return DotStart(n * kDotsPerFrame); }
Nanos Vga::NextRetraceStart() const { return RetraceStart(impl_->retraces + 1); }

// Modes other than 03h and 13h are not supported by this card's BIOS: the call changes nothing.
void Vga::SetMode(uint8_t mode) {
  Impl& v = *impl_;
  if (mode != 0x03 && mode != 0x13) {
    return;
  }
  if (v.mode == 0x03 && v.text_left_callback) {
    v.text_left_callback();
  }
  v.mode = mode;
  if (mode == 0x03) {
    v.ClearText();
  } else {
    std::memset(v.memory.Data() + kGraphicsMemory, 0, kGraphicsClearBytes);
  }
  v.dac = MakeDefaultDac();
  v.cursor_column = 0;
  v.cursor_row = 0;
}

uint8_t Vga::Mode() const { return impl_->mode; }

void Vga::SetDacRegister(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  uint8_t* entry = &impl_->dac[index * 3];
  entry[0] = red & 0x3F;
  entry[1] = green & 0x3F;
  entry[2] = blue & 0x3F;
}

// Like the BIOS, this goes through the DAC's auto-incrementing index: entries past 255 wrap to 0.
void Vga::SetDacBlock(uint16_t first, uint16_t count, const uint8_t* rgb) {
  if (rgb == nullptr) {
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* source = rgb + i * 3;
    SetDacRegister(static_cast<uint8_t>(first + i), source[0], source[1], source[2]);
  }
}

const uint8_t* Vga::Dac() const { return impl_->dac.data(); }

// The BIOS teletype. In mode 13h it draws nothing here (the program writes text only in text
// mode) and the cursor stays where it is.
void Vga::WriteTeletype(char c, uint8_t attribute) {
  Impl& v = *impl_;
  if (v.mode != 0x03) {
    return;
  }
  switch (c) {
    case '\r':
      v.cursor_column = 0;
      return;
    case '\n':
      v.NewLine();
      return;
    case '\b':
      if (v.cursor_column > 0) {
        --v.cursor_column;
      }
      return;
    case '\a':
      return;
    default:
      break;
  }
  uint8_t* cell = v.Text() + (v.cursor_row * kColumns + v.cursor_column) * 2;
  cell[0] = static_cast<uint8_t>(c);
  cell[1] = attribute;
  if (++v.cursor_column >= kColumns) {
    v.cursor_column = 0;
    v.NewLine();
  }
}

// A position off the screen is clamped to its last column or row.
void Vga::SetCursor(uint8_t column, uint8_t row) {
  impl_->cursor_column = std::min<uint8_t>(column, kColumns - 1);
  impl_->cursor_row = std::min<uint8_t>(row, kRows - 1);
}

uint8_t Vga::CursorColumn() const { return impl_->cursor_column; }
uint8_t Vga::CursorRow() const { return impl_->cursor_row; }

// Blank rows are left out; a row's trailing blanks (spaces and NULs, which show as nothing) are
// trimmed. Characters are the screen's bytes, unchanged.
std::vector<std::string> Vga::TextRows() const {
  std::vector<std::string> rows;
  if (impl_->mode != 0x03) {
    return rows;
  }
  const uint8_t* text = impl_->Text();
  for (int r = 0; r < kRows; ++r) {
    std::string row;
    row.reserve(kColumns);
    for (int c = 0; c < kColumns; ++c) {
      row.push_back(static_cast<char>(text[(r * kColumns + c) * 2]));
    }
    size_t end = row.find_last_not_of(std::string_view("\x20\x00", 2));
    if (end == std::string::npos) {
      continue;
    }
    row.resize(end + 1);
    rows.push_back(std::move(row));
  }
  return rows;
}

uint64_t Vga::FramesTaken() const { return impl_->retraces; }

}  // namespace pc
