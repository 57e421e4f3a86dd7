#include "host/video_encoder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/frame_render.h"

extern char** environ;

namespace host {

namespace {

constexpr int kPipeWidth = kTextWidth;    // 640
constexpr int kPipeHeight = kTextHeight;  // 400
// The display's rate: 25.175 MHz dot clock over 800 x 449 dots a frame.
constexpr const char* kFrameRate = "25175000/359200";
constexpr uint32_t kDefaultSoundRateHz = 22222;
// An ffmpeg that takes no byte of a frame for this long is stuck: it is stopped and the run ends
// with a message, instead of waiting for it for ever (no signal reaches the machine meanwhile).
constexpr int kStallMs = 10000;

struct Spawned {
  pid_t pid = -1;
  int stdin_fd = -1;  // write end of the pipe to the child's standard input, or -1
};

// Starts ffmpeg in its own process group, so that a Ctrl-C at the terminal reaches only us and
// the run can still finish its outputs. With feed_stdin, its standard input is a pipe.
bool Spawn(const std::vector<std::string>& args, bool feed_stdin, Spawned* out,
           std::string* error) {
  int fds[2] = {-1, -1};
  if (feed_stdin && pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe for ffmpeg: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (feed_stdin) {
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "ffmpeg", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (feed_stdin) close(fds[0]);
  if (rc != 0) {
    if (feed_stdin) close(fds[1]);
    *error = std::string("cannot start ffmpeg: ") + std::strerror(rc);
    return false;
  }
  out->pid = pid;
  out->stdin_fd = feed_stdin ? fds[1] : -1;
  return true;
}

bool Wait(pid_t pid, const std::filesystem::path& path, std::string* error) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = std::string("lost ffmpeg: ") + std::strerror(errno);
      return false;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  *error = "ffmpeg could not encode " + path.string() +
           (WIFEXITED(status) ? " (exit code " + std::to_string(WEXITSTATUS(status)) + ")"
                              : " (killed)");
  return false;
}

std::vector<std::string> CommonArgs() {
  return {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostats", "-y"};
}

}  // namespace

std::optional<std::filesystem::path> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

VideoEncoder::~VideoEncoder() {
  if (pipe_fd_ >= 0) close(pipe_fd_);
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

bool VideoEncoder::Open(const std::filesystem::path& path, std::string* error) {
  path_ = path;
  if (!FindProgram("ffmpeg")) {
    *error =
        "--video needs the ffmpeg program, which is not installed (Debian: apt install ffmpeg)";
    return false;
  }
  // Make sure the output can be written before the run starts.
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fclose(f);
  } else {
    *error = "cannot write " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  const std::string ext = path.extension().string();
  with_sound_ = ext != ".gif";
  std::vector<std::string> args = CommonArgs();
  for (const char* a : {"-f", "rawvideo", "-pixel_format", "rgb24", "-video_size", "640x400",
                        "-framerate", kFrameRate, "-i", "pipe:0"}) {
    args.push_back(a);
  }
  if (ext == ".gif") {
    // A palette of the frame's own colours for each frame (a 256-colour picture fits exactly).
    args.insert(args.end(),
                {"-vf",
                 "scale=640:480:flags=neighbor,split[a][b];[a]palettegen=stats_mode=single:"
                 "reserve_transparent=0[p];[b][p]paletteuse=new=1:dither=none",
                 path.string()});
  } else {
    video_part_ = path;
    video_part_ += ".part-video.mkv";
    audio_part_ = path;
    audio_part_ += ".part-sound.wav";
    args.insert(args.end(), {"-vf", "scale=960:720:flags=neighbor,setsar=1"});
    if (ext == ".webm") {
      args.insert(args.end(), {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                               "-row-mt", "1", "-b:v", "0", "-crf", "30", "-pix_fmt", "yuv420p"});
    } else {
      args.insert(args.end(),
                  {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p"});
    }
    args.push_back(video_part_.string());
    if (!audio_.Open(audio_part_, kDefaultSoundRateHz, error)) return false;
    audio_open_ = true;
  }
  Spawned child;
  if (!Spawn(args, true, &child, error)) return false;
  pid_ = child.pid;
  pipe_fd_ = child.stdin_fd;
  fcntl(pipe_fd_, F_SETFL, fcntl(pipe_fd_, F_GETFL) | O_NONBLOCK);  // WriteAll waits in poll
  rgb_.resize(static_cast<size_t>(kPipeWidth) * kPipeHeight * 3);
  return true;
}

bool VideoEncoder::WriteAll(const uint8_t* data, size_t size, std::string* error) {
  while (size > 0) {
    const ssize_t n = write(pipe_fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd ready = {pipe_fd_, POLLOUT, 0};
        if (poll(&ready, 1, kStallMs) != 0) continue;  // room, a broken pipe, or a signal
        if (pid_ > 0) kill(pid_, SIGKILL);
        *error = "ffmpeg took nothing for " + std::to_string(kStallMs / 1000) + " s for " +
                 path_.string() + ": stopped";
        return false;
      }
      *error = "ffmpeg stopped taking frames for " + path_.string() + ": " + std::strerror(errno);
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool VideoEncoder::AddFrame(const pc::Frame& frame, std::string* error) {
  if (pipe_fd_ < 0) return true;
  const RgbImage image = RenderFrame(frame);
  if (image.width == kPipeWidth) {
    std::copy(image.rgb.begin(), image.rgb.end(), rgb_.begin());
  } else {
    // 320x200 doubled both ways.
    for (int y = 0; y < kPipeHeight; ++y) {
      const uint8_t* src = image.At(0, y / 2);
      uint8_t* dst = &rgb_[static_cast<size_t>(y) * kPipeWidth * 3];
      for (int x = 0; x < kPipeWidth; ++x) std::memcpy(dst + x * 3, src + (x / 2) * 3, 3);
    }
  }
  return WriteAll(rgb_.data(), rgb_.size(), error);
}

bool VideoEncoder::AddAudio(const uint8_t* data, size_t count, uint32_t rate_hz,
                            pc::Nanos first_time, std::string* error) {
  if (!audio_open_ || count == 0) return true;
  if (audio_samples_ == 0 && rate_hz != 0 && audio_.SamplesWritten() == 0) {
    // The WAV's rate is the card's first one.
    const uint8_t none = 0;
    if (!audio_.Append(&none, 0, rate_hz, error)) return false;
  }
  const uint32_t rate = audio_.RateHz();
  // Fill the time the card was quiet with silence, so the sound stays in step with the frames.
  const uint64_t due =
      static_cast<uint64_t>(static_cast<__int128>(first_time) * rate / 1'000'000'000);
  if (due > audio_samples_) {
    std::vector<uint8_t> silence(due - audio_samples_, 0x80);
    if (!audio_.Append(silence.data(), silence.size(), rate, error)) return false;
    audio_samples_ = due;
  }
  if (!audio_.Append(data, count, rate, error)) return false;
  audio_samples_ += count;
  return true;
}

bool VideoEncoder::WaitForEncoder(std::string* error) {
  if (pipe_fd_ >= 0) {
    close(pipe_fd_);
    pipe_fd_ = -1;
  }
  if (pid_ <= 0) return true;
  const pid_t pid = pid_;
  pid_ = -1;
  return Wait(pid, path_, error);
}

bool VideoEncoder::Finish(std::string* error) {
  bool ok = WaitForEncoder(error);
  if (!with_sound_) return ok;
  if (audio_open_) {
    audio_open_ = false;
    std::string wav_error;
    if (!audio_.Close(&wav_error) && ok) {
      *error = wav_error;
      ok = false;
    }
  }
  if (ok) {
    const std::string ext = path_.extension().string();
    std::vector<std::string> args = CommonArgs();
    args.insert(args.end(), {"-i", video_part_.string()});
    if (audio_samples_ > 0) {
      args.insert(args.end(), {"-i", audio_part_.string(), "-map", "0:v", "-map", "1:a"});
    }
    args.insert(args.end(), {"-c:v", "copy"});
    if (audio_samples_ > 0) {
      if (ext == ".webm") {
        args.insert(args.end(), {"-c:a", "libopus", "-ar", "48000", "-b:a", "96k"});
      } else if (ext == ".mkv") {
        args.insert(args.end(), {"-c:a", "flac"});
      } else {
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "160k"});
      }
    }
    if (ext == ".mp4") args.insert(args.end(), {"-movflags", "+faststart"});
    args.push_back(path_.string());
    Spawned mux;
    ok = Spawn(args, false, &mux, error) && Wait(mux.pid, path_, error);
  }
  std::error_code ec;
  std::filesystem::remove(video_part_, ec);
  std::filesystem::remove(audio_part_, ec);
  return ok;
}

}  // namespace host
