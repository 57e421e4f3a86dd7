// The show's texts from a file, through the real binaries: karvonia --texts with today's file
// gives today's show byte for byte, a file of our own shows its lines where the renderer puts
// them, a refused file stops the run before it starts, and karvonia-dat check-texts says the
// same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "datafile/picture_block.h"
#include "e2e/host_runner.h"
#include "fx/flames.h"
#include "fx/pages.h"
#include "fx/text.h"
#include "support/png_file.h"

namespace {

using host_test::ReadText;
using host_test::RunKarvonia;
using host_test::RunResult;
using host_test::TempDir;

const std::filesystem::path kBuild = KARVONIA_BINARY_DIR;
const std::filesystem::path kTodaysTexts =
    std::filesystem::path(KARVONIA_SOURCE_DIR) / "assets/texts.txt";

void Write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<uint8_t> Bytes(const std::filesystem::path& path) {
  return host_test::ReadWholeFile(path);
}

RunResult RunDat(const std::vector<std::string>& args) {
  host_test::Process process(kBuild / "karvonia-dat", args);
  return process.Wait();
}

// An invitation of our own: eight lines, two groups, three of them empty.
const std::string kCustom =
    "[title]\nLA PEQUEÑA\nOS INVITA A\n"
    "[logo]\nNORTE\n2027\n"
    "[lines]\n\nFIESTA DEL NORTE\n¡VENID TODOS!\n\nSABADO 6 MARZO\n\nEN EL FARO\nAÑO 2027\n"
    "[scroller]\nUNA FIESTA PEQUEA EN EL NORTE\n"
    "[closing]\nInvitación a NORTE 2027\nEntrada: 50¢\n";
// Those lines in the font's code page: Ñ is 165, ¡ is 173.
const std::vector<std::string> kCustomLines = {"",
                                               "FIESTA DEL NORTE",
                                               "\xAD"
                                               "VENID TODOS!",
                                               "",
                                               "SABADO 6 MARZO",
                                               "",
                                               "EN EL FARO",
                                               "A\xA5O 2027"};

TEST(TextsRun, TodaysFileGivesTodaysShowByteForByte) {
  TempDir dir;
  auto run = [&](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--headless",
                                     "--dir",
                                     kBuild.string(),
                                     "--keys",
                                     "n @100s esc",
                                     "--frames",
                                     (dir / name).string(),
                                     "--wav",
                                     (dir / (name + ".wav")).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunKarvonia(args);
  };
  const RunResult built_in = run("built-in", {});
  const RunResult from_file = run("file", {"--texts", kTodaysTexts.string()});
  ASSERT_EQ(built_in.exit_code, 0) << built_in.err;
  ASSERT_EQ(from_file.exit_code, 0) << from_file.err;
  EXPECT_EQ(from_file.out, built_in.out);
  EXPECT_EQ(from_file.err, built_in.err);
  EXPECT_EQ(Bytes(dir / "file.wav"), Bytes(dir / "built-in.wav"));
  // 100 s of show: the title, all sixty lines and the closing lines.
  size_t frames = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "built-in")) {
    ++frames;
    const auto name = entry.path().filename();
    ASSERT_EQ(Bytes(dir / "file" / name), Bytes(entry.path())) << name;
  }
  EXPECT_GT(frames, 6000u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "file"),
                          std::filesystem::directory_iterator()),
            static_cast<std::ptrdiff_t>(frames));
}

// The pixel offsets in colour 128 of a line drawn at row position `row` (1 to 4) by the text
// renderer, with the data file's font, off the machine; after `flame_passes` of FlameRise,
// which eats the pixels of the line whose four neighbours are not of it (whatever their
// colours, as long as they burn), as the frame after the line was drawn shows it.
std::set<int> ExpectedPixels(const std::string& line, int row, int flame_passes) {
  std::vector<uint8_t> page(kWorkPageBytes), sheet(kArtSheetBytes);
  SetPageMemory(page.data(), sheet.data());
  const std::vector<uint8_t> data = Bytes(kBuild / "karvonia.dat");
  std::memcpy(TextFont, data.data() + PictureBlockOffset, FontBytes);
  DrawText2x(0, static_cast<int16_t>(10 + 20 * (row - 1)), ShortString(std::string_view(line)),
             128);
  for (int i = 0; i < flame_passes; ++i) FlameRise();
  SetPageMemory(nullptr, nullptr);
  std::set<int> set;
  for (int p = 0; p < static_cast<int>(page.size()); ++p) {
    if (page[size_t(p)] == 128) set.insert(p);
  }
  return set;
}

