// The run-length code of the scroller picture, as the program's loader decodes it:
//
// | first byte | item                         | meaning                                     |
// |------------|------------------------------|---------------------------------------------|
// | 1 to 255   | 1 byte                       | that byte is the next pixel                 |
// | 0          | 0, value, count low, high    | count copies of value (count 16-bit)        |
//
// The loader always reads exactly kCodedPictureBytes, so the encoder must hit that size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/data_file_format.h"

namespace dat {

inline constexpr int kCodedPictureBytes = data_format::kCodedPictureBytes;
inline constexpr int kArtSheetBytes = data_format::kSheetBytes;

// The length of the shortest code of the picture.
size_t ShortestCodeLength(const std::vector<uint8_t>& picture);

// Codes the picture in exactly `size` bytes: runs are split into literals or into shorter runs
// until the code is that long. Zeros at the end of the picture may be left out (the sheet
// starts zeroed). Returns false with a reason when no code of that size exists.
bool EncodePicture(const std::vector<uint8_t>& picture, size_t size, std::vector<uint8_t>& code,
                   std::string& error);

struct DecodedPicture {
  std::vector<uint8_t> sheet;  // kArtSheetBytes bytes, zero where nothing was written
  size_t output_bytes = 0;     // where the output index ended; above kArtSheetBytes means clipped
  size_t input_end = 0;        // where the input index ended (past the code for a run at its end)
};

// Decodes as the program does: a run that starts in the last three bytes takes 0 for the
// bytes past the code, a count of 0 means 65536, and nothing is written past the sheet.
DecodedPicture DecodePicture(const std::vector<uint8_t>& code);

}  // namespace dat
