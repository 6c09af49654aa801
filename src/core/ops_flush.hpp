// Flushes the files and folders one copy wrote, and nothing else. The copier
// hands over each descriptor once it is done with it; the flusher holds them
// and flushes them a batch at a time: first it starts the writeback of every
// file of the batch without waiting, then it flushes them, `fdatasync` for
// files and `fsync` for folders, on many threads at once. The data of the
// whole batch is then on its way to the disk together, the flushes mostly
// wait for what is already being written, and the file system can serve many
// of them with one journal commit or one cache flush of the device. Unlike
// `syncfs`, this never waits for data other programs have written to the
// same file system.
//
// One `Flusher` belongs to one copy on one thread: `add` and `wait` are called
// by that thread only. A full batch is flushed in the background while the
// copy goes on filling the next one; with at most two batches of
// `batch_limit()` descriptors (a quarter of the process's limit on open files
// each, at most MAX_BATCH; see `allow_many_open_files`), a tree of any size
// stays within that limit. Internal to the ops module.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "core/model.hpp"
#include "core/ops_io.hpp"
#include "core/threads.hpp"

namespace ks_core::ops::copy {

class Flusher {
 public:
  enum class Kind : bool { File, Folder };
  // Measured on ext4 with 20 000 small files: a smaller batch leaves less to
  // flush once the copy is done, and more threads let more flushes share one
  // commit; 8192 and 48 were a few percent slower.
  static constexpr std::size_t MAX_BATCH = 2048;
  static constexpr unsigned MAX_THREADS = 96;

  explicit Flusher(FileIo& io);
  // Closes what is still held without flushing it (the copy it belongs to
  // failed or was cancelled, and its files are about to be removed), after
  // the batch being flushed in the background is done.
  ~Flusher();
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;

  // Takes ownership of `fd`: it is flushed, then closed.
  void add(int fd, Kind kind);
  // Returns once every descriptor added so far is flushed and closed: the
  // first failure of a flush or a close, else success.
  model::Status wait();

  static std::size_t batch_limit();

 private:
  struct Job {
    int fd;
    Kind kind;
  };
  class Crew;
  void flush(std::vector<Job>& jobs);
  void join_background();

  FileIo& io_;
  // The flushing threads, started with the first batch and kept for the
  // others: starting a hundred threads for each batch took about as long as
  // flushing it. Declared before the background thread so that it outlives it.
  std::unique_ptr<Crew> crew_;
  std::size_t batch_;
  std::vector<Job> held_;
  std::vector<Job> flushing_;  // the batch the background thread flushes
  threads::Thread background_;
  std::atomic<int> first_error_{0};
};

}  // namespace ks_core::ops::copy
