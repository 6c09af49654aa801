// The folders a depth-first walk of a tree is inside, outermost first: for
// each its open descriptor and, when asked for, the names of its entries,
// read whole when the walk enters it. No `DIR` stream and no path is kept per
// level, so a walk's memory grows with the names of the folders it is inside
// (the length of the path it is at, plus one listing per level), never with
// the square of the depth; and the walk is a loop, so no depth of tree can
// overflow a thread's stack.
//
// Descriptors: the outermost OPEN_LEVELS folders stay open. Deeper down only
// the innermost folder is open: a folder left for one of its subfolders is
// closed, opened again on the way back through that subfolder's "..", and
// checked against the device and inode it had. A walk of any depth therefore
// holds at most OPEN_LEVELS + 1 descriptors.
//
// One stack belongs to one walk on one thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ks_core::folder_stack {

class FolderStack {
 public:
  static constexpr std::size_t OPEN_LEVELS = 64;

  FolderStack() = default;
  ~FolderStack();  // closes every descriptor it still holds
  FolderStack(const FolderStack&) = delete;
  FolderStack& operator=(const FolderStack&) = delete;

  // Enters the folder open at `fd`, which the stack takes over. With `list`,
  // its entries are read now; when that fails, `fd` is closed and the answer
  // is the errno. 0 on success.
  int push(int fd, bool list);

  // Leaves the innermost folder. Its descriptor goes to the caller, who
  // closes it or keeps it. The folder above it is open again afterwards
  // unless `error` is set: the errno of reopening it, ESTALE when what its
  // child's ".." leads to is no longer that folder.
  struct Left {
    int fd;
    int error;
  };
  Left pop();

  bool empty() const { return levels_.empty(); }
  std::size_t depth() const { return levels_.size(); }
  // REQUIRES: !empty(). The innermost folder's descriptor.
  int fd() const { return levels_.back().fd; }

  // The innermost folder's next entry, in the order the system listed them
  // (never "." or ".."); false after the last one. `*name` stays valid until
  // that folder is left or listed again.
  bool next(const char** name, unsigned char* type);
  // The name `next` last gave at level `level` (0 is the outermost).
  std::string_view current(std::size_t level) const;

  // Reads the innermost folder's entries again, from the first; the answer is
  // as for push. Its last listing held an entry when `listed_any`.
  int relist();
  bool listed_any() const { return !levels_.back().names.empty(); }

  // Leaves every folder, closing their descriptors.
  void clear();

 private:
  struct Level {
    int fd = -1;  // -1 while the walk is in a subfolder deep down
    dev_t dev = 0;
    ino_t ino = 0;
    std::string names;  // per entry: its type byte, its name, a NUL
    std::size_t next = 0;
    std::size_t current = std::string::npos;
  };
  int list(Level& level);

  std::vector<Level> levels_;
  std::vector<char> buffer_;  // one listing read at a time
};

}  // namespace ks_core::folder_stack
