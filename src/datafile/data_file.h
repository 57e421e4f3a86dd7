// The data file's shared error state and the file operations that set it.
//
// One pending error for every operation on the data file: an open, seek or read that fails, or
// a read that delivers fewer bytes than asked, sets it, and the operations go on as if nothing
// had happened. A check reads the pending error and clears it.
#pragma once

#include <cstdint>

#include "format/data_file_format.h"
#include "platform/platform.h"
#include "platform/short_string.h"

inline constexpr const char* kDataFileName = data_format::kFileName;

struct DataFile {
  platform::FileHandle handle = 0;
  bool open = false;
};

// Every module-level variable of the data file's readers, with its start value.
// `DataFiles = {}` puts all of them back (a second run of the program in the same process).
// The program uses them by their own names, references to these members declared here and in
// module_loader.h.
struct DataFileState {
  bool DataFileError = false;
  // module_loader.h
  uint8_t ModuleHeader[data_format::kModuleHeaderBytes] = {};
  uint16_t SampleCount = 0;
  int16_t PatternCount = 0;
  uint8_t* PatternBlocks[256] = {};
  uint8_t OrderTable[128] = {};
  DataFile ModuleFile = {};
};
extern DataFileState DataFiles;

inline auto& DataFileError = DataFiles.DataFileError;

// Each sets DataFileError on failure. A failed read leaves the unfilled part of the buffer as
// it was. Operations on a file that failed to open do nothing but fail.
void OpenDataFile(DataFile& file);
void SeekDataFile(DataFile& file, uint32_t offset);
void ReadDataFile(DataFile& file, void* buffer, uint16_t count);
void CloseDataFile(DataFile& file);
// Returns whether an error was pending, and clears it.
bool TakeDataFileError();

// What a loader hands back to the scene script: the message that ends the program (through
// ShowDataError), or an empty string when the load may go on.
using LoadMessage = ShortString;
