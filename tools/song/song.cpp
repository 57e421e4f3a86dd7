#include "song/song.h"

namespace song {

BuildResult BuildModuleFromText(std::string_view /*text*/, std::string_view source_name) {
  BuildResult result;
  result.errors.push_back(std::string(source_name) + ":1: the song compiler is not built yet");
  return result;
}

}  // namespace song
