// The karvonia binary run headless: its outputs, its exit codes and its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "e2e/host_runner.h"
#include "media/video_picture.h"
#include "support/png_file.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;

// Retrace n starts at n * 359200 / 25175000 s: the frames of a run of `ms` milliseconds.
int FramesIn(int64_t ms) { return static_cast<int>(ms * 25175000 / (359200LL * 1000)); }

std::vector<fs::path> SortedFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

// Checks the header of an 8-bit mono PCM WAV at rate and that its sizes match the file.
void ExpectValidWav(const fs::path& path, uint32_t rate) {
  const std::vector<uint8_t> b = ReadWholeFile(path);
  ASSERT_GE(b.size(), 44u) << path;
  EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
  EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(b[20] | (b[21] << 8), 1);  // PCM
  EXPECT_EQ(b[22] | (b[23] << 8), 1);  // mono
  EXPECT_EQ(Le32(b, 24), rate);
  EXPECT_EQ(b[34], 8);
  EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
  const uint32_t data = Le32(b, 40);
  EXPECT_EQ(data + (data & 1), b.size() - 44) << path;
  EXPECT_EQ(Le32(b, 4), b.size() - 8) << path;
}

TEST(HostOutputsTest, TwoIdenticalRunsGiveByteIdenticalFramesAndSound) {
  TempDir dir;
  const int64_t run_ms = 3000;
  for (const char* name : {"a", "b"}) {
    auto r =
        RunKarvonia({"--headless", "--keys", "s 2 7", "--max-time", "3s", "--frames",
                     (dir / name).string(), "--wav", (dir / (std::string(name) + ".wav")).string()},
                    {}, dir.path());
    ASSERT_EQ(r.exit_code, 124) << r.err;
  }
  const auto a = SortedFiles(dir / "a");
  const auto b = SortedFiles(dir / "b");
  ASSERT_EQ(a.size(), static_cast<size_t>(FramesIn(run_ms)));
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a.front().filename(), "frame-000001.png");
  EXPECT_EQ(a.back().filename(), "frame-000210.png");
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(ReadWholeFile(a[i]), ReadWholeFile(b[i])) << a[i].filename();
  }
  EXPECT_EQ(ReadWholeFile(dir / "a.wav"), ReadWholeFile(dir / "b.wav"));
  ExpectValidWav(dir / "a.wav", 22222);
}

TEST(HostOutputsTest, FramesDecodeAsIndexedWithTheDacOrRgbText) {
  TempDir dir;
  auto r = RunKarvonia(
      {"--headless", "--keys", "s 2 7", "--max-time", "8s", "--frames", (dir / "f").string()}, {},
      dir.path());
  ASSERT_EQ(r.exit_code, 124) << r.err;
  const auto files = SortedFiles(dir / "f");
  ASSERT_FALSE(files.empty());
  for (size_t i = 0; i < files.size(); i += 37) {
    std::string why;
    auto png = DecodePng(ReadWholeFile(files[i]), &why);
    ASSERT_TRUE(png) << files[i] << ": " << why;
    if (png->colour_type == 3) {
      EXPECT_EQ(png->width, 320);
      EXPECT_EQ(png->height, 200);
      ASSERT_EQ(png->palette.size(), 768u);
      // Every entry is a 6-bit DAC value widened to 8 bits: the top two bits repeated below.
      for (uint8_t v : png->palette) EXPECT_EQ(v & 3, v >> 6) << files[i];
    } else {
      EXPECT_EQ(png->colour_type, 2);
      EXPECT_EQ(png->width, 640);
      EXPECT_EQ(png->height, 400);
    }
  }
}

