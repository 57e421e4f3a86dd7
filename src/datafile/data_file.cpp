/*
 * Wraps the platform's file calls so that a failure only raises the shared DataFileError. Callers
 * can run several operations in a row and ask once, through TakeDataFileError, whether one of them
 * failed.
 */
#include "datafile/data_file.h"

DataFileState DataFiles;

void OpenDataFile(DataFile& file) {
  file.open = platform::OpenFile(kDataFileName, file.handle);
  if (!file.open) {
    file.handle = 0;
    DataFileError = true;
  }
}

void SeekDataFile(DataFile& file, uint32_t offset) {
  if (!file.open || !platform::SeekFile(file.handle, offset)) DataFileError = true;
}

void ReadDataFile(DataFile& file, void* buffer, uint16_t count) {
  if (!file.open) {
    DataFileError = true;
    return;
  }
  uint16_t bytes_read = 0;
  // DOS fills the buffer only as far as it read; the rest keeps what it held.
  if (!platform::ReadFile(file.handle, buffer, count, bytes_read) || bytes_read < count) {
    DataFileError = true;
  }
}

void CloseDataFile(DataFile& file) {
  // Closing twice, or after a failed open, does nothing.
  if (!file.open) return;
  platform::CloseFile(file.handle);
  file.open = false;
}

bool TakeDataFileError() {
  const bool pending = DataFileError;
  DataFileError = false;
  return pending;
}
