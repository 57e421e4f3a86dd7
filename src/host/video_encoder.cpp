#include "host/video_encoder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "media/frame_render.h"
#include "media/terminal_text.h"
#include "media/video_picture.h"

extern char** environ;

namespace host {

namespace {

// A pipe this large holds most of a frame of 640x400: fewer trips between the run and ffmpeg.
constexpr int kPipeBytes = 1 << 20;
// The display's rate: 25.175 MHz dot clock over 800 x 449 dots a frame.
constexpr const char* kFrameRate = "25175000/359200";
constexpr uint32_t kDefaultSoundRateHz = 22222;
// An ffmpeg that takes no byte of a frame for this long is stuck: it is stopped and the run ends
// with a message, instead of waiting for it for ever (no signal reaches the machine meanwhile).
constexpr int kStallMs = 10000;
constexpr int kStalledAfterStopMs = 1000;
constexpr int kStallSliceMs = 100;

struct Spawned {
  pid_t pid = -1;
  int stdin_fd = -1;  // write end of the pipe to the child's standard input, or -1
};

// Starts ffmpeg in its own process group, so that a Ctrl-C at the terminal reaches only us and
// the run can still finish its outputs. With feed_stdin, its standard input is a pipe; its
// standard error goes to messages_fd.
bool Spawn(const std::vector<std::string>& args, bool feed_stdin, int messages_fd, Spawned* out,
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
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (messages_fd >= 0) posix_spawn_file_actions_adddup2(&actions, messages_fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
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

// The last line ffmpeg wrote to its standard error (what it said went wrong), control bytes
// shown escaped; "" when it said nothing.
std::string LastMessage(int fd) {
  if (fd < 0) return "";
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size <= 0) return "";
  const off_t from = size > 4096 ? size - 4096 : 0;
  std::string text(static_cast<size_t>(size - from), '\0');
  if (pread(fd, text.data(), text.size(), from) != static_cast<ssize_t>(text.size())) return "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  const size_t nl = text.find_last_of("\r\n");
  if (nl != std::string::npos) text.erase(0, nl + 1);
  return EscapeForTerminal(text);
}

bool Wait(pid_t pid, const std::filesystem::path& path, int messages_fd, std::string* error) {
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
  const std::string said = LastMessage(messages_fd);
  if (!said.empty()) *error += ": \"" + said + "\"";
  return false;
}

std::vector<std::string> CommonArgs() {
  return {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostats", "-nostdin", "-y"};
}

// ffmpeg's name of the container for each extension: the files it writes have temporary
// names, so it cannot guess from them.
const char* ContainerFor(const std::string& ext) {
  if (ext == ".mkv") return "matroska";
  if (ext == ".webm") return "webm";
  return "mp4";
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
  Abandon();
  if (messages_fd_ >= 0) close(messages_fd_);
}

void VideoEncoder::Abandon() {
  output_.Abandon();
  video_part_.Abandon();
  audio_.Abandon();
}

bool VideoEncoder::Open(const std::filesystem::path& path, int scale, std::string* error) {
  path_ = path;
  if (!ValidVideoScale(scale)) {
    *error = "cannot make a video at scale " + std::to_string(scale);
    return false;
  }
  scale_ = scale;
  if (!FindProgram("ffmpeg")) {
    *error =
        "--video needs the ffmpeg program, which is not installed (Debian: apt install ffmpeg)";
    return false;
  }
  // The output's name is taken (and its folder checked) before the run starts; ffmpeg writes
  // into that temporary file.
  if (!output_.Open(path, error)) return false;
  if (output_.IsStream()) {
    *error = "cannot write " + path.string() + ": a video must be a file";
    output_.Abandon();
    return false;
  }
  if (!output_.Close(error)) return false;
  messages_fd_ = memfd_create("ffmpeg-messages", MFD_CLOEXEC);
  const std::string ext = path.extension().string();
  std::vector<std::string> args = CommonArgs();
  const VideoSize size = VideoSizeAt(scale);
  const std::string dimensions = std::to_string(size.width) + "x" + std::to_string(size.height);
  for (const char* a : {"-f", "rawvideo", "-pixel_format", "yuv420p", "-video_size",
                        dimensions.c_str(), "-framerate", kFrameRate, "-i", "pipe:0"}) {
    args.push_back(a);
  }
  {
    std::filesystem::path part = path;
    part += ".video";
    if (!video_part_.Open(part, error) || !video_part_.Close(error)) return false;
    // Square pixels of 320x200 shown at 4:3: each is 5/6 as wide as it is high. The colours
    // are BT.601's, as the frames were made.
    args.insert(args.end(), {"-aspect", "4:3", "-color_range", "tv", "-colorspace", "smpte170m",
                             "-color_primaries", "smpte170m", "-color_trc", "smpte170m"});
    // The settings measured in docs/outputs.md.
    if (ext == ".webm") {
      args.insert(args.end(), {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                               "-row-mt", "1", "-b:v", "0", "-crf", "30"});
    } else {
      args.insert(args.end(), {"-c:v", "libx264", "-preset", "superfast", "-crf", "18"});
    }
    args.insert(args.end(), {"-f", "matroska", video_part_.WritingPath().string()});
    std::filesystem::path sound = path;
    sound += ".sound";
    if (!audio_.Open(sound, kDefaultSoundRateHz, error)) return SoundFailed(error);
    audio_open_ = true;
  }
  Spawned child;
  if (!Spawn(args, true, messages_fd_, &child, error)) return false;
  pid_ = child.pid;
  pipe_fd_ = child.stdin_fd;
  fcntl(pipe_fd_, F_SETFL, fcntl(pipe_fd_, F_GETFL) | O_NONBLOCK);  // WriteAll waits in poll
  fcntl(pipe_fd_, F_SETPIPE_SZ, kPipeBytes);  // where the system allows; the default else
  return true;
}

bool VideoEncoder::WriteAll(const uint8_t* data, size_t size, std::string* error) {
  // How long ffmpeg has taken nothing, in slices short enough to see a stop come.
  int waited_ms = 0;
  while (size > 0) {
    const ssize_t n = write(pipe_fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // After a stop the run must end soon: ffmpeg gets a second, not the whole limit.
        const bool stopping = stop_flag_ != nullptr && *stop_flag_ != 0;
        const int limit_ms = stopping ? kStalledAfterStopMs : kStallMs;
        if (waited_ms < limit_ms) {
          pollfd ready = {pipe_fd_, POLLOUT, 0};
          if (poll(&ready, 1, kStallSliceMs) == 0) waited_ms += kStallSliceMs;
          continue;  // room, a broken pipe, a signal, or a slice gone by
        }
        if (pid_ > 0) kill(pid_, SIGKILL);
        *error = "ffmpeg took nothing for " + std::to_string(limit_ms / 1000) + " s" +
                 (stopping ? " after the stop" : "") + " for " + path_.string() + ": stopped";
        return false;
      }
      // ffmpeg has gone: its exit and its last words say why.
      const std::string lost =
          "ffmpeg stopped taking frames for " + path_.string() + ": " + std::strerror(errno);
      if (WaitForEncoder(error)) *error = lost;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    waited_ms = 0;
  }
  return true;
}

// The sound track's file is ours, beside the video: a failure names the video.
bool VideoEncoder::SoundFailed(std::string* error) const {
  const std::string ours = "cannot write " + audio_.Target().string() + ":";
  if (error->starts_with(ours)) {
    *error =
        "cannot write the sound track for " + path_.string() + ":" + error->substr(ours.size());
  }
  return false;
}

bool VideoEncoder::AddFrame(const pc::Frame& frame, std::string* error) {
  if (pipe_fd_ < 0) return true;
  FrameToYuv420(frame, scale_, picture_);
  if (!WriteAll(picture_.data(), picture_.size(), error)) return false;
  ++frames_;
  return true;
}

bool VideoEncoder::AddLine(const int16_t* line, size_t count, std::string* error) {
  if (!audio_.Append16(line, count, audio_.RateHz(), error)) return SoundFailed(error);
  audio_samples_ += count;
  return true;
}

bool VideoEncoder::AddAudio(const frontend::CardSound& sound, std::string* error) {
  if (!audio_open_ || sound.count == 0) return true;
  if (audio_samples_ == 0 && sound.rate_hz != 0 && audio_.SamplesWritten() == 0) {
    // The WAV's rate is the card's first one.
    if (!audio_.Append16(nullptr, 0, sound.rate_hz, error)) return SoundFailed(error);
  }
  // Fill the time the card was quiet, so the sound stays in step with the frames: silence
  // before the card's first byte, its last level held after that (which the line output
  // hears as silence too).
  if (sound.silence_before > 0) {
    const std::vector<int16_t> silence(sound.silence_before, 0);
    if (!AddLine(silence.data(), silence.size(), error)) return false;
  }
  if (!AddLine(sound.held, sound.held_count, error)) return false;
  return AddLine(sound.line, sound.count, error);
}

bool VideoEncoder::WaitForEncoder(std::string* error) {
  if (pipe_fd_ >= 0) {
    close(pipe_fd_);
    pipe_fd_ = -1;
  }
  if (pid_ <= 0) return true;
  const pid_t pid = pid_;
  pid_ = -1;
  return Wait(pid, path_, messages_fd_, error);
}

bool VideoEncoder::Finish(std::string* error) {
  bool ok = WaitForEncoder(error);
  if (ok) {
    if (audio_open_) {
      audio_open_ = false;
      ok = audio_.Complete(error) || SoundFailed(error);
    }
    if (ok) {
      const std::string ext = path_.extension().string();
      std::vector<std::string> args = CommonArgs();
      args.insert(args.end(), {"-f", "matroska", "-i", video_part_.WritingPath().string()});
      if (audio_samples_ > 0) {
        args.insert(args.end(), {"-f", "wav", "-i", audio_.WritingPath().string(), "-map", "0:v",
                                 "-map", "1:a"});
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
      args.insert(args.end(), {"-f", ContainerFor(ext), output_.WritingPath().string()});
      if (messages_fd_ >= 0 && ftruncate(messages_fd_, 0) == 0) lseek(messages_fd_, 0, SEEK_SET);
      Spawned mux;
      ok = Spawn(args, false, messages_fd_, &mux, error) &&
           Wait(mux.pid, path_, messages_fd_, error);
    }
  }
  video_part_.Abandon();
  audio_.Abandon();
  if (!ok) output_.Abandon();
  return ok;
}

}  // namespace host
