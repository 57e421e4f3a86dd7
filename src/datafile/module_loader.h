// The module loader: the four-channel module at the start of the data file.
#pragma once

#include <cstdint>

#include "datafile/data_file.h"

inline auto& ModuleHeader = DataFiles.ModuleHeader;
inline auto& SampleCount = DataFiles.SampleCount;
inline auto& PatternCount = DataFiles.PatternCount;
inline auto& PatternBlocks = DataFiles.PatternBlocks;
inline auto& OrderTable = DataFiles.OrderTable;
inline auto& ModuleFile = DataFiles.ModuleFile;

// Each returns the message that ends the program, or an empty one; the module file may then be
// left open, for the ending to close.
LoadMessage OpenModule();
LoadMessage LoadSamples();
void LoadPatterns();
