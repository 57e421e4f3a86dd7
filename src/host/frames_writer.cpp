#include "host/frames_writer.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/frame_render.h"
#include "host/outputs.h"
#include "host/png_writer.h"

namespace host {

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
    std::string error;
    const std::string name = FrameFileName(job.number);
    bool written = false;
    if (dir_fd_ < 0) {
      error = "cannot write " + (dir_ / name).string() + ": " + std::strerror(dir_errno_);
    } else {
      // The folder and the names are ours: no check for a device in the way.
      written = WriteFileAt(dir_fd_, name, false, encoded.bytes, (dir_ / name).string(), &error);
    }
    job.frame.reset();
    std::lock_guard lock(mutex_);
    if (!written) {
      if (error_.empty()) error_ = error;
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
  if (!error_.empty() && error) *error = error_;
  return error_.empty();
}

}  // namespace host
