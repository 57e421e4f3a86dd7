/*
 * Runs the host's output code on made-up frames and samples and checks the results: PNG and WAV
 * files are written, read back and compared with what went in, while contact sheets, window
 * geometry, folder choice, violation lines and exit codes are checked from their return values.
 * Tests that write ordinary files do so in a ScratchDir of their own, so no test depends on
 * another's leftovers. Frames pass through a FramesWriter, whose Finish has to come before the
 * files are read, because worker threads may still be writing until then. WAV files likewise have
 * their final name only after Close.
 */
#include "host/outputs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "host/app.h"
#include "host/contact_sheet.h"
#include "host/cpu_canvas.h"
#include "host/frames_writer.h"
#include "host/window.h"
#include "media/frame_render.h"
#include "media/wav_writer.h"
#include "support/png_file.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using host_test::DecodePng;
using host_test::ReadWholeFile;

// A new folder for one test, deleted with its content when the object leaves scope, also when a
// failed ASSERT returns early. Declare it before the writers that use it: locals are destroyed in
// reverse order, so the folder outlives them.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp overwrites the six X in place to make the name unique, so it needs a writable
    // buffer.
    std::string pattern = (fs::temp_directory_path() / "karvonia-host-unit-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() { fs::remove_all(path_); }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A mode 13h picture whose pixels repeat every 251 bytes, out of step with the 320-pixel row: row
// 1 starts with 320 % 251 = 69, so a shifted or swapped row shows. The DAC values stay within
// 0-63; entry 100 is 36, 27, 25.
pc::Frame GraphicsFrame() {
  pc::Frame frame;
  frame.mode = 0x13;
  for (size_t i = 0; i < 64000; ++i) frame.memory[i] = static_cast<uint8_t>(i % 251);
  for (int e = 0; e < 256; ++e) {
    frame.dac[e * 3] = static_cast<uint8_t>(e % 64);
    frame.dac[e * 3 + 1] = static_cast<uint8_t>(63 - e % 64);
    frame.dac[e * 3 + 2] = static_cast<uint8_t>(e / 4);
  }
  return frame;
}

TEST(FramePngTest, GraphicsFrameIsIndexedWithTheDacWidenedToEightBits) {
  const pc::Frame frame = GraphicsFrame();
  auto png = DecodePng(EncodeFramePng(frame));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->colour_type, 3);
  EXPECT_EQ(png->width, 320);
  EXPECT_EQ(png->height, 200);
  EXPECT_TRUE(std::equal(png->pixels.begin(), png->pixels.end(), frame.memory.begin()));
  ASSERT_EQ(png->palette.size(), 768u);
  // The pairs fit v * 4 + v / 16: 16 gives 64 + 1 = 65 and 63 gives 252 + 3 = 255, so full
  // brightness stays full.
  const struct {
    uint8_t dac;
    uint8_t rgb;
  } widen[] = {{0, 0}, {1, 4}, {16, 65}, {32, 130}, {62, 251}, {63, 255}};
  for (const auto& w : widen) EXPECT_EQ(Dac6To8(w.dac), w.rgb) << int(w.dac);
  for (int i = 0; i < 768; ++i) ASSERT_EQ(png->palette[i], Dac6To8(frame.dac[i])) << i;
}

TEST(FramePngTest, TextFrameIsRgbInTheAttributeColoursWithTheFont) {
  pc::Frame frame;
  frame.mode = 0x03;
  // A visible cursor could cover part of cell (0,0), which is compared pixel by pixel below.
  frame.cursor_visible = false;
  // Cell (0,0): a full block in bright white on blue; cell (1,0): a space, green background.
  frame.memory[0] = 0xDB;
  // The high four bits are the background and the low four the foreground: 1Fh is colour 15 on
  // colour 1.
  frame.memory[1] = 0x1F;
  frame.memory[2] = ' ';
  frame.memory[3] = 0x20;
  auto png = DecodePng(EncodeFramePng(frame));
  ASSERT_TRUE(png);
  ASSERT_EQ(png->colour_type, 2);
  ASSERT_EQ(png->width, 640);
  ASSERT_EQ(png->height, 400);
  auto pixel = [&](int x, int y) {
    const uint8_t* p = &png->pixels[(static_cast<size_t>(y) * 640 + x) * 3];
    return Rgb{p[0], p[1], p[2]};
  };
  const unsigned char* block = Glyph(0xDB);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Bit 7 of a glyph row is its leftmost pixel.
      const bool on = (block[y] >> (7 - x)) & 1;
      EXPECT_EQ(pixel(x, y), on ? TextColours()[15] : TextColours()[1]) << x << "," << y;
      EXPECT_EQ(pixel(8 + x, y), TextColours()[2]);
    }
  }
  // With an empty glyph the loop above would still pass, every pixel being background in both. So
  // more than half of the cell's 8 x 16 = 128 pixels must be lit.
  int lit = 0;
  for (int y = 0; y < 16; ++y) lit += __builtin_popcount(block[y]);
  EXPECT_GT(lit, 64) << "the font's full block is mostly blank";
  EXPECT_EQ(pixel(639, 399), TextColours()[0]);
}

