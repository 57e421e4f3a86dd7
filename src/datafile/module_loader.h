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

void OpenModule();
void LoadSamples();
void LoadPatterns();
