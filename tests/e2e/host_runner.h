// Runs the real karvonia binary for the host's end-to-end tests: arguments, extra environment,
// working folder; collects the exit code, standard output and standard error.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace host_test {

// Whether a program of that name is on PATH.
inline bool HasProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A whole text file ("" when it cannot be read).
inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::filesystem::path KarvoniaBinary() {
  return std::filesystem::path(KARVONIA_BINARY_DIR) / "karvonia";
}

// A fresh empty folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "karvonia-host-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// What a --frames folder holds: the frame files in order, and the rest (hidden temporary files).
struct FramesFolder {
  std::vector<std::string> frames, others;
};
inline std::string FrameName(size_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%06zu.png", number);
  return name;
}
inline FramesFolder ReadFramesFolder(const std::filesystem::path& folder) {
  FramesFolder f;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename();
    (name.starts_with("frame-") ? f.frames : f.others).push_back(name);
  }
  std::sort(f.frames.begin(), f.frames.end());
  return f;
}
// Whether the frames are frame-000001.png to the last with none missing.
inline bool NoGap(const std::vector<std::string>& frames) {
  for (size_t i = 0; i < frames.size(); ++i)
    if (frames[i] != FrameName(i + 1)) return false;
  return true;
}

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

class Process {
 public:
  // Starts program with args; env entries are "NAME=value" added to (or replacing in) ours.
  Process(const std::filesystem::path& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {}, const std::filesystem::path& cwd = {}) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      close(out[1]);
      close(err[1]);
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      std::vector<char*> argv;
      std::string p = program.string();
      argv.push_back(p.data());
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(p.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  ~Process() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  pid_t pid() const { return pid_; }
  void Signal(int signal) { kill(pid_, signal); }

  // One line of standard output (without its newline), or nullopt after timeout_ms.
  std::optional<std::string> ReadLine(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      if (const size_t nl = collected_out_.find('\n'); nl != std::string::npos) {
        std::string line = collected_out_.substr(0, nl);
        collected_out_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_fd_ < 0) return std::nullopt;
      pollfd fd = {out_fd_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(out_fd_, buffer, sizeof buffer);
      if (n <= 0) {
        close(out_fd_);
        out_fd_ = -1;
      } else {
        collected_out_.append(buffer, static_cast<size_t>(n));
      }
    }
  }

  // Reads both pipes until the child closes them, then reaps it.
  RunResult Wait() {
    RunResult result;
    while (out_fd_ >= 0 || err_fd_ >= 0) {
      pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
      if (poll(fds, 2, 1000) < 0) break;
      for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? out_fd_ : err_fd_;
        if (fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
          close(fd);
          fd = -1;
        } else {
          (i == 0 ? collected_out_ : collected_err_).append(buffer, static_cast<size_t>(n));
        }
      }
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = collected_out_;
    result.err = collected_err_;
    return result;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool waited_ = false;
  std::string collected_out_;
  std::string collected_err_;
};

inline RunResult RunKarvonia(const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {},
                             const std::filesystem::path& cwd = {}) {
  Process process(KarvoniaBinary(), args, env, cwd);
  return process.Wait();
}

// Starts Xvfb in xvfb on a free display with one screen of that geometry ("WxHxDEPTH"); the
// display's name (":N"), or nullopt when it did not start.
inline std::optional<std::string> StartXvfb(std::optional<Process>& xvfb,
                                            const std::string& screen = "1280x1024x24") {
  xvfb.emplace("/usr/bin/env", std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                                                        screen, "-nolisten", "tcp"});
  const auto number = xvfb->ReadLine(10000);
  if (!number) return std::nullopt;
  return ":" + *number;
}

}  // namespace host_test