// The cursor is on while number / 16 is even: 15 / 16 = 0 shows it, 16 / 16 = 1 hides it and 32 /
// 16 = 2 shows it again. An invisible cursor stays undrawn in either phase.
TEST(FramePngTest, TextCursorBlinksOnItsCell) {
  pc::Frame frame;
  frame.mode = 0x03;
  frame.memory[1] = 0x07;
  frame.cursor_column = 0;
  frame.cursor_row = 0;
  const struct {
    uint64_t number;
    bool visible;
    bool drawn;
  } cases[] = {
      {1, true, true}, {15, true, true}, {16, true, false}, {32, true, true}, {1, false, false}};
  for (const auto& c : cases) {
    frame.number = c.number;
    frame.cursor_visible = c.visible;
    const RgbImage image = RenderFrame(frame);
    // Pixel (0,15) is on the bottom line of the cursor's cell. AAh is the red part of attribute
    // 07h's foreground, so it appears there only if the cursor is drawn.
    const bool lit = image.At(0, 15)[0] == 0xAA;
    EXPECT_EQ(lit, c.drawn) << c.number << " " << c.visible;
  }
}

TEST(FramesWriterTest, EveryFrameLandsInItsNumberedFileWhateverTheWorkers) {
  for (int workers : {1, 3}) {
    ScratchDir dir;
    FramesWriter writer(dir.path(), workers);
    pc::Frame frame = GraphicsFrame();
    for (int n = 1; n <= 25; ++n) {
      // The first pixel carries the frame number, so a picture that lands in another frame's file
      // is noticed. The same object is changed after each Add, so the writer must not depend on it
      // staying as it was.
      frame.memory[0] = static_cast<uint8_t>(n);
      ASSERT_TRUE(writer.Add(frame));
    }
    std::string error;
    ASSERT_TRUE(writer.Finish(&error)) << error;
    for (int n = 1; n <= 25; ++n) {
      auto png = DecodePng(ReadWholeFile(dir / FrameFileName(n)));
      ASSERT_TRUE(png) << n;
      EXPECT_EQ(png->pixels[0], n) << n;
    }
    EXPECT_FALSE(fs::exists(dir / FrameFileName(26)));
  }
}

// Equal pictures must give equal bytes, but a file must never repeat an outdated picture. Frame 18
// differs in its character alone, and frame 19 has to return to the picture of 17.
TEST(FramesWriterTest, RepeatedPicturesGiveEqualFilesAndAnyChangeShows) {
  ScratchDir dir;
  FramesWriter writer(dir.path(), 3);
  pc::Frame text;
  text.mode = 0x03;
  text.memory[0] = 'A';
  text.memory[1] = 0x07;
  // Frames 1-15 share a blink phase; 16 shows the cursor off; 18 has another character.
  for (uint64_t n = 1; n <= 20; ++n) {
    text.number = n;
    text.memory[0] = n == 18 ? 'B' : 'A';
    ASSERT_TRUE(writer.Add(text));
  }
  ASSERT_TRUE(writer.Finish(nullptr));
  auto file = [&](int n) { return ReadWholeFile(dir / FrameFileName(n)); };
  for (int n = 2; n <= 15; ++n) EXPECT_EQ(file(n), file(1)) << n;
  EXPECT_NE(file(16), file(15));
  EXPECT_EQ(file(17), file(16));
  EXPECT_NE(file(18), file(17));
  EXPECT_EQ(file(19), file(17));
  // Comparing the files with each other would miss an error common to them all, so each is also
  // compared with a direct encoding of its frame.
  for (int n = 1; n <= 20; ++n) {
    text.number = static_cast<uint64_t>(n);
    text.memory[0] = n == 18 ? 'B' : 'A';
    EXPECT_EQ(file(n), EncodeFramePng(text)) << n;
  }
}

