// The content tests of one search, run ahead of its walk: the walk hands in
// each file to test, in walk order, and a few helper threads read and test
// the files while the walk goes on; the walk takes the answers back in the
// order it handed the files in, so hits are published in walk order.
//
// Used by the search's own thread only (the helpers are private to it). At
// most `kCapacity` files are pending at once, from at most `kFolders` runs of
// one folder, so the pending files keep few folders open. When the walk waits
// for an answer it tests pending files itself, so a search with no helper
// (one core) still moves on. The destructor drops the files not yet tested
// and waits for the helpers, which finish the file they are reading first.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/find_match.hpp"
#include "core/threads.hpp"

namespace ks_core::find {

// A folder of the walk, open while the walk reads it or a pending file in it
// waits for its test. A walk short of descriptors closes it early; its
// entries are then reached by their paths.
struct OpenFolder {
  DIR* dir = nullptr;  // null once closed
  std::string path;    // the folder as the walk joined it
  std::string text;    // its lossy UTF-8 text, the `parent` of its hits
  OpenFolder(DIR* d, std::string p);
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  void close();
  // fstatat and openat of one of its entries, through the folder while it is
  // open, else by the entry's path.
  int stat_entry(const char* name, struct stat* st, int flags) const;
  int open_entry(const char* name, int flags) const;
};

// What the test of one file gave.
enum class Answer : int {
  Unknown,       // not tested yet
  Hit,           // it holds the text
  Miss,          // it does not, or is no file to test
  NoDescriptor,  // it could not be opened: the process has no descriptor to spare
};

class ReadAhead {
 public:
  static constexpr std::size_t kCapacity = 256;
  static constexpr std::size_t kFolders = 64;

  struct Task {
    std::shared_ptr<OpenFolder> folder;
    std::string name;          // the entry's name as the folder holds it
    unsigned char type = 0;    // its type as the folder listing gave it (links not followed)
    std::uint64_t passed = 0;  // entries the walk examined since the previous task
    bool new_run = false;      // the first of a run of tasks in one folder
  };

  // At most `helpers` threads besides the walk's, started as files wait.
  ReadAhead(const ContentTest& test, unsigned helpers);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  bool empty() const { return head_ == produced_; }
  // Whether a file of `folder` can be handed in now.
  bool has_room(const std::shared_ptr<OpenFolder>& folder) const;
  // REQUIRES: has_room(folder).
  void hand_in(const std::shared_ptr<OpenFolder>& folder, const char* name, unsigned char type,
               std::uint64_t passed);
  // The oldest task handed in, once its answer is known (`*answer`); null when
  // none is pending, or when its answer is not known yet and `wait` is false.
  // With `wait`, tests pending files on this thread until it is known.
  const Task* front(bool wait, Answer* answer);
  // Tests the oldest task again, on this thread. REQUIRES: front() answered it.
  Answer retest_front();
  // Drops the oldest task. REQUIRES: front() answered it.
  void pop();
  // Ends the helpers once each has tested the file it holds: from then on
  // the walk tests every file itself, and closing a folder races no helper.
  void stop_helpers();
  // Closes the folders of the pending files (after stop_helpers).
  void close_folders();

 private:
  struct Slot {
    Task task;
    std::atomic<Answer> answer{Answer::Unknown};
  };
  void serve();
  void run(Slot& slot, char* buffer);
  char* own_buffer();  // the walk's, made when it first tests a file

  const ContentTest& test_;
  std::unique_ptr<Slot[]> slots_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::uint64_t produced_ = 0;  // written under mu_, by the walk only
  std::uint64_t claimed_ = 0;   // under mu_
  std::uint64_t head_ = 0;      // the walk's own
  std::size_t runs_ = 0;        // pending runs of one folder (the walk's own)
  std::shared_ptr<OpenFolder>
      last_;               // the folder of the newest task, kept so its address stays its own
  bool stopping_ = false;  // under mu_
  unsigned sleeping_ = 0;  // helpers waiting for files, under mu_
  std::unique_ptr<char[]> buffer_;
  std::size_t max_helpers_;
  std::vector<threads::Thread> helpers_;  // the walk's own
};

}  // namespace ks_core::find
