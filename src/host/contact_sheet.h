// The contact sheet: a thumbnail of the first frame at or after every `every` of machine time
// (0, every, 2 * every, ...), laid out in rows with each one's machine time written under it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "media/frame_render.h"
#include "pc/frame.h"

namespace host {

inline constexpr int kThumbWidth = 160;
inline constexpr int kThumbHeight = 100;
inline constexpr int kSheetColumns = 8;

class ContactSheet {
 public:
  explicit ContactSheet(pc::Nanos every) : every_(every) {}

  void OnFrame(const pc::Frame& frame);
  size_t Thumbnails() const { return thumbs_.size(); }
  // The sheet so far (one empty cell when no frame came).
  RgbImage Compose() const;

 private:
  struct Thumb {
    pc::Nanos time;
    RgbImage image;
  };
  pc::Nanos every_;
  pc::Nanos next_at_ = 0;
  std::vector<Thumb> thumbs_;
};

// Scales an image down to w x h by averaging the source pixels each target pixel covers.
RgbImage ShrinkImage(const RgbImage& source, int w, int h);

}  // namespace host
