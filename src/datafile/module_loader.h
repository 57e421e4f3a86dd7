// The module loader: the four-channel module at the start of the data file.
#pragma once

#include <cstdint>

#include "datafile/data_file.h"

extern uint8_t ModuleHeader[1084];
extern uint16_t SampleCount;
extern int16_t PatternCount;
extern uint8_t* PatternBlocks[256];
extern uint8_t OrderTable[128];
extern DataFile ModuleFile;

void OpenModule();
void LoadSamples();
void LoadPatterns();

void ResetModuleLoaderState();
