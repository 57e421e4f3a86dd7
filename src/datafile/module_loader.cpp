/*
 * Loads the four-channel module in three steps: OpenModule reads the header and checks its tag,
 * LoadSamples turns the header's sizes into registered sample buffers, and LoadPatterns reads the
 * patterns and the order table and closes the file. The steps must run in that order, since they
 * share ModuleFile and ModuleHeader, and LoadPatterns needs the PatternCount that LoadSamples
 * works out.
 */
#include "datafile/module_loader.h"

#include <cstring>
#include <string>

#include "base/key_wait.h"
#include "datafile/picture_block.h"
#include "format/data_file_format.h"
#include "sound/mixer.h"

namespace {

// The module's layout at the start of the data file: format/data_file_format.h.
constexpr uint32_t kHeaderBytes = sizeof ModuleHeader;
static_assert(kHeaderBytes == data_format::kModuleHeaderBytes);
constexpr uint32_t kModuleBytes = data_format::kModuleBytes;
constexpr uint32_t kRoomBytes = data_format::kModuleRoom;
constexpr uint32_t kPatternBytes = data_format::kPatternBytes;
constexpr uint16_t kSamples = data_format::kSamples;
constexpr uint32_t kOrderOffset = data_format::kOrderOffset;
constexpr uint32_t kTagOffset = data_format::kTagOffset;
constexpr uint16_t kLongestSampleWords = 32767;  // longer ones do not fit 16-bit byte lengths

struct SampleSizes {
  uint16_t length;      // L, bytes
  uint16_t loop_start;  // LS, bytes
  uint16_t loop_end;    // LE, bytes
};

uint16_t HeaderWord(uint32_t offset) {
  return static_cast<uint16_t>(ModuleHeader[offset] << 8 | ModuleHeader[offset + 1]);
}

uint32_t RecordOffset(uint16_t sample) {
  return data_format::kSampleRecordsOffset + data_format::kSampleRecordBytes * (sample - 1);
}

// The header counts in words, so each value is doubled. The casts keep only the low 16 bits, which
// is why LoadSamples also tests the raw word count.
SampleSizes ReadSampleSizes(uint16_t sample) {
  const uint32_t record = RecordOffset(sample);
  const auto length = static_cast<uint16_t>(2 * HeaderWord(record + 22));
  const auto loop_start = static_cast<uint16_t>(2 * HeaderWord(record + 26));
  const auto loop_end = static_cast<uint16_t>(loop_start + 2 * HeaderWord(record + 28));
  return {length, loop_start, loop_end};
}

}  // namespace

LoadMessage OpenModule() {
  OpenDataFile(ModuleFile);
  if (TakeDataFileError()) return "Error en fichero de datos";
  // A failed read stays pending; if the tag still matches, the check at the end of LoadSamples
  // catches it.
  ReadDataFile(ModuleFile, ModuleHeader, kHeaderBytes);
  const uint8_t* tag = ModuleHeader + kTagOffset;
  if (!data_format::IsModuleTag(tag)) {
    std::string message = "Invalid mod file format tag: ";
    message.append(reinterpret_cast<const char*>(tag), 4);
    return ShortString(message);
  }
  SampleCount = kSamples;
  return {};
}

LoadMessage LoadSamples() {
  SampleSizes sizes[kSamples + 1] = {};
  uint32_t total = 0;  // S
  bool too_long = false;
  for (uint16_t i = 1; i <= kSamples; ++i) {
    sizes[i] = ReadSampleSizes(i);
    total += sizes[i].length;
    too_long = too_long || HeaderWord(RecordOffset(i) + 22) > kLongestSampleWords;
  }
  // A length that wrapped, or samples that would reach into the header, leave no offset to trust.
  if (too_long || total > kRoomBytes) return "Error al leer los datos.";

  // Whole patterns fill what the samples leave: 60000 sample bytes leave 48488, so 47 blocks.
  // Without samples it is 105, within PatternBlocks.
  PatternCount = static_cast<int16_t>((kRoomBytes - total) / kPatternBytes);
  SeekDataFile(ModuleFile, kModuleBytes - total);
  for (uint16_t i = 1; i <= kSamples; ++i) {
    const uint16_t length = sizes[i].length;
    // Lengths are even, so this means 0 or 2. No sample is registered, but the 2 bytes are still
    // read to bring the file to the next sample.
    if (length <= 2) {
      uint8_t skipped[2];
      if (length != 0) ReadDataFile(ModuleFile, skipped, length);
      continue;
    }
    if (length > platform::LargestFreeBlock()) ReportLowMemory();
    const platform::FarPtr buffer = platform::Allocate(length);
    uint8_t* bytes = platform::HostPointer(buffer);
    uint8_t skipped[2];
    // The first two bytes are dropped, so the buffer holds length - 2 bytes and the loop end
    // passed below is 2 lower.
    ReadDataFile(ModuleFile, skipped, 2);
    const auto kept = static_cast<uint16_t>(length - 2);
    ReadDataFile(ModuleFile, bytes, kept);
    // Signed to unsigned: -128 becomes 0, 0 becomes 128 and 127 becomes 255.
    for (uint16_t b = 0; b < kept; ++b) bytes[b] = static_cast<uint8_t>(bytes[b] + 128);
    RegisterSample(i, kept, sizes[i].loop_start, static_cast<uint16_t>(sizes[i].loop_end - 2),
                   buffer);
  }
  if (TakeDataFileError()) return "Error al leer los datos.";
  return {};
}

// Read failures here are not checked; they stay pending in DataFileError.
void LoadPatterns() {
  SeekDataFile(ModuleFile, kHeaderBytes);
  for (int16_t p = 0; p < PatternCount; ++p) {
    if (platform::LargestFreeBlock() < kPatternBytes) ReportLowMemory();
    const platform::FarPtr block = platform::Allocate(kPatternBytes);
    PatternBlocks[p] = platform::HostPointer(block);
    ReadDataFile(ModuleFile, PatternBlocks[p], kPatternBytes);
  }
  SeekDataFile(ModuleFile, kOrderOffset);
  ReadDataFile(ModuleFile, OrderTable, sizeof OrderTable);
  CloseDataFile(ModuleFile);
}
