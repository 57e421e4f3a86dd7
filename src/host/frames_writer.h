// --frames: every frame as its own PNG. Encoding is the costly part of a headless render, so
// the frames are encoded by a few worker threads; one more thread makes the files, one after
// another in the order of their numbers, so the folder's lock is never fought over and a
// failure (a full disk) leaves every frame before it, and none after. The queue is bounded, so
// a slow disk holds the machine back instead of filling memory.
//
// A kill leaves frame-000001.png to the last frame renamed into place, with no gap, and at most
// one hidden temporary file beside them (.frame-NNNNNN.png.<random>.part), the frame that was
// being written. What a thread of its own throws (memory running out while a frame is encoded)
// is a failure of that frame like a write's: the frames before it stay, the threads stop, and
// the reason is told to the adding thread, since an exception that leaves a thread aborts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pc/frame.h"

namespace host {

class FramesWriter {
 public:
  // A frame's file; EncodeFramePng unless a test gives another.
  using Encoder = std::function<std::vector<uint8_t>(const pc::Frame&)>;

  // workers 0: by the host's cores. Throws std::system_error when the system refuses a thread.
  explicit FramesWriter(std::filesystem::path dir, int workers = 0, Encoder encode = {});
  ~FramesWriter();
  FramesWriter(const FramesWriter&) = delete;
  FramesWriter& operator=(const FramesWriter&) = delete;

  // Queues the frame as the next file (frame-000001.png, ...); false once a write has failed.
  bool Add(const pc::Frame& frame);
  // Waits for every queued frame; false with the first failure's reason.
  bool Finish(std::string* error);
  uint64_t Queued() const { return queued_; }
  // Frames in the folder, 1 to this one, once Finish has returned.
  uint64_t Written() const { return last_written_; }
  // The first failure so far (empty while all is well); safe from the adding thread.
  std::string Error() const;

 private:
  // The PNG of one picture, shared by the run of identical frames that follow it (a text
  // screen waiting for a key gives the same picture 70 times a second). Guarded by mutex_.
  struct Encoded {
    bool ready = false;
    std::vector<uint8_t> bytes;
    std::exception_ptr failure;  // what the encoding threw, instead of bytes
  };
  struct Job {
    uint64_t number = 0;
    std::shared_ptr<const pc::Frame> frame;  // null: write `encoded` once another job made it
    std::shared_ptr<Encoded> encoded;
  };
  void Encode();  // a worker: encodes the frames of `to_encode_`
  void Write();   // the one writer: makes the files of `to_write_`, in order
  // The frames encoded at the front of the queue that wake the writer when it has caught up:
  // it is woken by the batch, not by the frame, as a file is quicker to make than a wake-up.
  size_t WriteBatch() const { return max_jobs_ / 4; }
  size_t ReadyAtFront() const;  // up to WriteBatch(); mutex_ held
  void WriteReady();            // Write's loop, which may throw
  // Keeps what a thread threw at frame `number`; nothing more is written. mutex_ held.
  void Fail(std::exception_ptr failure, uint64_t number, const char* step);
  bool Stopped() const { return !error_.empty() || failure_ != nullptr; }  // mutex_ held
  std::string ErrorLocked() const;

  std::filesystem::path dir_;
  // The folder, opened once: each file is made relative to it, without looking up the path.
  int dir_fd_ = -1;
  int dir_errno_ = 0;
  uint64_t queued_ = 0;
  // The last picture queued, to spot repeats: the same copy its job encodes from.
  std::shared_ptr<const pc::Frame> previous_;
  std::shared_ptr<Encoded> previous_encoded_;
  mutable std::mutex mutex_;
  std::condition_variable has_job_;    // to_encode_ has a job, or closing
  std::condition_variable has_write_;  // a batch is ready to write, or closing
  std::condition_variable has_room_;   // to_write_ has room, or a write failed
  std::deque<Job> to_encode_;          // the pictures not yet taken by a worker
  std::deque<Job> to_write_;           // every frame queued and not yet written, in order
  size_t max_jobs_;
  bool closing_ = false;
  std::string error_;  // the failed frame's reason
  // Or what a thread threw, worded on the adding thread (the words need memory): the frame and
  // whether encoding or writing it failed.
  std::exception_ptr failure_;
  uint64_t failed_number_ = 0;
  const char* failed_step_ = "";
  Encoder encode_;
  uint64_t last_written_ = 0;
  std::vector<std::thread> workers_;
  std::thread writer_;
};

}  // namespace host
