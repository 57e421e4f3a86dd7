// The picture block of the data file: the text font, the run-length coded picture of the
// scroller's letters and the palette, read into TextFont, ArtSheet and FilePalette.
#pragma once

#include <cstdint>

#include "datafile/data_file.h"
#include "format/data_file_format.h"

// Where the block's three parts stand in karvonia.dat, and their sizes.
inline constexpr uint32_t PictureBlockOffset = data_format::kPictureBlockOffset;
inline constexpr uint16_t FontBytes = data_format::kFontBytes;
inline constexpr uint16_t CodedPictureBytes = data_format::kCodedPictureBytes;
inline constexpr uint16_t PaletteBytes = data_format::kPaletteBytes;
inline constexpr uint32_t DataFileBytes = data_format::kDataFileBytes;  // the end of what is read
inline constexpr uint16_t ArtSheetBytes = data_format::kSheetBytes;

// Opens the data file (a failed open returns at once with "Error en fichero de datos"), reads
// the font, the coded picture into the first bytes of WorkPage, decodes it into ArtSheet, reads
// the palette and closes the file. Failures after the open stay pending.
LoadMessage LoadPictureBlock();

// Decodes CodedPictureBytes of coded picture into a sheet of ArtSheetBytes. A run that starts in
// the last three coded bytes reads up to three bytes past them, so `coded` must hold
// CodedPictureBytes + 3 readable bytes. Nothing is written at or past byte ArtSheetBytes of the
// sheet; the decoding goes on to the end of the coded data all the same. Returns the number of
// sheet bytes written.
uint16_t DecodePicture(const uint8_t* coded, uint8_t* sheet);