TEST(TextsRun, ACustomFilesLinesStandInTheFramesWhereTheRendererPutsThem) {
  TempDir dir;
  Write(dir / "norte.txt", kCustom);
  // Two rounds of the eight lines begin by 28 s; Esc then ends it.
  const RunResult run =
      RunKarvonia({"--headless", "--dir", kBuild.string(), "--texts", (dir / "norte.txt").string(),
                   "--keys", "n @28s esc", "--frames", (dir / "f").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The closing lines as written: the screen's ó (A2h) and ¢ (9Bh, a CSI to an 8-bit terminal)
  // in UTF-8.
  EXPECT_NE(run.out.find("Invitación a NORTE 2027\nEntrada: 50¢"), std::string::npos) << run.out;

  // Each frame's pixels of colour 128, in order.
  std::vector<std::set<int>> frames;
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "f"))
    names.push_back(entry.path());
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const auto png = host_test::DecodePng(Bytes(name));
    ASSERT_TRUE(png) << name;
    if (png->colour_type != 3) continue;  // the text screen
    std::set<int> set;
    for (int p = 0; p < static_cast<int>(png->pixels.size()); ++p) {
      if (png->pixels[size_t(p)] == 128) set.insert(p);
    }
    frames.push_back(std::move(set));
  }

  // Lines 2, 3, 5, 7 and 8 on their rows, then line 2 again: the round has eight lines. Each
  // stands in some frame exactly as drawn and passed through the flames once or twice (a
  // frame can also catch a page half copied), in this order.
  std::set<int> anywhere;
  size_t from = 0;
  for (int n : {2, 3, 5, 7, 8, 2}) {
    SCOPED_TRACE("line " + std::to_string(n));
    const std::string& line = kCustomLines[size_t(n - 1)];
    const int row = (n - 1) % 4 + 1;
    const std::set<int> drawn = ExpectedPixels(line, row, 0);
    anywhere.insert(drawn.begin(), drawn.end());
    const std::set<int> once = ExpectedPixels(line, row, 1), twice = ExpectedPixels(line, row, 2);
    while (from < frames.size() && frames[from] != once && frames[from] != twice) ++from;
    ASSERT_LT(from, frames.size()) << "no frame shows \"" << line << "\" on row " << row;
    ++from;
  }
  // And no pixel of colour 128 stands where none of them is drawn.
  for (const std::set<int>& frame : frames) {
    EXPECT_TRUE(std::includes(anywhere.begin(), anywhere.end(), frame.begin(), frame.end()));
  }
}

