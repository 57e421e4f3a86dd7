// What a module file that a user brings is: a 31-sample four-channel module under one of the
// common tags, a 15-sample module of the oldest trackers (no tag), or a module of another
// channel count, told by its tag or its size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dat {

struct RecognisedModule {
  // The module with 31 sample records and a tag the intro accepts, in file form (header,
  // patterns, samples); empty when refused.
  std::vector<uint8_t> module;
  std::string kind;              // what the file was found to be, e.g. "a 15-sample module"
  bool fifteen_samples = false;  // of the oldest trackers, whose effects meant other things
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::vector<std::string> changes;  // what was rewritten to make it readable
};

// Four-channel tags: the intro's own four and those of other trackers.
bool IsFourChannelTag(const uint8_t* tag);
// The channel count a tag announces; 0 for a tag that says nothing.
int ChannelsOfTag(const uint8_t* tag);

RecognisedModule RecogniseModule(const std::vector<uint8_t>& file);

}  // namespace dat
