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
#include "media/unexpected_failure.h"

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

FramesWriter::FramesWriter(std::filesystem::path dir, int workers, Encoder encode)
    : dir_(std::move(dir)), encode_(encode ? std::move(encode) : Encoder(EncodeFramePng)) {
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
  // until it has drained to half (see Write), so on few cores the machine and the encoders
  // take turns by the batch rather than by the frame, each turn a pair of thread switches.
  max_jobs_ = std::max<size_t>(16, static_cast<size_t>(workers) * 4);
  // A thread the system refuses (a limit on processes, no memory for its stack) is a failure
  // the caller reports; the threads already started are stopped first, since one left running
  // would end the process.
  try {
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { Encode(); });
    writer_ = std::thread([this] { Write(); });
  } catch (...) {
    Finish(nullptr);
    if (dir_fd_ >= 0) close(dir_fd_);
    throw;
  }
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
  has_room_.wait(lock, [this] { return to_write_.size() < max_jobs_ || Stopped(); });
  if (Stopped() || closing_) return false;
  job.number = ++queued_;
  to_write_.push_back({job.number, nullptr, job.encoded});
  if (job.frame) {
    to_encode_.push_back(std::move(job));
    has_job_.notify_one();
  } else if (ReadyAtFront() >= WriteBatch()) {
    has_write_.notify_one();
  }
  return true;
}

size_t FramesWriter::ReadyAtFront() const {
  size_t ready = 0;
  while (ready < to_write_.size() && ready < WriteBatch() && to_write_[ready].encoded->ready)
    ++ready;
  return ready;
}

void FramesWriter::Encode() {
  std::unique_lock lock(mutex_);
  while (true) {
    has_job_.wait(lock, [this] { return !to_encode_.empty() || closing_; });
    if (to_encode_.empty()) return;
    // Jobs are taken in the order of their frames, so the frame the writer waits for is always
    // under way or done.
    Job job = std::move(to_encode_.front());
    to_encode_.pop_front();
    lock.unlock();
    std::vector<uint8_t> bytes;
    std::exception_ptr failure;
    try {
      bytes = encode_(*job.frame);
    } catch (...) {
      // The writer tells it when it reaches this frame, after the frames before it.
      failure = std::current_exception();
    }
    job.frame.reset();
    lock.lock();
    job.encoded->bytes = std::move(bytes);
    job.encoded->failure = failure;
    job.encoded->ready = true;
    if (closing_ || ReadyAtFront() >= WriteBatch()) has_write_.notify_one();
  }
}

void FramesWriter::Fail(std::exception_ptr failure, uint64_t number, const char* step) {
  failure_ = std::move(failure);
  failed_number_ = number;
  failed_step_ = step;
  to_write_.clear();
  to_encode_.clear();
  has_room_.notify_all();
}

void FramesWriter::Write() {
  try {
    WriteReady();
  } catch (...) {
    std::lock_guard lock(mutex_);
    Fail(std::current_exception(), last_written_ + 1, "write");
  }
}

void FramesWriter::WriteReady() {
  std::vector<Job> batch;
  while (true) {
    batch.clear();
    {
      std::unique_lock lock(mutex_);
      has_write_.wait(lock, [this] {
        return closing_ ? to_write_.empty() || to_write_.front().encoded->ready
                        : ReadyAtFront() >= WriteBatch();
      });
      if (to_write_.empty()) return;
      while (!to_write_.empty() && to_write_.front().encoded->ready) {
        batch.push_back(std::move(to_write_.front()));
        to_write_.pop_front();
      }
      if (to_write_.size() <= max_jobs_ / 2) has_room_.notify_one();
    }
    for (const Job& job : batch) {
      if (job.encoded->failure) {
        std::lock_guard lock(mutex_);
        Fail(job.encoded->failure, job.number, "encode");
        return;
      }
      const std::string name = FrameFileName(job.number);
      // The bytes of an encoded picture are not touched again once it is ready.
      const int code = dir_fd_ < 0 ? dir_errno_ : WriteFrameFile(dir_fd_, name, job.encoded->bytes);
      std::lock_guard lock(mutex_);
      if (code != 0) {
        // Every frame before this one is in the folder; none after it is written.
        error_ = "cannot write " + (dir_ / name).string() + ": " + std::strerror(code);
        to_write_.clear();
        to_encode_.clear();
        has_room_.notify_all();
        return;
      }
      last_written_ = job.number;
    }
  }
}

std::string FramesWriter::Error() const {
  std::lock_guard lock(mutex_);
  return ErrorLocked();
}

std::string FramesWriter::ErrorLocked() const {
  if (!failure_) return error_;
  return std::string("cannot ") + failed_step_ + " " +
         (dir_ / FrameFileName(failed_number_)).string() + ": " + FailureWords(failure_);
}

bool FramesWriter::Finish(std::string* error) {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  has_job_.notify_all();
  has_write_.notify_all();
  for (auto& w : workers_) w.join();
  workers_.clear();
  if (writer_.joinable()) writer_.join();
  std::lock_guard lock(mutex_);
  if (Stopped() && error) *error = ErrorLocked();
  return !Stopped();
}

}  // namespace host
