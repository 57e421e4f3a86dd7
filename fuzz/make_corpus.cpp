// Writes the fuzz target's seed corpus into a folder: our tune's data file (when given) and a
// few small data files made with the tests' module builder, each aimed at a different path of
// the loaders, the player and the mixer.
//
//   fuzz_make_corpus OUT_DIR [karvonia.dat]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "robust/crafted_files.h"

namespace {

bool Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_make_corpus OUT_DIR [karvonia.dat]\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;

  if (argc > 2) {
    std::ifstream in(argv[2], std::ios::binary);
    std::vector<uint8_t> ours((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (ours.empty()) {
      std::fprintf(stderr, "fuzz_make_corpus: cannot read %s\n", argv[2]);
      return 1;
    }
    seeds.emplace_back("our-tune.dat", ours);
  }

  using robust::DataFileWith;
  using robust::ModuleBuilder;
  using robust::Tone;
  seeds.emplace_back("small-tune.dat", DataFileWith(robust::SmallTune().Build()));

  // Fast rows, every effect the player knows, breaks past the pattern's end, jumps.
  ModuleBuilder effects;
  effects.Sample(1, Tone(64), 4, 8).Sample(31, Tone(300)).SongLength(4).Order({0, 1, 2, 1});
  for (uint8_t row = 0; row < 64; row += 2) {
    effects.Cell(
        0, row, 1 + row % 4,
        {static_cast<uint16_t>(row % 2 ? 31 : 1), static_cast<uint16_t>(54 + row * 13), 0xC, row});
  }
  effects.Cell(0, 0, 2, {0, 0, 0xF, 1}).Cell(0, 30, 3, {0, 0, 0xD, 0x99});
  effects.Cell(1, 0, 1, {1, 1, 0xF, 0x7D}).Cell(1, 1, 2, {32, 428, 0xB, 9});
  effects.Cell(2, 5, 4, {255, 4095, 0xD, 0x64}).Cell(2, 6, 1, {1, 0, 0xB, 0});
  seeds.emplace_back("effects.dat", DataFileWith(effects.Build()));

  // Other tags, an order naming unloaded patterns, a song length past the table.
  ModuleBuilder order;
  order.Tag("FLT4").Sample(2, Tone(5000), 1000, 2000).SongLength(200);
  for (uint8_t i = 0; i < 128; ++i) order.OrderAt(i, static_cast<uint8_t>(i * 7));
  order.Cell(0, 0, 1, {2, 300, 0, 0}).Cell(0, 63, 4, {2, 600, 0, 0});
  seeds.emplace_back("order.dat", DataFileWith(order.Build()));

  // Large samples that leave few pattern blocks, and a picture of runs.
  ModuleBuilder big;
  big.Tag("4CHN").Sample(1, Tone(60000), 100, 29000).Sample(2, Tone(40000), 0, 1);
  big.Cell(0, 0, 1, {1, 200, 0, 0}).Cell(0, 0, 2, {2, 400, 0, 0});
  std::vector<uint8_t> runs = robust::PlainPictureBlock();
  for (size_t i = FontBytes; i + 4 <= FontBytes + CodedPictureBytes; i += 4) {
    runs[i] = 0;
    runs[i + 1] = static_cast<uint8_t>(i);
    runs[i + 2] = static_cast<uint8_t>(i % 7);
    runs[i + 3] = 0;
  }
  seeds.emplace_back("big-samples.dat", DataFileWith(big.Build(), runs));

  // A file cut short inside the sample data.
  std::vector<uint8_t> cut = DataFileWith(robust::SmallTune().Build());
  cut.resize(109000);
  seeds.emplace_back("cut.dat", cut);

  for (const auto& [name, bytes] : seeds) {
    if (!Write(out / name, bytes)) {
      std::fprintf(stderr, "fuzz_make_corpus: cannot write %s\n", (out / name).c_str());
      return 1;
    }
  }
  std::printf("fuzz_make_corpus: %zu seed files in %s\n", seeds.size(), out.c_str());
  return 0;
}
