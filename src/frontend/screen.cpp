/*
 * Captures the display with the text cursor hidden, and filters out frames that look the same as
 * the last one.
 */
#include "frontend/screen.h"

#include "media/frame_render.h"

namespace frontend {

pc::Frame ScreenNow(pc::Machine& machine) {
  pc::Frame frame;
  machine.GetVga().Capture(frame);
  frame.cursor_visible = false;
  return frame;
}

bool PictureChanges::Changed(const pc::Frame& frame) {
  if (last_ && host::SamePicture(frame, *last_)) return false;
  last_ = frame;
  return true;
}

}  // namespace frontend
