#include "datafile/picture_block.h"

#include <cstring>

#include "datafile/data_file.h"
#include "fx/pages.h"
#include "fx/palette_fx.h"
#include "fx/text.h"

// The block's parts land in buffers of their own sizes; the coded picture, read into WorkPage,
// leaves room there for the three bytes a last run may read past it.
static_assert(sizeof TextFont == FontBytes && sizeof FilePalette == PaletteBytes);
static_assert(ArtSheetBytes == kArtSheetBytes && CodedPictureBytes + 3 <= kWorkPageBytes);

// Coded picture, items read from the first byte on:
//
//   first byte | length | meaning
//   1..255     | 1      | literal: the byte is the next output byte
//   0          | 4      | run: 0, value, count low, count high; count copies of value
//
// A run of count 0 stands for 65536 copies (the count is a 16-bit loop counter). The end test
// is made only before each item, so a run starting in the last three coded bytes takes its
// missing bytes from whatever follows the coded data.
uint16_t DecodePicture(const uint8_t* coded, uint8_t* sheet) {
  uint32_t in = 0;
  uint32_t out = 0;
  while (in < CodedPictureBytes) {
    const uint8_t first = coded[in++];
    if (first != 0) {
      if (out < ArtSheetBytes) sheet[out] = first;
      ++out;
      continue;
    }
    const uint8_t value = coded[in];
    const uint32_t count16 = coded[in + 1] + 256u * coded[in + 2];
    in += 3;
    const uint32_t count = count16 == 0 ? 65536u : count16;
    // Stop writing at the sheet's end; the rest of the run falls away.
    if (out < ArtSheetBytes) {
      const uint32_t room = ArtSheetBytes - out;
      std::memset(sheet + out, value, count < room ? count : room);
    }
    out += count;
  }
  return static_cast<uint16_t>(out < ArtSheetBytes ? out : ArtSheetBytes);
}

LoadMessage LoadPictureBlock() {
  DataFile file;
  OpenDataFile(file);
  if (TakeDataFileError()) return "Error en fichero de datos";
  // From here on a failure stays pending: the buffers keep what the reads delivered.
  SeekDataFile(file, PictureBlockOffset);
  ReadDataFile(file, TextFont, FontBytes);
  ReadDataFile(file, WorkPage, CodedPictureBytes);
  DecodePicture(WorkPage, ArtSheet);
  ReadDataFile(file, FilePalette, PaletteBytes);
  CloseDataFile(file);
  return {};
}