// The folder "gone" is never made, so no frame can be written. Workers fail at their own pace, so
// how many frames are accepted first is not fixed; the test relies on Finish for the verdict and
// limits the loop to 1000 frames.
TEST(FramesWriterTest, AFailedWriteStopsTakingFramesAndIsReported) {
  ScratchDir dir;
  FramesWriter writer(dir / "gone", 2);
  const pc::Frame frame = GraphicsFrame();
  bool refused = false;
  for (int n = 0; n < 1000 && !refused; ++n) {
    refused = !writer.Add(frame);
    // Gives the workers a chance to run and meet the failure before the next frame.
    if (!refused) std::this_thread::yield();
  }
  std::string error;
  EXPECT_FALSE(writer.Finish(&error));
  EXPECT_NE(error.find("gone"), std::string::npos) << error;
}

TEST(WavWriterTest, HeaderSizesFollowTheDataAndOddDataIsPadded) {
  ScratchDir dir;
  const fs::path path = dir / "a.wav";
  WavWriter wav;
  ASSERT_TRUE(wav.Open(path, 22222, nullptr));
  const std::vector<uint8_t> samples = {0x80, 0x00, 0xFF};
  ASSERT_TRUE(wav.Append(samples.data(), samples.size(), 11025, nullptr));
  ASSERT_TRUE(wav.Close(nullptr));
  const auto b = ReadWholeFile(path);
  // 44 header bytes, 3 samples and 1 pad byte make 48. The RIFF size is 48 - 8 = 40 and counts the
  // pad; the data size stays 3 and does not.
  ASSERT_EQ(b.size(), 44u + 4);
  auto le32 = [&](size_t at) {
    // The top byte is widened first, as shifting a promoted int by 24 could reach its sign bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
  };
  EXPECT_EQ(le32(4), 40u);
  EXPECT_EQ(le32(24), 11025u);  // the rate of the first bytes
  EXPECT_EQ(le32(40), 3u);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), b.begin() + 44));
}

TEST(WavWriterTest, FileIsValidWhileBeingWrittenAfterEachSecondOfSound) {
  ScratchDir dir;
  const fs::path path = dir / "a.wav";
  WavWriter wav;
  // At 100 samples a second, the 100 bytes appended below are exactly one second of 8-bit sound,
  // enough to bring the header on disk up to date.
  ASSERT_TRUE(wav.Open(path, 100, nullptr));
  // Until it is complete the file has a temporary name beside its own.
  const fs::path writing = wav.WritingPath();
  EXPECT_EQ(writing.parent_path(), path.parent_path());
  EXPECT_FALSE(fs::exists(path));
  auto data_size = [&] {
    const auto b = ReadWholeFile(writing);
    return std::pair<uint32_t, size_t>{b[40] | b[41] << 8 | b[42] << 16 | uint32_t{b[43]} << 24,
                                       b.size()};
  };
  // The header is on disk as soon as Open returns, with a data size of 0.
  EXPECT_EQ(data_size(), (std::pair<uint32_t, size_t>{0, 44}));
  const std::vector<uint8_t> second(100, 0x80);
  ASSERT_TRUE(wav.Append(second.data(), second.size(), 100, nullptr));
  EXPECT_EQ(data_size(), (std::pair<uint32_t, size_t>{100, 144}));
  ASSERT_TRUE(wav.Close(nullptr));
  EXPECT_EQ(ReadWholeFile(path).size(), 144u);
  EXPECT_FALSE(fs::exists(writing));
}

TEST(WavWriterTest, FullDiskIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP();
  // A device is written in place as a stream: the failure shows at the first write.
  WavWriter wav;
  std::string error;
  ASSERT_TRUE(wav.Open("/dev/full", 22222, &error)) << error;
  const std::vector<uint8_t> samples(200000, 0x80);
  // Close runs only if Append succeeded; a failure of either one satisfies the test, and both
  // report through the same error string.
  EXPECT_FALSE(wav.Append(samples.data(), samples.size(), 22222, &error) && wav.Close(&error));
  EXPECT_NE(error.find("/dev/full"), std::string::npos) << error;
}

