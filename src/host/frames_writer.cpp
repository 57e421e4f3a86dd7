#include "host/frames_writer.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/outputs.h"
#include "media/frame_render.h"
#include "media/output_file.h"

namespace host {

namespace {

// One frame's file: a fresh temporary file in the folder, renamed over the name when whole.
int WriteFrameFile(int dir_fd, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string temp;
  const int fd = CreateTemporaryAt(dir_fd, name, &temp);
  if (fd < 0) return errno;
  size_t done = 0;
  int code = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      code = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0 && code == 0 && errno != EINTR) code = errno;
  if (code == 0 && renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) code = errno;
  if (code != 0) unlinkat(dir_fd, temp.c_str(), 0);
  return code;
}

}  // namespace

FramesWriter::FramesWriter(std::filesystem::path dir, int workers) : dir_(std::move(dir)) {
  dir_fd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) dir_errno_ = errno;
  if (workers <= 0) {
    // The cores this process may run on (taskset, a container's quota), not all the host's.
    cpu_set_t allowed;
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : static_cast<int>(std::thread::hardware_concurrency());
    workers = std::clamp(cores - 1, 1, 8);
  }
  // Room for a few frames a worker, and at least 16: a full queue lets the machine run on
  // until it has drained to half (see Work), so on few cores the machine and the encoders
  // take turns by the batch rather than by the frame, each turn a pair of thread switches.
  max_jobs_ = std::max<size_t>(16, static_cast<size_t>(workers) * 4);
  for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

FramesWriter::~FramesWriter() {
  Finish(nullptr);
  if (dir_fd_ >= 0) close(dir_fd_);
}

bool FramesWriter::Add(const pc::Frame& frame) {
  Job job;
  if (previous_ && SamePicture(*previous_, frame)) {
    job.encoded = previous_encoded_;
  } else {
    // One copy, shared by the encoding job and the check for repeats.
    job.frame = std::make_shared<const pc::Frame>(frame);
    job.encoded = std::make_shared<Encoded>();
    previous_ = job.frame;
    previous_encoded_ = job.encoded;
  }
  std::unique_lock lock(mutex_);
  has_room_.wait(lock, [this] { return jobs_.size() < max_jobs_ || !error_.empty(); });
  if (!error_.empty() || closing_) return false;
  job.number = ++queued_;
  jobs_.push_back(std::move(job));
  has_job_.notify_one();
  return true;
}

void FramesWriter::Work() {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      has_job_.wait(lock, [this] { return !jobs_.empty() || closing_; });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      if (jobs_.size() == max_jobs_ / 2) has_room_.notify_one();
    }
    // Jobs are taken in order, so the one that encodes a picture is always under way before
    // the repeats that wait for it.
    Encoded& encoded = *job.encoded;
    if (job.frame) {
      std::vector<uint8_t> bytes = EncodeFramePng(*job.frame);
      std::lock_guard lock(encoded.mutex);
      encoded.bytes = std::move(bytes);
      encoded.ready = true;
      encoded.ready_cv.notify_all();
    } else {
      std::unique_lock lock(encoded.mutex);
      encoded.ready_cv.wait(lock, [&] { return encoded.ready; });
    }
    job.frame.reset();
    {
      // After a failure, no frame later than the first that failed is written.
      std::lock_guard lock(mutex_);
      if (first_failed_ != 0 && job.number > first_failed_) continue;
    }
    const std::string name = FrameFileName(job.number);
    const int code = dir_fd_ < 0 ? dir_errno_ : WriteFrameFile(dir_fd_, name, encoded.bytes);
    std::lock_guard lock(mutex_);
    if (code == 0) {
      last_written_ = std::max(last_written_, job.number);
    } else if (first_failed_ == 0 || job.number < first_failed_) {
      // The first frame that failed is the one named, whichever worker saw its failure first.
      first_failed_ = job.number;
      error_ = "cannot write " + (dir_ / name).string() + ": " + std::strerror(code);
      jobs_.clear();
      has_room_.notify_all();
    }
  }
}

std::string FramesWriter::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

bool FramesWriter::Finish(std::string* error) {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  has_job_.notify_all();
  for (auto& w : workers_) w.join();
  workers_.clear();
  std::lock_guard lock(mutex_);
  // Frames that other workers finished after the first failure go, so no gap is left behind
  // a frame that exists.
  if (first_failed_ != 0 && dir_fd_ >= 0) {
    for (uint64_t n = first_failed_ + 1; n <= last_written_; ++n)
      unlinkat(dir_fd_, FrameFileName(n).c_str(), 0);
    last_written_ = first_failed_ - 1;
  }
  if (!error_.empty() && error) *error = error_;
  return error_.empty();
}

}  // namespace host
