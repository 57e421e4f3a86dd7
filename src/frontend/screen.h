// The screen for a front-end: the frame the display shows now, and which frames change the
// picture, so a front-end that draws only changes draws what the recorder writes.
#pragma once

#include <optional>

#include "pc/frame.h"
#include "pc/machine.h"

namespace frontend {

// The display's state now, taken as a retrace takes it, without the text cursor: the last
// picture of a run that ended between two retraces (the closing lines printed, then the end).
pc::Frame ScreenNow(pc::Machine& machine);

// Remembers the last picture drawn: a frame is new when it gives other pixels than that one
// (media's SamePicture: a still picture is drawn once, the text cursor at each blink).
class PictureChanges {
 public:
  // True (and the frame remembered) when the frame should be drawn.
  bool Changed(const pc::Frame& frame);
  // Forgets the last picture: the next frame is drawn whatever it shows.
  void Reset() { last_.reset(); }

 private:
  std::optional<pc::Frame> last_;
};

}  // namespace frontend