TEST(PngWriterTest, WritesThroughATemporaryNameAndReportsFailures) {
  ScratchDir dir;
  std::string error;
  const std::vector<uint8_t> bytes = EncodePngRgb(1, 1, std::vector<uint8_t>{1, 2, 3}.data());
  ASSERT_TRUE(WriteFileAtomically(dir / "x.png", bytes, &error)) << error;
  EXPECT_EQ(ReadWholeFile(dir / "x.png"), bytes);
  // A single entry in the folder means that no temporary file is left beside the picture.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(WriteFileAtomically(dir / "missing" / "x.png", bytes, &error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

// Periods lie on a fixed grid of 2 s and do not restart at each thumbnail: 9.1 s is in the period
// from 8 s and 10.1 s in the one from 10 s, so both are taken though only 1 s apart. The period
// from 6 s has no frame and gives nothing.
TEST(ContactSheetTest, OneThumbnailPerPeriodFromTheFirstFrameAtOrAfterIt) {
  ContactSheet sheet(2 * pc::kSecond);
  pc::Frame frame;
  frame.mode = 0x13;
  // Frames at 0.5 s steps, and a gap of 5 s: a gap gives one thumbnail, not a burst.
  for (pc::Nanos t : {1, 500, 1000, 1999, 2000, 2500, 4100, 9100, 9600, 10100}) {
    frame.time = t * pc::kMillisecond;
    sheet.OnFrame(frame);
  }
  // At 0.001 s, 2.000 s, 4.100 s, 9.100 s and 10.100 s.
  EXPECT_EQ(sheet.Thumbnails(), 5u);
  const RgbImage image = sheet.Compose();
  EXPECT_EQ(image.width, 5 * 164 + 4);
  EXPECT_EQ(image.height, 124);
}

// A sheet at its most thumbnails keeps the first, and its note names a --sheet-every that covers
// the run: a sheet made with it leaves nothing out.
TEST(ContactSheetTest, AtItsMostThumbnailsTheFirstStayAndTheNoteSaysWhatCoversTheRun) {
  // The intervals named fit the last frame's time / (most - 1), rounded down, plus 1 ms: 100 / 2 +
  // 1 = 51, 100 / 9 + 1 = 12 and 400 / 1 + 1 = 401. The second case fills the sheet exactly, which
  // leaves nothing out and gives no note.
  const struct {
    pc::Nanos every_ms;
    size_t most;
    int frames;  // one every 10 ms from 0
    size_t thumbnails;
    const char* note;  // "" when nothing is left out
  } cases[] = {
      {10, 3, 11, 3,
       "3 thumbnails at most: the sheet ends at 0:00.020, 8 more to 0:00.100 "
       "left out; --sheet-every 51ms or more covers the run"},
      {10, 11, 11, 11, ""},
      {10, 10, 11, 10, "1 more to 0:00.100 left out; --sheet-every 12ms"},
      {25, 2, 41, 2, "--sheet-every 401ms"},
      {1, 5, 3, 3, ""},
  };
  pc::Frame frame;
  frame.mode = 0x13;
  auto make = [&](pc::Nanos every, size_t most, int frames) {
    ContactSheet sheet(every, most);
    for (int i = 0; i < frames; ++i) {
      frame.time = i * 10 * pc::kMillisecond;
      sheet.OnFrame(frame);
    }
    return sheet;
  };
  for (const auto& c : cases) {
    const ContactSheet sheet = make(c.every_ms * pc::kMillisecond, c.most, c.frames);
    EXPECT_EQ(sheet.Thumbnails(), c.thumbnails) << c.note;
    const auto note = sheet.LeftOutNote();
    if (*c.note == '\0') {
      // The streamed text is evaluated only when the check fails, so *note is not read while
      // empty.
      EXPECT_FALSE(note) << *note;
      continue;
    }
    ASSERT_TRUE(note) << c.note;
    EXPECT_NE(note->find(c.note), std::string::npos) << *note;
    const size_t at = note->find("--sheet-every ");
    ASSERT_NE(at, std::string::npos) << *note;
    // Skips the 14 characters of "--sheet-every "; stoll then stops at "ms". The same run is
    // repeated with that interval to prove the advice true.
    const pc::Nanos covering_ms = std::stoll(note->substr(at + 14));
    const ContactSheet covering = make(covering_ms * pc::kMillisecond, c.most, c.frames);
    EXPECT_FALSE(covering.LeftOutNote()) << *covering.LeftOutNote();
    EXPECT_LE(covering.Thumbnails(), c.most);
  }
}

// Each output pixel covers 2 x 2 source pixels. The right one averages (0 + 0 + 200 + 200) / 4 =
// 100, where copying a single pixel would give 0 or 200.
TEST(ContactSheetTest, ShrinkAveragesTheCoveredPixels) {
  RgbImage source(4, 2);
  for (int x = 0; x < 4; ++x) {
    for (int y = 0; y < 2; ++y)
      source.At(x, y)[0] = (x < 2) ? 100 : static_cast<uint8_t>(y == 0 ? 0 : 200);
  }
  const RgbImage out = ShrinkImage(source, 2, 1);
  EXPECT_EQ(out.At(0, 0)[0], 100);
  EXPECT_EQ(out.At(1, 0)[0], 100);
}

// The data file is added from the lowest-ranked folder to the highest, so each new copy must take
// over from the one before. A folder given explicitly wins even though it does not exist, and an
// absent binary folder is passed over.
TEST(DosDirectoryTest, DirWinsThenTheFirstFolderHoldingTheDataFile) {
  ScratchDir dir;
  const fs::path current = dir / "cwd", binary = dir / "bin", data = dir / "share";
  for (const auto& p : {current, binary, data}) fs::create_directory(p);
  auto put = [](const fs::path& folder) { std::ofstream(folder / "karvonia.dat") << "x"; };
  auto choose = [&](std::optional<fs::path> d) {
    return ChooseDosDirectory(d, current, binary, data);
  };

  EXPECT_EQ(choose(std::nullopt), current);  // nowhere: the current directory
  put(data);
  EXPECT_EQ(choose(std::nullopt), data);
  put(binary);
  EXPECT_EQ(choose(std::nullopt), binary);
  put(current);
  EXPECT_EQ(choose(std::nullopt), current);
  EXPECT_EQ(choose(dir / "elsewhere"), dir / "elsewhere");
  EXPECT_EQ(ChooseDosDirectory(std::nullopt, dir / "empty", std::nullopt, data), data);
}

// The limiting side sets the size and the rest is split evenly: 1920 x 1080 gives a width of 1080
// * 4 / 3 = 1440 and a left margin of (1920 - 1440) / 2 = 240.
TEST(WindowGeometryTest, FourThreeRectangleCentred) {
  const struct {
    int w, h;
    Rect43 expected;
  } cases[] = {
      {960, 720, {0, 0, 960, 720}},
      {1920, 1080, {240, 0, 1440, 1080}},
      {800, 1000, {0, 200, 800, 600}},
  };
  for (const auto& c : cases) {
    const Rect43 r = FitFourThree(c.w, c.h);
    EXPECT_EQ(r.x, c.expected.x) << c.w << "x" << c.h;
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.w, c.expected.w);
    EXPECT_EQ(r.h, c.expected.h);
  }
  // Numbers are padded to six digits, and longer ones are not cut.
  EXPECT_EQ(FrameFileName(1), "frame-000001.png");
  EXPECT_EQ(FrameFileName(1234567), "frame-1234567.png");
}

}  // namespace
}  // namespace host

