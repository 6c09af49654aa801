// Whether two paths are one item, whether a folder would hold its own copy,
// and what a copy saw of each file it read, so that only files still as it
// read them are taken away after it. Internal to the ops module.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "core/model.hpp"

namespace ks_core::ops {
class Spelling;
}

namespace ks_core::ops::copy {

using model::CoreError;

// True when two lstat or fstat answers are one item: the same device and inode.
inline bool same_id(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
// True when `dst` is `src` itself: the same path, the same device and inode
// (seen with and without following links on either side), or, on a file
// system that ignores case, one name spelled in two ways.
bool same_item(const std::string& src, const std::string& dst);

// True when `src` is a folder and `dst` would lie inside it (or be it), with
// links and ".." resolved, whatever the case of either spelling, and also
// where a bind mount shows the folder under another path: copying there
// would never end. `spelling`: listings already read, for many checks.
bool inside_itself(const std::string& src, const std::string& dst, Spelling* spelling = nullptr);

CoreError onto_itself();

// The same file in the same state: its size, its modification and its
// change time (which any write, cut or change of its bits moves on).
bool same_state(const struct stat& a, const struct stat& b);

// Files met by a copy or a removal, counted, with the first one's path.
struct Noticed {
  std::string first;
  std::size_t count = 0;
  void add(std::string path) {
    if (count++ == 0) first = std::move(path);
  }
};

// What the copy of a move saw of each source file as it opened it (by
// inode: its size, times and links), so that the source's removal takes
// only files that are still so.
class ReadFiles {
 public:
  void add(const struct stat& st);
  // True when `now` (an lstat) shows a file as the copy read it. A write, a
  // cut or a change of its bits since answers false, and so does a file
  // the copy never opened. Its change time alone is not compared where it
  // has fewer links than it had: removing another of its names (as the
  // source's removal does) changes that time too.
  bool unchanged(const struct stat& now);
  // Notes a file the removal left for that (once, met again or not).
  void keep(std::string path, const struct stat& st) {
    if (kept_inodes_.insert(st.st_ino).second) kept.add(std::move(path));
  }
  // The files the removal left.
  Noticed kept;

 private:
  struct Read {
    ino_t ino;
    off_t size;
    timespec mtime;
    timespec ctime;
    nlink_t links;
  };
  std::vector<Read> reads_;
  bool sorted_ = true;
  std::set<ino_t> kept_inodes_;
};

}  // namespace ks_core::ops::copy
