// libFuzzer target: the input bytes are a module file a user brings to `karvonia-dat build
// --module` (and `play`), recognised, checked and laid out for the data file, as it is and with
// --adapt. Beyond the sanitizers' own reports: a module that is accepted is exactly the bytes the
// data file holds before its picture block, and one that is refused says why.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "modules/module_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  for (const bool adapt : {false, true}) {
    dat::LayoutOptions options;
    options.adapt = adapt;
    const dat::LaidOutModule laid = dat::LayOutModule(file, options);
    if (laid.errors.empty() && laid.bytes.size() != dat::kModuleEnd) {
      std::fprintf(stderr, "karvonia-fuzz: accepted (adapt %d) with %zu bytes\n", adapt,
                   laid.bytes.size());
      std::abort();
    }
    if (!laid.errors.empty() && laid.errors.front().empty()) {
      std::fprintf(stderr, "karvonia-fuzz: refused without a reason (adapt %d)\n", adapt);
      std::abort();
    }
  }
  return 0;
}
