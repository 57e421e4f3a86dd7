// VGA: modes 03h (80x25 text at B800h) and 13h (320x200x256 at A000h), the DAC, input status
// register 1 at 3DAh, the text cursor and the BIOS teletype, and the frame taken at the start of
// every vertical retrace.
//
// Timing: 25.175 MHz dot clock, 800 x 449 per frame: 25175000 / 359200 = 70.086 frames a
// second. Retrace n (n = 1, 2, ...) starts at n * 359200 / 25175000 s of machine time; bit 3 of
// 3DAh is set for the two lines (about 63.6 us) that follow; bit 0 (display disabled) reads the
// same as bit 3, as horizontal blanking is not modelled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/frame.h"
#include "pc/memory.h"
#include "pc/scheduler.h"
#include "pc/time.h"

namespace pc {

class Vga {
 public:
  using FrameCallback = std::function<void(const Frame&)>;

  Vga(Scheduler& scheduler, Memory& memory);
  ~Vga();

  // Called at the start of every retrace, with the frame (valid during the call only: the
  // buffer is reused); nothing is copied while unset.
  void SetFrameCallback(FrameCallback callback);
  // The VGA's state now, as a retrace takes it for the frame callback: the mode, the display
  // memory in use (the rest zero), the DAC and the cursor, numbered by the last retrace reached.
  // The one way a frame is made, at a retrace or whenever a front-end wants the screen.
  void Capture(Frame& frame) const;
  // Called by SetMode while the text screen is left or reset (before it is cleared).
  void SetTextScreenLeftCallback(std::function<void()> callback);

  // Ports: 3C7h/3C8h DAC read/write index, 3C9h DAC data, 3DAh input status 1.
  bool HandlesPort(uint16_t port) const;
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);

  // Time at which a read of 3DAh can next give another answer (the next retrace edge).
  Nanos NextStatusChange(Nanos now) const;
  static Nanos RetraceStart(uint64_t n);  // machine time of retrace n
  Nanos NextRetraceStart() const;         // of the first retrace not reached yet

  // Video BIOS.
  void SetMode(uint8_t mode);  // clears the screen, loads the mode's default DAC, cursor home
  uint8_t Mode() const;
  void SetDacRegister(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
  void SetDacBlock(uint16_t first, uint16_t count, const uint8_t* rgb);
  const uint8_t* Dac() const;  // 768 bytes

  // Text console (teletype in the given attribute: handles CR, LF, BS, BEL, wraps and scrolls).
  void WriteTeletype(char c, uint8_t attribute);
  void SetCursor(uint8_t column, uint8_t row);  // 0-based
  uint8_t CursorColumn() const;
  uint8_t CursorRow() const;
  // The text screen's non-blank rows, trailing blanks trimmed (empty in mode 13h).
  std::vector<std::string> TextRows() const;

  // Retraces reached since power-on, which is the number of the last frame (counted whether
  // or not a frame callback is set).
  uint64_t FramesTaken() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pc