TEST(TextsRun, ARefusedFileEndsTheRunBeforeItStartsWithExitCode2) {
  TempDir dir;
  Write(dir / "bad.txt",
        "[title]\nA\nB\n[logo]\nC\nD\n[lines]\nUNA LINEA DEMASIADO LARGA\n\n\n\n"
        "[scroller]\nWOW\n[closing]\nE\nF\n");
  const RunResult run = RunKarvonia({"--headless", "--dir", kBuild.string(), "--texts",
                                     (dir / "bad.txt").string(), "--keys", "n @5s esc"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");  // the program never ran: no prompt
  const std::string file = (dir / "bad.txt").string();
  EXPECT_NE(run.err.find("karvonia: --texts: " + file +
                         ":8: \"UNA LINEA DEMASIADO LARGA\" is 25 "
                         "characters, and 18 fit across the screen at 2x"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("karvonia: --texts: " + file + ":13: \"WOW\" has 'W'"), std::string::npos)
      << run.err;

  const RunResult missing =
      RunKarvonia({"--headless", "--dir", kBuild.string(), "--texts", (dir / "none.txt").string()});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("cannot read " + (dir / "none.txt").string()), std::string::npos)
      << missing.err;

  // What is no texts file is refused at once, a device that never ends too, and a file past
  // the bound is not read.
  Write(dir / "big.txt", "");
  std::filesystem::resize_file(dir / "big.txt", (1 << 20) + 1);
  for (const auto& [path, why] :
       {std::pair<std::string, std::string>{dir.path().string(), " is a folder"},
        {"/dev/zero", " is a character device, not a texts file"},
        {(dir / "big.txt").string(), " is longer than 1 MiB"}}) {
    const RunResult run = RunKarvonia({"--headless", "--dir", kBuild.string(), "--texts", path});
    EXPECT_EQ(run.exit_code, 2) << path;
    EXPECT_NE(run.err.find("karvonia: --texts: " + path + why), std::string::npos) << run.err;
    const RunResult check = RunDat({"check-texts", path});
    EXPECT_EQ(check.exit_code, 1) << path;
    EXPECT_NE(check.err.find("karvonia-dat: error: " + path + why), std::string::npos) << check.err;
  }
}

// The checks measure with the font of the data file the run mounts, and check-texts with the
// font it is told.
TEST(TextsRun, TheFontOfTheMountedDataFileDecidesWhatHasAGlyph) {
  TempDir dir;
  std::vector<uint8_t> data = Bytes(kBuild / "karvonia.dat");
  std::fill_n(data.begin() + PictureBlockOffset + 16 * 'Q', 16, 0);  // no 'Q' in this font
  std::filesystem::create_directories(dir / "mine");
  std::ofstream(dir / "mine/karvonia.dat", std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  std::string file = kCustom;
  file.replace(file.find("FIESTA DEL NORTE"), 16, "QUE FIESTA");
  Write(dir / "q.txt", file);

  const std::string message = ":9: \"QUE FIESTA\": the font has no glyph for 'Q' (code 81";
  const RunResult run = RunKarvonia({"--headless", "--dir", (dir / "mine").string(), "--texts",
                                     (dir / "q.txt").string(), "--keys", "n @5s esc"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  const RunResult with_ours = RunKarvonia({"--headless", "--dir", kBuild.string(), "--texts",
                                           (dir / "q.txt").string(), "--keys", "n @1s esc"});
  EXPECT_EQ(with_ours.exit_code, 0) << with_ours.err;

  const RunResult check = RunDat(
      {"check-texts", (dir / "q.txt").string(), "--data", (dir / "mine/karvonia.dat").string()});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_NE(check.err.find("karvonia-dat: error: " + (dir / "q.txt").string() + message),
            std::string::npos)
      << check.err;
  EXPECT_EQ(check.out, "");
}

TEST(TextsRun, CheckTextsPassesTodaysFileAndPreviewsIt) {
  for (const std::vector<std::string>& font :
       {std::vector<std::string>{},
        {"--font", std::string(KARVONIA_SOURCE_DIR) + "/assets/font.txt"},
        {"--data", (kBuild / "karvonia.dat").string()}}) {
    std::vector<std::string> args = {"check-texts", kTodaysTexts.string()};
    args.insert(args.end(), font.begin(), font.end());
    const RunResult check = RunDat(args);
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.out.find(kTodaysTexts.string() + ": the show's texts pass every check\n"), 0u)
        << check.out;
    EXPECT_NE(check.out.find("  lines 57-60   |                  |\n"
                             "                |SE BUSCA MUSICO...|\n"
                             "                |PREGUNTAD AL CODER|\n"
                             "                |                  |\n"),
              std::string::npos)
        << check.out;
  }
}

// A [page] section (the web page's words) changes nothing of the show, is checked by the run
// and by check-texts alike, and check-texts shows what the page will say.
TEST(TextsRun, APageSectionIsCheckedEverywhereAndLeavesTheShowAsItWas) {
  TempDir dir;
  const std::string page =
      "[page]\nNORTE 2027: invitación\nNORTE 2027\nEn el faro,\nel 6 de marzo.\n";
  Write(dir / "plain.txt", kCustom);
  Write(dir / "page.txt", page + kCustom);
  auto run = [&](const std::string& name) {
    return RunKarvonia({"--headless", "--dir", kBuild.string(), "--keys", "n @25s esc", "--texts",
                        (dir / (name + ".txt")).string(), "--frames", (dir / name).string()});
  };
  const RunResult plain = run("plain");
  const RunResult with_page = run("page");
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  ASSERT_EQ(with_page.exit_code, 0) << with_page.err;
  EXPECT_EQ(with_page.out, plain.out);
  size_t frames = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "plain")) {
    ++frames;
    ASSERT_EQ(Bytes(dir / "page" / entry.path().filename()), Bytes(entry.path()));
  }
  EXPECT_GT(frames, 1000u);

  const RunResult check = RunDat({"check-texts", (dir / "page.txt").string()});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_NE(check.out.find("the web page (the [page] section, plain text):\n"
                           "  title    NORTE 2027: invitación\n"
                           "  heading  NORTE 2027\n"
                           "  about    En el faro, el 6 de marzo.\n"),
            std::string::npos)
      << check.out;

  const std::string bad = (dir / "bad.txt").string();
  Write(bad, kCustom + "[page]\nTITLE\n");
  const std::string message = bad + ":22: the [page] section needs the page's title";
  const RunResult refused =
      RunKarvonia({"--headless", "--dir", kBuild.string(), "--texts", bad, "--keys", "n"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("karvonia: --texts: " + message), std::string::npos) << refused.err;
  const RunResult bad_check = RunDat({"check-texts", bad});
  EXPECT_EQ(bad_check.exit_code, 1);
  EXPECT_NE(bad_check.err.find("karvonia-dat: error: " + message), std::string::npos)
      << bad_check.err;
}

}  // namespace
