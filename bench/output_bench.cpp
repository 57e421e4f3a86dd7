// Figures for the host's outputs: turning a frame into a PNG (what --frames pays per frame),
// converting it to RGB (the window, the video and the contact sheet), and the WAV writer. The
// frames are the show's own: the intro runs on the virtual clock with the data file the build
// made, and frames of the prompt, the title and the main loop are kept.
#include <benchmark/benchmark.h>
#include <zlib.h>
#ifdef KARVONIA_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/outputs.h"
#include "media/frame_render.h"
#include "media/png.h"
#include "media/wav_writer.h"
#include "pc/machine.h"
#include "show/program.h"

namespace {

#ifdef KARVONIA_BINARY_DIR
constexpr const char* kDataFolder = KARVONIA_BINARY_DIR;
#else
constexpr const char* kDataFolder = ".";
#endif

struct ShowFrames {
  pc::Frame text;       // the sound prompt
  pc::Frame title;      // the title page
  pc::Frame main_loop;  // flames, scroller and bars
  bool complete = false;
};

// Runs the show (card at 220h IRQ 7, answered "s 2 7") to 40 s of machine time.
const ShowFrames& Frames() {
  static const std::unique_ptr<ShowFrames> frames = [] {
    auto f = std::make_unique<ShowFrames>();
    pc::MachineConfig config;
    config.dos_directory = kDataFolder;
    pc::Machine machine(config);
    pc::Nanos at = 500 * pc::kMillisecond;
    for (uint8_t make : {0x1F, 0x03, 0x08}) {  // s, 2, 7
      machine.ScheduleKey(at, make);
      machine.ScheduleKey(at + 100 * pc::kMillisecond, static_cast<uint8_t>(make | 0x80));
      at += 300 * pc::kMillisecond;
    }
    bool have_text = false, have_title = false;
    machine.SetFrameCallback([&](const pc::Frame& frame) {
      if (!have_text && frame.mode == 0x03 && frame.time > 200 * pc::kMillisecond) {
        f->text = frame;
        have_text = true;
      }
      if (!have_title && frame.mode == 0x13 && frame.time > 6 * pc::kSecond) {
        f->title = frame;
        have_title = true;
      }
      if (frame.mode == 0x13 && frame.time > 40 * pc::kSecond) {
        f->main_loop = frame;
        f->complete = have_text && have_title;
        machine.RequestStop(pc::StopReason::kHostQuit, 0);
      }
    });
    machine.SetMaxTime(60 * pc::kSecond, 0);
    machine.Run(ProgramMain);
    if (!f->complete)
      std::fprintf(stderr, "output_bench: no show frames (is karvonia.dat in %s?)\n", kDataFolder);
    return f;
  }();
  return *frames;
}

const pc::Frame& Pick(int which) {
  const ShowFrames& f = Frames();
  return which == 0 ? f.text : which == 1 ? f.title : f.main_loop;
}
const char* Label(int which) {
  return which == 0 ? "prompt (text)" : which == 1 ? "title" : "main loop";
}

// One --frames file's encoding.
void BM_EncodeFramePng(benchmark::State& state) {
  const pc::Frame& frame = Pick(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> png = host::EncodeFramePng(frame);
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.SetLabel(Label(static_cast<int>(state.range(0))));
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeFramePng)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The rows a frame's PNG deflates: a filter byte 0, then the row's indexes or RGB triples.
std::vector<uint8_t> FilteredRows(const pc::Frame& frame) {
  std::vector<uint8_t> rows;
  auto put = [&rows](const uint8_t* pixels, size_t row_bytes, int height) {
    for (int y = 0; y < height; ++y) {
      rows.push_back(0);
      rows.insert(rows.end(), pixels + row_bytes * y, pixels + row_bytes * (y + 1));
    }
  };
  if (host::IsGraphicsFrame(frame)) {
    put(frame.memory.data(), host::kGraphicsWidth, host::kGraphicsHeight);
  } else {
    const host::RgbImage image = host::RenderFrame(frame);
    put(image.rgb.data(), static_cast<size_t>(image.width) * 3, image.height);
  }
  return rows;
}

// The image data alone, by zlib at its fastest level (second argument 0: what the PNG module
// uses) or by libdeflate at its fastest (1; when the benchmarks were built with it), the two
// compressors the PNG module could use: the time and the bytes of each.
void BM_DeflateFrame(benchmark::State& state) {
  const std::vector<uint8_t> rows = FilteredRows(Pick(static_cast<int>(state.range(0))));
  const bool zlib = state.range(1) == 0;
  std::vector<uint8_t> packed(compressBound(static_cast<uLong>(rows.size())));
  size_t size = 0;
#ifdef KARVONIA_BENCH_LIBDEFLATE
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(1), libdeflate_free_compressor);
#else
  if (!zlib) {
    state.SkipWithError("built without libdeflate");
    return;
  }
#endif
  z_stream stream{};
  deflateInit(&stream, Z_BEST_SPEED);
  for (auto _ : state) {
    if (zlib) {
      deflateReset(&stream);
      stream.next_in = const_cast<Bytef*>(rows.data());
      stream.avail_in = static_cast<uInt>(rows.size());
      stream.next_out = packed.data();
      stream.avail_out = static_cast<uInt>(packed.size());
      deflate(&stream, Z_FINISH);
      size = stream.total_out;
    } else {
#ifdef KARVONIA_BENCH_LIBDEFLATE
      size = libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(), packed.data(),
                                      packed.size());
#endif
    }
    benchmark::DoNotOptimize(packed.data());
  }
  deflateEnd(&stream);
  std::string label = Label(static_cast<int>(state.range(0)));
  label += zlib ? ", zlib level 1" : ", libdeflate level 1";
  state.SetLabel(label);
  state.counters["packed_bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(BM_DeflateFrame)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

// A frame to RGB pixels: mode 13h through the DAC, or the text screen through the font.
void BM_RenderFrame(benchmark::State& state) {
  const pc::Frame& frame = Pick(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    host::RgbImage image = host::RenderFrame(frame);
    benchmark::DoNotOptimize(image.rgb.data());
  }
  state.SetLabel(Label(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_RenderFrame)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

// Writing a frame's PNG to a file as --frames does (through a temporary name and a rename).
void BM_WriteFramePng(benchmark::State& state) {
  const std::vector<uint8_t> png = host::EncodeFramePng(Pick(2));
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / "karvonia-output-bench";
  std::filesystem::create_directories(dir);
  uint64_t n = 0;
  for (auto _ : state) {
    std::string error;
    if (!host::WriteFileAtomically(dir / host::FrameFileName(++n % 64), png, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_WriteFramePng)->Unit(benchmark::kMicrosecond);

// A display frame's worth of the card's bytes (22222 Hz / 70 Hz) appended to the WAV.
void BM_WavAppend(benchmark::State& state) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / "karvonia-output-bench.wav";
  host::WavWriter wav;
  std::string error;
  if (!wav.Open(path, 22222, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<uint8_t> bytes(317, 0x80);
  for (auto _ : state) wav.Append(bytes.data(), bytes.size(), 22222, &error);
  wav.Close(&error);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_WavAppend)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
