// The contact sheet: a thumbnail of the first frame at or after every `every` of machine time
// (0, every, 2 * every, ...), laid out in rows with each one's machine time written under it.
// A run's overview at a glance, so it holds a bounded number of thumbnails: a short --sheet-every
// over a long run would otherwise keep 48 KB a frame, gigabytes in half an hour. The first ones
// are kept, and the sheet says what it left out and which --sheet-every covers the run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "media/frame_render.h"
#include "pc/frame.h"

namespace host {

inline constexpr int kThumbWidth = 160;
inline constexpr int kThumbHeight = 100;
inline constexpr int kSheetColumns = 8;
// 125 rows of 8: the default 2s over the 30 minutes a headless run lasts at most, with room;
// about 50 MB of thumbnails and a sheet 1316 pixels by 14129.
inline constexpr size_t kMostThumbnails = 1000;

class ContactSheet {
 public:
  // `most` is at least 2.
  explicit ContactSheet(pc::Nanos every, size_t most = kMostThumbnails)
      : every_(every), most_(most < 2 ? 2 : most) {}

  void OnFrame(const pc::Frame& frame);
  size_t Thumbnails() const { return thumbs_.size(); }
  // The sheet so far (one empty cell when no frame came).
  RgbImage Compose() const;
  // When thumbnails were left out: how many, where the sheet ends, and the --sheet-every that
  // would cover the run so far.
  std::optional<std::string> LeftOutNote() const;

 private:
  struct Thumb {
    pc::Nanos time;
    RgbImage image;
  };
  pc::Nanos every_;
  size_t most_;
  pc::Nanos next_at_ = 0;
  pc::Nanos last_frame_at_ = 0;
  uint64_t left_out_ = 0;
  std::vector<Thumb> thumbs_;
};

// Scales an image down to w x h by averaging the source pixels each target pixel covers.
RgbImage ShrinkImage(const RgbImage& source, int w, int h);

}  // namespace host
