/*
 * Tests the data file tool from two sides: its library calls on input made in memory, and the
 * finished program through its command line. The makers at the top return the same bytes on every
 * call, so a test can call one again to get the expected value. Most tests assemble a data file
 * from them and then extract it, describe it or damage a few of its bytes first. The PNG test
 * packs its own image, while the artwork and command line tests read the assets in the source
 * tree; the last one also needs the program to be built.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "commands.h"
#include "data_file_image.h"
#include "modules/module_layout.h"
#include "picture_code.h"
#include "support/mod_file.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tool_test::ModFile;
using tool_test::ModSample;

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(data.size() >> s));
  // Taken after the length has been written, because a PNG checksum covers the type and the data
  // but not the length.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + start, uInt(out.size() - start));
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(crc >> s));
}

// An 8-bit indexed PNG around already filtered rows (filter byte first in each).
std::vector<uint8_t> IndexedPng(int width, int height, const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Width and height get one byte each, so this serves images up to 255 pixels a side. The 8 and 3
  // after them mean eight bits a pixel and indexed colour.
  PutChunk(png, "IHDR", {0, 0, 0, uint8_t(width), 0, 0, 0, uint8_t(height), 8, 3, 0, 0, 0});
  PutChunk(png, "PLTE", {0, 0, 0, 255, 255, 255});
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(size);
  compress(packed.data(), &size, raw.data(), uLong(raw.size()));
  // compressBound gives the largest size the result could have, and compress puts the real one
  // into size. Without the cut, the chunk would carry unused bytes after the packed data.
  packed.resize(size);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", {});
  return png;
}

std::vector<uint8_t> Picture() {
  std::mt19937 random(7);
  std::vector<uint8_t> sheet(dat::kArtSheetBytes, 0);
  // Values run from 129 to 255 over a background of 0, the same colours the artwork test allows.
  // Some positions come up twice, so slightly fewer than 2000 pixels may be set.
  for (int i = 0; i < 2000; ++i) sheet[random() % sheet.size()] = uint8_t(129 + random() % 127);
  return sheet;
}

dat::PaletteBytes Palette() {
  dat::PaletteBytes p{};
  // Stays within 0 to 63, the range of a six-bit colour part, which Expand6 widens when the file
  // is extracted.
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i % 64);
  return p;
}

dat::FontBytes Font() {
  dat::FontBytes f{};
  // The mask clears the top bit of each row, so the leftmost pixel column of every glyph is empty.
  for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i * 13) & 0x7F;
  return f;
}

ModFile Module() {
  // Sample figures are the number, the length, the loop start and the loop length, all three
  // measured in words of two bytes. The lengths add up to 500 + 1 + 2 + 1234 = 1737 words, or 3474
  // bytes, a sum the tests below write out again. Each sample registers two bytes less than it
  // stores, so a length of one word leaves nothing.
  ModFile mod;
  mod.Patterns(4)
      .Order({3, 0, 1, 1, 2, 3})
      .Sample({1, 500, 20, 100})
      .Sample({2, 1})        // 2 bytes: not registered
      .Sample({5, 2, 0, 1})  // 4 bytes: registers 2
      .Sample({31, 1234, 0, 1234});
  return mod;
}

TEST(DataFile, BuildThenReadBackGivesTheSameModuleAndPictureBlock) {
  const ModFile mod = Module();
  const std::vector<uint8_t> input = mod.Bytes();
  dat::Assembled built = dat::AssembleDataFile(input, Font(), Picture(), Palette());
  ASSERT_TRUE(built.errors.empty()) << built.errors.front();
  ASSERT_EQ(built.file.size(), dat::kDataFileBytes);

  dat::ExtractedFiles files = dat::ExtractDataFile(built.file);
  // Same header but the one unplayed order entry that makes trackers read all stored blocks.
  const int blocks = int((dat::kModuleRoom - 2 * (500 + 1 + 2 + 1234)) / 1024);
  // 1084 bytes of header, then as many whole blocks of 1024 as the room holds beside the samples,
  // then the samples. The module comes back with more blocks than the four that went in.
  ASSERT_EQ(files.module.size(), 1084 + 1024 * size_t(blocks) + 2 * (500 + 1 + 2 + 1234));
  std::vector<uint8_t> header(files.module.begin(), files.module.begin() + 1084);
  EXPECT_EQ(header[952 + 127], blocks - 1);
  // Sets the last of the 128 order entries back to 0, as it was in the input, so that the rest of
  // the header can be compared whole.
  header[952 + 127] = 0;
  EXPECT_EQ(header, mod.header);
  for (int p = 0; p < blocks; ++p) {
    std::vector<uint8_t> block(files.module.begin() + 1084 + 1024 * p,
                               files.module.begin() + 1084 + 1024 * (p + 1));
    if (p < 4) {
      EXPECT_EQ(block, mod.patterns[size_t(p)]) << "pattern " << p;
    } else {
      EXPECT_EQ(block, std::vector<uint8_t>(1024, 0)) << "pattern " << p;
    }
  }
  // Sample data ends the module in both files, so it is compared from the back; the number of
  // blocks before it differs.
  EXPECT_TRUE(std::equal(input.end() - 2 * (500 + 1 + 2 + 1234), input.end(),
                         files.module.end() - 2 * (500 + 1 + 2 + 1234)));
  // The extracted module lays out to the very same data file.
  dat::Assembled again = dat::AssembleDataFile(files.module, Font(), Picture(), Palette());
  ASSERT_TRUE(again.errors.empty());
  // The extracted module carries the changed order entry into the second data file, and this is
  // the one byte in which the two may differ.
  again.file[952 + 127] = 0;
  EXPECT_EQ(again.file, built.file);

  EXPECT_EQ(files.picture.pixels, Picture());
  // The palette has three bytes for each colour, so byte 3 is the first part of colour 1.
  EXPECT_EQ(files.picture.colors[1][0], dat::Expand6(Palette()[3]));
  EXPECT_EQ(files.font_sheet.pixels[1 * 128 + 0], (Font()[1] & 0x80) ? 1 : 0);
}

TEST(DataFile, InspectShowsTheLayoutAsTheProgramReadsIt) {
  dat::Assembled built = dat::AssembleDataFile(Module().Bytes(), Font(), Picture(), Palette());
  ASSERT_TRUE(built.errors.empty());
  const std::string report = dat::DescribeDataFile(built.file, true);
  const int samples = 2 * (500 + 1 + 2 + 1234);
  EXPECT_THAT(report, HasSubstr("tag:           \"M.K.\""));
  EXPECT_THAT(report, HasSubstr("song length:   6"));
  EXPECT_THAT(report, HasSubstr("order:         3 0 1 1 2 3\n"));
  EXPECT_THAT(report, HasSubstr("S:             " + std::to_string(samples) + " sample bytes"));
  // (108488 - 3474) / 1024 is 102, rounded down: a block that would fit only in part is not
  // counted.
  EXPECT_THAT(report, HasSubstr("PatternCount:  " + std::to_string((108488 - samples) / 1024)));
  // Bytes, not words, each less the two that are not registered: 2 * 500 - 2 = 998. The loop
  // starts at 2 * 20 = 40 and ends at 40 + 2 * 100 - 2 = 238.
  EXPECT_THAT(report, HasSubstr(" 1  length   998  loop    40 to   238"));
  EXPECT_THAT(report, HasSubstr(" 5  length     2  loop     0 to     0"));
  EXPECT_THAT(report, HasSubstr("31  length  2466  loop     0 to  2466"));
  // Its single word leaves no bytes to register, so the sample must be missing from the list and
  // not appear with length 0.
  EXPECT_THAT(report, Not(HasSubstr(" 2  length")));
  EXPECT_THAT(report, HasSubstr("13521 coded bytes decode to 16000 bytes"));
  EXPECT_THAT(report, HasSubstr("with sound: the module loads; no message"));
}

TEST(DataFile, InspectTellsWhatTheLoadersReport) {
  std::vector<uint8_t> good =
      dat::AssembleDataFile(Module().Bytes(), Font(), Picture(), Palette()).file;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    // Tells a file that is absent from one that is there but empty; the bytes are the same in both
    // cases.
    bool exists;
    std::vector<const char*> lines;
  };
  // Works on a copy, so each case has its own damage only and the good file stays as it was.
  auto edited = [&](auto&& f) {
    std::vector<uint8_t> copy = good;
    f(copy);
    return copy;
  };
  // Offsets follow the module header: sample n starts at 20 + 30 * (n - 1) with its length word 22
  // bytes in, the order table at 952, the tag at 1080. Setting the high byte of 500 (01F4h) to 80h
  // gives 80F4h, which is 33012. The 7Fh bytes stay below 32768, so those samples pass the check
  // on a single length, but each is over 65000 bytes and together they exceed the room.
  const Case cases[] = {
      {"missing", {}, false, {"\"Error en fichero de datos\""}},
      {"short",
       edited([](auto& f) { f.resize(127956); }),
       true,
       {"an error stays pending", "stops with: \"Error en fichero de datos\""}},
      {"longer is fine",
       edited([](auto& f) { f.push_back(1); }),
       true,
       {"no error pending", "no message"}},
      {"bad tag",
       edited([](auto& f) { std::copy_n("m.k.", 4, f.begin() + 1080); }),
       true,
       {"(not accepted)", "stops with: \"Invalid mod file format tag: m.k.\""}},
      {"length word above 32767",
       edited([](auto& f) { f[20 + 22] = 0x80; }),
       true,
       {"sample 1: length word 33012 is above 32767", "stops with: \"Error al leer los datos.\""}},
      {"samples larger than the room",
       edited([](auto& f) {
         for (int i = 10; i <= 12; ++i) f[size_t(20 + 30 * (i - 1) + 22)] = 0x7F;
       }),
       true,
       {"S is above 108488 by", "stops with: \"Error al leer los datos.\""}},
      {"order beyond the loaded patterns",
       edited([](auto& f) { f[953] = 200; }),
       true,
       {"order position 1 plays pattern 200, which is not loaded"}},
      {"a run past the sheet",
       edited([](auto& f) { std::copy_n("\0\x05\xff\xff", 4, f.begin() + dat::kPictureOffset); }),
       true,
       {"(clipped at the sheet's 16000)"}},
  };
  for (const Case& c : cases) {
    const std::string report = dat::DescribeDataFile(c.file, c.exists);
    for (const char* line : c.lines)
      EXPECT_THAT(report, HasSubstr(line)) << c.what << "\n" << report;
  }
}

TEST(DataFile, ReadsIndexedPngsWithEveryRowFilter) {
  // 4 x 5 image, one row per filter type 0-4; the raw bytes are worked out here by hand.
  const uint8_t want[5][4] = {
      {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}, {10, 20, 30, 40}, {3, 1, 4, 1}};
  std::vector<uint8_t> raw;
  for (int y = 0; y < 5; ++y) {
    // The row number is also the filter type, so five rows cover all five types.
    raw.push_back(uint8_t(y));
    for (int x = 0; x < 4; ++x) {
      // The neighbours are the pixel to the left, the one above and the one above left. PNG takes
      // each as 0 when it lies outside the image, which the first row and column depend on.
      const int a = x ? want[y][x - 1] : 0, b = y ? want[y - 1][x] : 0,
                c = (x && y) ? want[y - 1][x - 1] : 0;
      int predicted = 0;
      if (y == 1) predicted = a;
      if (y == 2) predicted = b;
      if (y == 3) predicted = (a + b) / 2;
      if (y == 4) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        // The order of the comparisons settles ties: left first, then above, then above left. A
        // decoder that breaks ties in another way gets some pixels wrong.
        predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      }
      // Differences wrap round in a byte. The last row's first pixel is 3 with 10 above it, so the
      // prediction is 10 and the stored byte is 249, to which the decoder must add 10 and keep the
      // low eight bits.
      raw.push_back(uint8_t(want[y][x] - predicted));
    }
  }
  const std::vector<uint8_t> png = IndexedPng(4, 5, raw);
  dat::IndexedImage read;
  std::string error;
  ASSERT_TRUE(dat::DecodeIndexedPng(png, read, error)) << error;
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(read.pixels[size_t(y * 4 + x)], want[y][x]) << x << "," << y;
  }
  // Damaged or unsuitable files are refused with a reason.
  EXPECT_FALSE(
      dat::DecodeIndexedPng(std::vector<uint8_t>(png.begin(), png.begin() + 30), read, error));
  // The signature is 8 bytes and the first chunk 25, so a cut at 30 falls inside that chunk.
  EXPECT_THAT(error, HasSubstr("ends inside a chunk"));
  // A sound PNG of the wrong kind: it must be refused for its colour type, not for damage.
  EXPECT_FALSE(dat::DecodeIndexedPng(dat::EncodeRgbPng(1, 1, {1, 2, 3}), read, error));
  EXPECT_THAT(error, HasSubstr("8-bit indexed"));
}

TEST(DataFile, OurArtworkKeepsToItsCellsAndColours) {
  std::vector<uint8_t> file;
  ASSERT_TRUE(dat::ReadWholeFile(std::string(KARVONIA_SOURCE_DIR) + "/assets/scroller.png", file));
  dat::IndexedImage art;
  std::string error;
  ASSERT_TRUE(dat::DecodeIndexedPng(file, art, error)) << error;
  ASSERT_EQ(art.width, 320);
  ASSERT_EQ(art.height, 50);
  std::vector<int> ink(26, 0);
  for (int i = 0; i < 26; ++i) {
    // Cells are 24 pixels apart, 13 in a row. N is number 13 and so starts the second row at x 1,
    // y 25.
    const int x0 = 1 + 24 * (i % 13), y0 = i < 13 ? 1 : 25;
    for (int y = y0 + 1; y <= y0 + 22; ++y) {
      for (int x = x0; x <= x0 + 22; ++x) {
        const uint8_t v = art.pixels[size_t(y * 320 + x)];
        // Values 1 to 128 are not allowed inside a letter's cell.
        EXPECT_TRUE(v == 0 || v >= 129) << "cell " << char('A' + i) << " uses colour " << int(v);
        ink[size_t(i)] += v != 0;
      }
    }
  }
  for (int i = 0; i < 26; ++i) {
    // These two cells serve as the scroller's blanks, so they may hold a few specks but nothing
    // like a letter: 1 to 19 pixels, where each real letter has more than 120.
    if (i == 'W' - 'A' || i == 'Z' - 'A') {
      EXPECT_GT(ink[size_t(i)], 0) << "space glyph " << char('A' + i);
      EXPECT_LT(ink[size_t(i)], 20) << "space glyph " << char('A' + i) << " should be small";
    } else {
      EXPECT_GT(ink[size_t(i)], 120) << "letter " << char('A' + i);
    }
  }
  std::vector<uint8_t> code;
  // The drawing also has to fit when coded, as the picture block in the data file has a fixed
  // size.
  EXPECT_TRUE(dat::EncodePicture(art.pixels, dat::kCodedPictureBytes, code, error)) << error;
}

// The binary's command line: what it prints and its exit codes.
TEST(DataFile, CommandLine) {
  const std::string tool = std::string(KARVONIA_BINARY_DIR) + "/karvonia-dat";
  // The process number in the name keeps test runs that go on at the same time out of each other's
  // files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("karvonia_dat_cli_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string mod = (dir / "in.mod").string();
  ASSERT_TRUE(dat::WriteWholeFile(mod, Module().Bytes()));
  const std::string assets = std::string(KARVONIA_SOURCE_DIR) + "/assets/";
  const std::string sources = " --font " + assets + "font.txt --art " + assets +
                              "scroller.png --palette " + assets + "palette.txt";
  const std::string out = (dir / "k.dat").string();
  // Both output streams go to one log, which every run overwrites, so log() must be read before
  // the next run. A program that was ended by a signal gives -1, which no case expects.
  auto run = [&](const std::string& args) {
    const int status =
        std::system((tool + " " + args + " >" + (dir / "log").string() + " 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  auto log = [&] {
    std::ifstream in(dir / "log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  struct Case {
    std::string args;
    int code;
    const char* says;
  };
  // The order matters. The first successful build writes the data file that inspect, extract and
  // play read later, and extract leaves the module.mod that the following build takes as input.
  // WAV sizes are one byte for each sample: half a second at 22222 Hz is 11111 bytes.
  const Case cases[] = {
      {"--help", 0, "build"},
      // Usage errors: one line, what was wrong and what to type, and where the help is.
      {"", 2, "karvonia-dat: a command is needed: build, inspect, extract, play or check-texts"},
      {"frobnicate", 2, "karvonia-dat: 'frobnicate' is not a command: build, inspect,"},
      {"--frobnicate", 2, "no option --frobnicate before the command: build,"},
      {"build --frobnicate", 2, "build: there is no option --frobnicate (see karvonia-dat build"},
      {"build stray", 2, "build: 'stray' is not an option: karvonia-dat build takes options only"},
      {"build --module " + mod + " --fallback-module" + sources, 2,
       "build: --module and --fallback-module do not go together: give one of them"},
      {"build -o a -o b", 2, "build: --output is given twice: give it once"},
      {"build -o", 2, "build: --output needs a value: --output FILE"},
      {"extract " + out, 2, "extract: DIR is missing: karvonia-dat extract FILE DIR (see"},
      {"inspect a b", 2, "inspect: 'b' is one argument too many: karvonia-dat inspect [FILE]"},
      {"check-texts", 2, "check-texts: FILE is missing"},
      {"build --module " + mod + sources + " -o " + out, 0, "wrote"},
      {"inspect " + out, 0, "PatternCount"},
      {"extract " + out + " " + (dir / "x").string(), 0, "picture.png"},
      {"build --module " + (dir / "x" / "module.mod").string() + sources + " -o " + out, 0,
       "wrote"},
      {"build --module " + (dir / "nothing.mod").string() + sources + " -o " + out, 1,
       "cannot read"},
      {"build --fallback-module --font " + mod + " --art " + assets + "scroller.png --palette " +
           assets + "palette.txt -o " + out,
       1, "expected \"glyph CODE\""},
      {"inspect " + (dir / "nothing.dat").string(), 1, "cannot be opened"},
      {"build --adapt --fallback-module" + sources + " -o " + out, 2,
       "build: --adapt needs --module FILE as well"},
      {"build --module " + mod + " --adapt" + sources + " -o " + out, 0, "wrote"},
      {"play " + mod + " --seconds 1 --wav " + (dir / "m.wav").string(), 0,
       "(1.0 s, 22222 bytes at 22222 Hz)"},
      {"play " + out + " --seconds 0.5 --wav " + (dir / "d.wav").string(), 0, "a data file"},
      {"play " + mod + " --seconds 1", 2, "play: --wav is needed: --wav FILE"},
      {"play " + mod + " --seconds 4000 --wav " + (dir / "m.wav").string(), 2,
       "'4000' is more than the 3600 seconds that play renders at most"},
      {"play " + mod + " --seconds nan --wav " + (dir / "n.wav").string(), 2,
       "'nan' is not a number of seconds like 30 or 12.5"},
      {"play " + mod + " --seconds abc --wav " + (dir / "n.wav").string(), 2,
       "'abc' is not a number of seconds"},
      {"play " + mod + " --seconds 0x10 --wav " + (dir / "n.wav").string(), 2,
       "'0x10' is not a number of seconds"},
      {"play " + mod + " --seconds 1e2 --wav " + (dir / "n.wav").string(), 2,
       "'1e2' is not a number of seconds"},
      {"play " + mod + " --seconds -1 --wav " + (dir / "n.wav").string(), 2, "--seconds"},
      {"play " + mod + " --seconds .5 --wav " + (dir / "h.wav").string(), 0,
       "(0.5 s, 11111 bytes at 22222 Hz)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), c.code) << c.args << "\n" << log();
    const std::string said = log();
    EXPECT_THAT(said, HasSubstr(c.says)) << c.args;
    // Code 2 stands for a wrong command line. The message must start with the program's name, have
    // its only line end as its last character, and point to the help.
    if (c.code == 2) {
      EXPECT_EQ(said.rfind("karvonia-dat: ", 0), 0u) << said;
      EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
      EXPECT_THAT(said, HasSubstr(" --help)")) << said;
    }
  }
  // Only the refused --seconds cases name n.wav, so the file can exist only if one of them opened
  // its output before checking the number.
  EXPECT_FALSE(std::filesystem::exists(dir / "n.wav")) << "a refused --seconds wrote a WAV";
  std::filesystem::remove_all(dir);
}

}  // namespace
