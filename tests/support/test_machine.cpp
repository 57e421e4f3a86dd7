/*
 * The fixture gathers settings, files and key events first, and creates the machine on the first
 * call to machine() or Run. Build then hands over the config, installs callbacks that append to
 * the fixture's own vectors, and passes on the queued keys. Later calls reuse that same machine,
 * so recordings from several runs add up. The callbacks hold a pointer to the fixture, which is
 * why it can't be copied.
 */
#include "support/test_machine.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace karvonia_test {

static std::filesystem::path MakeTempDirectory() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto path = std::filesystem::temp_directory_path() /
                ("karvonia-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::error_code ec;
    // False without an error means the name already exists, so another is tried instead of sharing
    // a folder.
    if (std::filesystem::create_directory(path, ec)) return path;
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TestMachine::TestMachine() : dir_(MakeTempDirectory()) {
  config.clock = pc::ClockKind::kVirtual;
  config.dos_directory = dir_;
}

TestMachine::~TestMachine() {
  // The machine goes first, while its mounted folder and the vectors its callbacks write to still
  // exist.
  machine_.reset();
  std::error_code ec;
  // The error code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

void TestMachine::WriteDosFile(std::string_view name, std::string_view bytes) {
  std::ofstream out(dir_ / std::string(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Catches a failed open too, since writing to an unopened stream leaves it failed.
  if (!out) throw std::runtime_error("cannot write a DOS file");
}

void TestMachine::WriteDosFile(std::string_view name, const std::vector<uint8_t>& bytes) {
  WriteDosFile(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Keys given before the machine exists wait in keys_ until Build.
void TestMachine::ScheduleKey(pc::Nanos at, uint8_t scan_code) {
  if (machine_) {
    machine_->ScheduleKey(at, scan_code);
  } else {
    keys_.push_back({at, scan_code});
  }
}

void TestMachine::ScheduleKeyPress(pc::Nanos at, uint8_t make_code, pc::Nanos hold) {
  ScheduleKey(at, make_code);
  // The break code is the make code with the top bit set: 0x01 gives 0x81.
  ScheduleKey(at + hold, static_cast<uint8_t>(make_code | 0x80));
}

void TestMachine::Build() {
  // Makes later calls harmless; recording must be asked for before this first build.
  if (machine_) return;
  config.dos_directory = config.dos_directory.empty() ? dir_ : config.dos_directory;
  machine_ = std::make_unique<pc::Machine>(config);
  machine_->SetTextScreenCallback(
      [this](const std::vector<std::string>& rows) { text_screens_.push_back(rows); });
  if (record_trace_) {
    machine_->SetTraceCallback([this](pc::Nanos t, std::string_view line) {
      trace_.push_back(std::to_string(t) + " " + std::string(line));
    });
  }
  if (frame_every_) {
    machine_->SetFrameCallback([this](const pc::Frame& frame) {
      // With a step of 3, frames numbered 1, 4 and 7 are kept.
      if ((frame.number - 1) % frame_every_ == 0) frames_.push_back(frame);
    });
  }
  if (record_audio_) {
    machine_->SetAudioCallback([this](const uint8_t* data, size_t count, uint32_t rate, pc::Nanos) {
      audio_.insert(audio_.end(), data, data + count);
      audio_rate_hz_ = rate;
    });
  }
  for (const auto& k : keys_) machine_->ScheduleKey(k.at, k.code);
  keys_.clear();
  // A max_time of zero or less sets no time limit.
  if (max_time > 0) machine_->SetMaxTime(max_time, kTimedOut);
}

pc::Machine& TestMachine::machine() {
  Build();
  return *machine_;
}

int TestMachine::Run(const std::function<void()>& program) {
  Build();
  return machine_->Run(program);
}

std::vector<std::string> TestMachine::AllTextRows() const {
  std::vector<std::string> rows;
  for (const auto& screen : text_screens_) rows.insert(rows.end(), screen.begin(), screen.end());
  return rows;
}

std::vector<uint8_t> BuiltDataFile() {
  std::ifstream in(std::string(KARVONIA_BINARY_DIR) + "/karvonia.dat", std::ios::binary);
  // A file that can't be opened yields an empty vector, not an exception.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace karvonia_test
