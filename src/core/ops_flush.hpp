// Flushes the files and folders one copy wrote, and nothing else. The copier
// hands over each descriptor once it is done with it; a few threads run
// `fdatasync` (files) or `fsync` (folders) on them and close them, so the
// journal commits of many small files are shared instead of taken one after
// another, and flushing overlaps the copying. Unlike `syncfs`, this never
// waits for data other programs have written to the same file system.
//
// One `Flusher` belongs to one copy on one thread: `add` and `wait` are called
// by that thread only; the workers are internal. At most `MAX_OPEN`
// descriptors are held at once (`add` waits for room), so a tree of any size
// stays within the process's descriptor limit. Internal to the ops module.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/model.hpp"
#include "core/ops_io.hpp"

namespace ks_core::ops::copy {

class Flusher {
 public:
  enum class Kind : bool { File, Folder };
  static constexpr std::size_t MAX_OPEN = 256;
  static constexpr std::size_t MAX_THREADS = 16;

  explicit Flusher(FileIo& io);
  // Waits for what is still queued; descriptors are always closed.
  ~Flusher();
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;

  // Takes ownership of `fd`: it is flushed, then closed.
  void add(int fd, Kind kind);
  // Returns once every descriptor added so far is flushed and closed: the
  // first failure of a flush or a close, else success.
  model::Status wait();

 private:
  struct Job {
    int fd;
    Kind kind;
  };
  void work();

  FileIo& io_;
  std::mutex mu_;
  std::condition_variable more_;  // a job was queued, or the flusher is ending
  std::condition_variable less_;  // a job was finished
  std::deque<Job> queue_;
  std::size_t open_ = 0;  // queued or being flushed
  std::size_t idle_ = 0;
  bool ending_ = false;
  int first_error_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace ks_core::ops::copy
