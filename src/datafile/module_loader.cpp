#include "datafile/module_loader.h"

uint8_t ModuleHeader[1084] = {};
uint16_t SampleCount = 0;
int16_t PatternCount = 0;
uint8_t* PatternBlocks[256] = {};
uint8_t OrderTable[128] = {};
DataFile ModuleFile;

void OpenModule() {}
void LoadSamples() {}
void LoadPatterns() {}
void ResetModuleLoaderState() {}
