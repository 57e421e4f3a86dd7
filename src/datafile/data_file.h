// The data file's shared error state and the file operations that set it.
//
// One pending error for every operation on the data file: an open, seek or read that fails, or
// a read that delivers fewer bytes than asked, sets it, and the operations go on as if nothing
// had happened. A check reads the pending error and clears it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

inline constexpr const char* kDataFileName = "karvonia.dat";

extern bool DataFileError;

// Each sets DataFileError on failure. A failed read leaves the unfilled part of the buffer as
// it was. Operations on a file that failed to open do nothing but fail.
struct DataFile {
  platform::FileHandle handle = 0;
  bool open = false;
};
void OpenDataFile(DataFile& file);
void SeekDataFile(DataFile& file, uint32_t offset);
void ReadDataFile(DataFile& file, void* buffer, uint16_t count);
void CloseDataFile(DataFile& file);
// Returns whether an error was pending, and clears it.
bool TakeDataFileError();

void ResetDataFileState();