// Times come in nanoseconds and are cut, not rounded, to microseconds: the 999,999 ns left after
// 3725 s print as .000999. Seconds are not split into minutes.
TEST(ExitCodeTest, AViolationIsToldWithItsMachineTimeInMicroseconds) {
  EXPECT_EQ(host::ViolationLine(4'102'000, "DSP byte 0xD3 written while busy"),
            "DSP byte 0xD3 written while busy at 0.004102 s");
  EXPECT_EQ(host::ViolationLine(3'725'000'999'999, "x"), "x at 3725.000999 s");
  EXPECT_EQ(host::ViolationLine(0, "x"), "x at 0.000000 s");
}

// Only a program code of 0 is replaced, so a failure such as 203 is still reported when there are
// violations too.
TEST(ExitCodeTest, StrictTurnsAGoodEndingIntoThreeOnly) {
  const struct {
    int program_code;
    bool strict;
    uint64_t violations;
    int expected;
  } cases[] = {
      {0, false, 0, 0}, {0, false, 5, 0},    {0, true, 0, 0},
      {0, true, 1, 3},  {203, true, 1, 203}, {203, false, 1, 203},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::ExitCodeOfRun(c.program_code, c.strict, c.violations), c.expected)
        << c.program_code << " " << c.strict << " " << c.violations;
  }
}
