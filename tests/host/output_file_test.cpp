// Output files never cost the user an earlier file: the target is replaced only by a complete
// file, a planted link is never followed, and devices are written in place. WAV files too:
// streams with streaming sizes, RF64 past the RIFF limit. Frames written in parallel stop at
// the first failure and leave no gap.
#include "media/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "e2e/host_runner.h"
#include "host/frames_writer.h"
#include "host/outputs.h"
#include "media/wav_writer.h"

namespace {

namespace fs = std::filesystem;
using host::OutputFile;
using host::WavWriter;
using host_test::TempDir;

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint64_t Le64(const std::string& b, size_t at) {
  return Le32(b, at) | static_cast<uint64_t>(Le32(b, at + 4)) << 32;
}

TEST(OutputFileTest, TheTargetIsReplacedOnlyByACompleteFile) {
  struct Case {
    const char* name;
    bool commit;        // else abandoned
    std::string after;  // the target's content afterwards
  };
  const Case cases[] = {
      {"committed", true, "new"},
      {"abandoned", false, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::ofstream(dir / "out.wav") << "old";
    chmod((dir / "out.wav").c_str(), 0640);
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(dir / "out.wav", &error)) << error;
    EXPECT_FALSE(file.IsStream());
    // Beside the target, hidden, and not the target until committed.
    EXPECT_EQ(file.WritingPath().parent_path(), dir.path());
    EXPECT_TRUE(file.WritingPath().filename().string().starts_with(".out.wav."));
    ASSERT_TRUE(file.Write("new", 3, &error)) << error;
    EXPECT_EQ(Read(dir / "out.wav"), "old");
    if (c.commit) {
      ASSERT_TRUE(file.Commit(&error)) << error;
    } else {
      file.Abandon();
    }
    EXPECT_EQ(Read(dir / "out.wav"), c.after);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.wav"});
    struct stat st {};
    stat((dir / "out.wav").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replacement keeps the file's mode";
  }
}

TEST(OutputFileTest, TargetsThatCannotBeReplacedOrWritten) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  std::ofstream(dir / "real.txt") << "real";
  fs::create_symlink(dir / "real.txt", dir / "link.txt");
  struct Case {
    fs::path target;
    bool opens;
    bool stream;
    std::string said;  // in the error when it does not open
  };
  const Case cases[] = {
      {dir / "folder", false, false, "it is a folder"},
      {dir / "missing" / "x.wav", false, false, "does not exist"},
      {"/dev/null", true, true, ""},
      {dir / "link.txt", false, false, "it is a symbolic link to " + (dir / "real.txt").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.string());
    OutputFile file;
    std::string error;
    ASSERT_EQ(file.Open(c.target, &error), c.opens) << error;
    if (!c.opens) {
      EXPECT_NE(error.find(c.said), std::string::npos) << error;
      EXPECT_NE(error.find(c.target.string()), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(file.IsStream(), c.stream);
    ASSERT_TRUE(file.Write("x", 1, &error) && file.Commit(&error)) << error;
  }
  // A link to a file is neither written through nor replaced: both stay as they were.
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(Read(dir / "real.txt"), "real");
}

// A planted file or link at any name is never followed or truncated: the temporary name is
// made afresh with O_EXCL and O_NOFOLLOW.
TEST(OutputFileTest, APlantedLinkIsNeverFollowed) {
  TempDir dir;
  std::ofstream(dir / "victim.txt") << "victim";
  fs::create_directory(dir / "fr");
  fs::create_symlink(dir / "victim.txt", dir / "fr" / "frame-000001.png.part");
  fs::create_symlink(dir / "victim.txt", dir / "fr" / ".frame-000001.png.part");
  {
    host::FramesWriter writer(dir / "fr", 2);
    pc::Frame frame;
    frame.mode = 0x13;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.Add(frame));
    std::string error;
    ASSERT_TRUE(writer.Finish(&error)) << error;
  }
  EXPECT_EQ(Read(dir / "victim.txt"), "victim");
  EXPECT_TRUE(fs::is_regular_file(dir / "fr" / "frame-000003.png"));
}

// A frame that cannot be written (here its name is taken by a folder) stops every worker; the
// error names that frame, and no later frame is left behind it.
TEST(FramesWriterTest, TheFirstFrameThatFailsIsNamedAndNoGapIsLeft) {
  for (const int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    TempDir dir;
    fs::create_directory(dir / host::FrameFileName(5));
    host::FramesWriter writer(dir.path(), workers);
    pc::Frame frame;
    frame.mode = 0x13;
    for (int n = 1; n <= 200; ++n) {
      frame.memory[0] = static_cast<uint8_t>(n);  // each its own picture
      if (!writer.Add(frame)) break;
    }
    std::string error;
    EXPECT_FALSE(writer.Finish(&error));
    EXPECT_NE(error.find(host::FrameFileName(5)), std::string::npos) << error;
    EXPECT_EQ(writer.Written(), 4u);
    std::vector<std::string> expected;
    for (int n = 1; n <= 5; ++n) expected.push_back(host::FrameFileName(n));
    EXPECT_EQ(Names(dir.path()), expected) << "frames 1-4, the folder in 5's way, nothing after";
  }
}

TEST(WavWriterTest, AStreamHasStreamingSizesAndNeedsNoSeek) {
  TempDir dir;
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = Read(fifo); });
  WavWriter wav(8);
  std::string error;
  ASSERT_TRUE(wav.Open(fifo, 22222, &error)) << error;
  EXPECT_TRUE(wav.IsStream());
  const std::vector<uint8_t> samples(30000, 0x90);
  ASSERT_TRUE(wav.Append(samples.data(), samples.size(), 11025, &error)) << error;
  ASSERT_TRUE(wav.Close(&error)) << error;
  reader.join();
  ASSERT_EQ(got.size(), 44u + samples.size());
  EXPECT_EQ(got.substr(0, 4), "RIFF");
  EXPECT_EQ(Le32(got, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Le32(got, 24), 11025u);
  EXPECT_EQ(Le32(got, 40), 0xFFFFFFFFu);
  EXPECT_EQ(got[44], '\x90');
}

// Past the data a RIFF header can state the file becomes RF64: a ds64 chunk with the 64-bit
// sizes right after "WAVE", FFFFFFFFh in the 32-bit fields. The limit is made small here.
TEST(WavWriterTest, PastTheRiffLimitTheFileIsRf64) {
  for (const int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    TempDir dir;
    WavWriter wav(bits, 1000);
    std::string error;
    ASSERT_TRUE(wav.Open(dir / "big.wav", 22222, &error)) << error;
    std::vector<int16_t> wide(1501);
    std::vector<uint8_t> narrow(1501);
    for (size_t i = 0; i < wide.size(); ++i) {
      wide[i] = static_cast<int16_t>(i * 7);
      narrow[i] = static_cast<uint8_t>(i);
    }
    ASSERT_TRUE(bits == 8 ? wav.Append(narrow.data(), narrow.size(), 22222, &error)
                          : wav.Append16(wide.data(), wide.size(), 22222, &error))
        << error;
    ASSERT_TRUE(wav.Close(&error)) << error;
    const std::string b = Read(dir / "big.wav");
    const uint64_t data = 1501ull * (bits / 8);
    const uint64_t pad = data % 2;
    ASSERT_EQ(b.size(), 80 + data + pad);
    EXPECT_EQ(b.substr(0, 4), "RF64");
    EXPECT_EQ(Le32(b, 4), 0xFFFFFFFFu);
    EXPECT_EQ(b.substr(8, 8), "WAVEds64");
    EXPECT_EQ(Le32(b, 16), 28u);
    EXPECT_EQ(Le64(b, 20), b.size() - 8);
    EXPECT_EQ(Le64(b, 28), data);
    EXPECT_EQ(Le64(b, 36), 1501u);
    EXPECT_EQ(b.substr(48, 4), "fmt ");
    EXPECT_EQ(b[48 + 22] | b[48 + 23] << 8, bits);
    EXPECT_EQ(b.substr(72, 4), "data");
    EXPECT_EQ(Le32(b, 76), 0xFFFFFFFFu);
    if (bits == 8) {
      EXPECT_EQ(static_cast<uint8_t>(b[80 + 1500]), narrow[1500]);
    } else {
      EXPECT_EQ(static_cast<int16_t>(static_cast<uint8_t>(b[80 + 3000]) |
                                     static_cast<uint8_t>(b[80 + 3001]) << 8),
                wide[1500]);
    }
  }
}

}  // namespace