TEST(HostOutputsTest, ContactSheetTraceAndTextScreen) {
  TempDir dir;
  auto r = RunKarvonia(
      // A key scripted for later keeps the prompt waiting, as a user who has not answered yet.
      {"--headless", "--keys", "@1h n", "--max-time", "3s", "--contact-sheet",
       (dir / "sheet.png").string(), "--sheet-every", "1s", "--trace",
       (dir / "trace.txt").string()},
      {}, dir.path());
  ASSERT_EQ(r.exit_code, 124) << r.err;
  auto sheet = DecodePng(ReadWholeFile(dir / "sheet.png"));
  ASSERT_TRUE(sheet);
  // Three thumbnails of 160x100 (at 0, 1 and 2 s), each with a caption line, 4-pixel gaps.
  EXPECT_EQ(sheet->width, 3 * 164 + 4);
  EXPECT_EQ(sheet->height, 100 + 16 + 4 + 4);

  std::istringstream trace(ReadText(dir / "trace.txt"));
  std::string line;
  int lines = 0;
  const std::regex timed(R"(^\d+\.\d{9} \S.*$)");
  while (std::getline(trace, line)) {
    ASSERT_TRUE(std::regex_match(line, timed)) << line;
    ++lines;
  }
  EXPECT_GT(lines, 0);

  // The text screen's rows reach standard output, trailing blanks trimmed.
  ASSERT_FALSE(r.out.empty());
  std::istringstream out(r.out);
  while (std::getline(out, line))
    EXPECT_TRUE(line.empty() || line.back() != ' ') << "'" << line << "'";
}

// A --sheet-every far shorter than the run: the sheet keeps its most thumbnails, the run ends as
// it would, and a line says what was left out.
TEST(HostOutputsTest, AContactSheetStopsAtItsMostThumbnailsAndSaysSo) {
  TempDir dir;
  auto r = RunKarvonia({"--headless", "--keys", "@1h n", "--max-time", "20s", "--contact-sheet",
                        (dir / "sheet.png").string(), "--sheet-every", "1ms"},
                       {}, dir.path());
  ASSERT_EQ(r.exit_code, 124) << r.err;
  EXPECT_NE(r.err.find("karvonia: --contact-sheet: 1000 thumbnails at most: the sheet ends at "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("ms or more covers the run\n"), std::string::npos) << r.err;
  auto sheet = DecodePng(ReadWholeFile(dir / "sheet.png"));
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->width, 8 * 164 + 4);
  EXPECT_EQ(sheet->height, 125 * (100 + 16 + 4) + 4);
}

TEST(HostOutputsTest, VideoIsReadByFfprobe) {
  if (!HasProgram("ffmpeg") || !HasProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const fs::path video = dir / "v.mp4";
  auto r =
      RunKarvonia({"--headless", "--keys", "s 2 7", "--max-time", "2s", "--video", video.string()},
                  {}, dir.path());
  ASSERT_EQ(r.exit_code, 124) << r.err;
  const fs::path probe = dir / "probe.txt";
  const std::string command =
      "ffprobe -v error -show_entries "
      "stream=codec_type,width,height,r_frame_rate,sample_aspect_ratio,display_aspect_ratio " +
      video.string() + " > " + probe.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string text = ReadText(probe);
  EXPECT_NE(text.find("codec_type=video"), std::string::npos) << text;
  EXPECT_NE(text.find("width=640"), std::string::npos) << text;
  EXPECT_NE(text.find("height=400"), std::string::npos) << text;
  // 320x200 pixels 5/6 as wide as high: players show 4:3.
  EXPECT_NE(text.find("sample_aspect_ratio=5:6"), std::string::npos) << text;
  EXPECT_NE(text.find("display_aspect_ratio=4:3"), std::string::npos) << text;
  EXPECT_NE(text.find("r_frame_rate=125875/1796"), std::string::npos) << text;  // 25175000/359200
  EXPECT_NE(text.find("codec_type=audio"), std::string::npos) << text;
  // No temporary files are left beside it.
  EXPECT_EQ(SortedFiles(dir.path()).size(), 2u);
}

// Every source row becomes the same number of video rows: each row of a decoded frame is
// closest to the source row it should show (of that row and its two neighbours), for the text
// screen and for mode 13h, at the default scale and a larger one. Rows that look like their
// neighbours (black, flat) say nothing and are passed over.
TEST(HostOutputsTest, VideoShowsEachSourceRowAsTheSameNumberOfRows) {
  if (!HasProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  for (const int scale : {2, 4}) {
    SCOPED_TRACE("--video-scale " + std::to_string(scale));
    TempDir dir;
    const fs::path video = dir / "v.mkv";
    auto r = RunKarvonia(
        {"--headless", "--keys", "s 2 7", "--max-time", "3s", "--frames", (dir / "f").string(),
         "--video", video.string(), "--video-scale", std::to_string(scale)},
        {}, dir.path());
    ASSERT_EQ(r.exit_code, 124) << r.err;
    const fs::path raw = dir / "v.yuv";
    const std::string command =
        "ffmpeg -v error -i " + video.string() + " -f rawvideo -pix_fmt yuv420p " + raw.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<uint8_t> decoded = ReadWholeFile(raw);
    const int width = 320 * scale;
    const int height = 200 * scale;
    const size_t frame_bytes = static_cast<size_t>(width) * height * 3 / 2;
    const std::vector<fs::path> pngs = SortedFiles(dir / "f");
    ASSERT_EQ(decoded.size(), pngs.size() * frame_bytes);
    for (const size_t index : {size_t{5}, pngs.size() - 1}) {
      const std::optional<PngImage> png = DecodePng(ReadWholeFile(pngs[index]));
      ASSERT_TRUE(png);
      SCOPED_TRACE(pngs[index].filename().string());
      const int factor = height / png->height;
      ASSERT_EQ(png->height * factor, height);
      ASSERT_EQ(png->width * factor, width);
      // Luma of a source pixel, the way the video is made.
      const auto source = [&](int x, int y) {
        const uint8_t* p =
            png->colour_type == 3
                ? &png->palette[3 * png->pixels[static_cast<size_t>(y) * png->width + x]]
                : &png->pixels[3 * (static_cast<size_t>(y) * png->width + x)];
        return static_cast<int>(host::RgbToYuv(p[0], p[1], p[2]).y);
      };
      const auto row_distance = [&](int video_row, int source_row) {
        long sum = 0;
        const uint8_t* row =
            decoded.data() + index * frame_bytes + static_cast<size_t>(video_row) * width;
        for (int x = 0; x < width; ++x) sum += std::abs(row[x] - source(x / factor, source_row));
        return sum;
      };
      const auto source_distance = [&](int a, int b) {
        long sum = 0;
        for (int x = 0; x < png->width; ++x) sum += std::abs(source(x, a) - source(x, b));
        return sum * factor;
      };
      int checked = 0;
      for (int y = 0; y < height; ++y) {
        const int own = y / factor;
        for (const int other : {own - 1, own + 1}) {
          if (other < 0 || other >= png->height) continue;
          // Only neighbours that differ clearly (a mean of 4 levels a pixel) tell them apart.
          if (source_distance(own, other) < 4L * width) continue;
          ++checked;
          EXPECT_LT(row_distance(y, own), row_distance(y, other))
              << "video row " << y << " looks like source row " << other << ", not " << own;
        }
      }
      EXPECT_GT(checked, height / 20) << "too few rows with a telling picture";
    }
  }
}

TEST(HostOutputsTest, MissingFfmpegIsAHostFailure) {
  TempDir dir;
  auto r = RunKarvonia({"--headless", "--max-time", "1s", "--video", (dir / "v.mp4").string()},
                       {"PATH=/nonexistent"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("ffmpeg"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(HostOutputsTest, MaxTimeEndsTheRunWith124AndSaysSo) {
  TempDir dir;
  auto r = RunKarvonia(
      {"--headless", "--keys", "@1h n", "--max-time", "500ms", "--frames", (dir / "f").string()},
      {}, dir.path());
  EXPECT_EQ(r.exit_code, 124);
  EXPECT_NE(r.err.find("--max-time"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1)
      << "a progress line on a pipe: " << r.err;
  EXPECT_EQ(SortedFiles(dir / "f").size(), static_cast<size_t>(FramesIn(500)));
}

TEST(HostOutputsTest, ProgressLineOnlyOnATerminal) {
  if (!HasProgram("script")) GTEST_SKIP() << "script is not installed";
  // Every output that takes frames counts them, --video as well as --frames.
  std::vector<std::string> outputs = {"--frames f"};
  if (HasProgram("ffmpeg")) outputs.push_back("--video v.mkv");
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    TempDir dir;
    // script gives the run a terminal; the progress line is redrawn in place and cleared at the
    // end.
    const std::string command =
        "cd " + dir.path().string() + " && script -qec '" + KarvoniaBinary().string() +
        " --headless --keys \"s 2 7\" --max-time 8s " + output + "' /dev/null > tty.txt";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 124);
    const std::string tty = ReadText(dir / "tty.txt");
    // Machine time against --max-time, and the frames the outputs have taken.
    EXPECT_NE(tty.find(" of machine time (--max-time 0:08.000), "), std::string::npos) << tty;
    const std::regex counted(R"(, ([1-9][0-9]*) frames written)");
    EXPECT_TRUE(std::regex_search(tty, counted)) << tty;
  }
}

TEST(HostOutputsTest, UnwritableOutputsAreHostFailures) {
  TempDir dir;
  const std::string missing = (dir / "no-such-folder").string();
  const std::vector<std::vector<std::string>> cases = {
      {"--wav", missing + "/a.wav"},   {"--frames", "/dev/null/frames"},
      {"--trace", missing + "/t.txt"}, {"--contact-sheet", missing + "/s.png"},
      {"--video", missing + "/v.mkv"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> all = {"--headless", "--max-time", "1s"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = RunKarvonia(all, {}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err.rfind("karvonia: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
  }
}

TEST(HostOutputsTest, FullDiskStopsTheRunWithOneAndKeepsTheEarlierWav) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const std::string earlier = "an earlier run's WAV";
  std::ofstream(dir / "a.wav") << earlier;
  auto r = RunKarvonia({"--headless", "--max-time", "10s", "--keys", "s 2 7", "--trace",
                        "/dev/full", "--wav", (dir / "a.wav").string()},
                       {}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
  // The failed run put none of its files in place, and left no temporary one.
  EXPECT_EQ(ReadText(dir / "a.wav"), earlier);
  EXPECT_EQ(SortedFiles(dir.path()).size(), 1u);
}

TEST(HostOutputsTest, SigintEndsTheRunCleanlyWithValidOutputs) {
  TempDir dir;
  Process p(KarvoniaBinary(),
            {"--headless", "--keys", "s 2 7", "--wav", (dir / "a.wav").string(), "--frames",
             (dir / "f").string()},
            {}, dir.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  p.Signal(SIGINT);
  auto r = p.Wait();
  EXPECT_EQ(r.exit_code, 130) << r.err;
  EXPECT_NE(r.err.find("stopped by SIGINT"), std::string::npos) << r.err;
  ExpectValidWav(dir / "a.wav", 22222);
  const auto frames = SortedFiles(dir / "f");
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(DecodePng(ReadWholeFile(frames.back()))) << frames.back();
  for (const auto& f : frames) EXPECT_EQ(f.extension(), ".png") << f;
}

TEST(HostOutputsTest, ExitCodeIsTheProgramsOwn) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"--keys", "s 2 7 +3s esc"}, 0},                    // stopped by a key: the closing lines, 0
      {{"--keys", "n +3s esc", "--memory", "1000"}, 203},  // no memory for the show
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--headless", "--max-time", "1m", "--wav",
                                     (dir / "a.wav").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = RunKarvonia(args, {}, dir.path());
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    EXPECT_FALSE(r.out.empty());
    ExpectValidWav(dir / "a.wav", 22222);
  }
}

TEST(HostOutputsTest, WithoutACardTheWavIsEmptyButValid) {
  TempDir dir;
  auto r = RunKarvonia({"--headless", "--sb", "none", "--keys", "s 2 7", "--max-time", "5s",
                        "--wav", (dir / "a.wav").string()},
                       {}, dir.path());
  EXPECT_NE(r.exit_code, 1) << r.err;
  ExpectValidWav(dir / "a.wav", 22222);
  EXPECT_EQ(fs::file_size(dir / "a.wav"), 44u);
}

// What the speaker hears: --wav keeps the card's exact bytes, whose silence before the first
// note is byte 0 (full scale negative) and whose level steps as voices come and go; --wav-line
// is the card's line output, one 16-bit sample a byte, through its coupling capacitor. From the
// card's start to the first note every sample is within 0.5% of full scale of zero, and over
// the music its mean is within 1% of zero. The figures are printed.
TEST(HostOutputsTest, TheLineOutputIsSilentUntilTheFirstNoteAndCentredOverTheMusic) {
  TempDir dir;
  auto r = RunKarvonia({"--headless", "--keys", "s 2 7", "--max-time", "30s", "--wav",
                        (dir / "card.wav").string(), "--wav-line", (dir / "line.wav").string()},
                       {}, dir.path());
  ASSERT_EQ(r.exit_code, 124) << r.err;
  const auto card_file = ReadWholeFile(dir / "card.wav");
  const auto line_file = ReadWholeFile(dir / "line.wav");
  ASSERT_GT(card_file.size(), 44u);
  ASSERT_GT(line_file.size(), 44u);
  EXPECT_EQ(line_file[34], 16);  // bits a sample
  EXPECT_EQ(Le32(line_file, 24), 22222u);
  const uint32_t rate = Le32(card_file, 24);
  const std::vector<uint8_t> card(card_file.begin() + 44,
                                  card_file.begin() + 44 + Le32(card_file, 40));
  std::vector<int16_t> line(Le32(line_file, 40) / 2);
  std::memcpy(line.data(), line_file.data() + 44, line.size() * 2);
  ASSERT_EQ(line.size(), card.size()) << "one line sample for each card byte";

  // The card's start: its silence is byte 0, until the first note.
  ASSERT_EQ(card.front(), 0);
  size_t first_note = 0;
  while (first_note < card.size() && card[first_note] == card.front()) ++first_note;
  ASSERT_LT(first_note, card.size()) << "no note within the run";
  const double start_seconds = static_cast<double>(first_note) / rate;
  EXPECT_GE(start_seconds, 8.0);

  int max_before = 0;
  for (size_t i = 0; i < first_note; ++i) max_before = std::max(max_before, std::abs(int{line[i]}));
  double line_sum = 0, card_sum = 0;
  int peak_after = 0;
  for (size_t i = first_note; i < card.size(); ++i) {
    line_sum += line[i];
    card_sum += card[i] - 128;
    peak_after = std::max(peak_after, std::abs(int{line[i]}));
  }
  const double n = static_cast<double>(card.size() - first_note);
  const double line_mean_percent = line_sum / n / 32768 * 100;
  const double card_mean_percent = card_sum / n / 128 * 100;
  std::printf(
      "line output: %.2f s from the card's start to the first note, largest sample "
      "there %d (%.3f%% of full scale); over %.1f s of music the mean is %.3f%% of full "
      "scale (the card's bytes: %.2f%%), the largest sample %d\n",
      start_seconds, max_before, max_before / 327.68, n / rate, line_mean_percent,
      card_mean_percent, peak_after);
  EXPECT_LE(max_before, 32768 * 5 / 1000);
  EXPECT_LE(std::abs(line_mean_percent), 1.0);
}

TEST(HostCommandLineTest, UsageErrorsHelpAndVersion) {
  const std::vector<std::vector<std::string>> bad = {{"--bogus"},
                                                     {"--memory", "1M"},
                                                     {"--keys", "s f13"},
                                                     {"--sb", "220,8"},
                                                     {"--dir", "/no/such/folder"},
                                                     {"--dir", "/dev/null/folder"},
                                                     {"--dir", std::string(300, 'x')}};
  for (const auto& args : bad) {
    auto r = RunKarvonia(args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(args[0]), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  auto version = RunKarvonia({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "karvonia " KARVONIA_VERSION "\n");
  auto help = RunKarvonia({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--contact-sheet"), std::string::npos);
}

}  // namespace
}  // namespace host_test
