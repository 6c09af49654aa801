// A file system of its own for one test: an image file made with mkfs in a
// temporary folder, attached to a loop device and mounted on a folder beside
// it; unmounted, its FUSE server (if any) ended by its pid and the loop device
// let go when the object goes. exFAT goes through exfat-fuse (answering to
// every spelling of a name, with a new inode number per spelling);
// case-folding ext4 through the kernel, its folding folders made with
// `casefold_dir`; plain ext4 (of `megabytes`, small enough to fill); FAT
// through fusefat (`-o rw+`), on the image itself with
// no loop device, which renames no folder over another, links nothing and
// makes no file longer by truncating. `Bindfs` mounts no image: it shows a
// folder of the temporary one (`backing()`) again through bindfs, a FUSE
// file system that finds no holes (every file is data from its start to
// its end to SEEK_DATA and SEEK_HOLE).
//
// The mounts are made in a mount namespace of the test process's own when
// the process has one thread at that moment, so that no other program sees
// them and they go with the process should it die; otherwise in the
// process's namespace. A FUSE server is told to end with the thread that
// started it.
//
// Where the kernel refuses a loop device, a FUSE mount or the file system,
// nothing is mounted and `skip_reason()` says why: the test skips with it.
// Any other failure (a tool missing, mkfs failing) is a `failure()`: the test
// fails with it, as scripts/setup installs the tools.
//
// One object belongs to one test on one thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace ks_test {

class LoopMount {
 public:
  enum class Kind { ExFat, CaseFoldingExt4, Ext4, FuseFat, Bindfs };

  explicit LoopMount(Kind kind, std::size_t megabytes = 64);
  ~LoopMount();
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& skip_reason() const { return skip_; }
  const std::string& failure() const { return failure_; }

  // The mounted folder, and a path below it.
  const std::string& path() const { return mount_point_; }
  std::string at(std::string_view name) const;

  // Bindfs only: the folder shown at `path()`.
  const std::string& backing() const { return backing_; }

  // Case-folding ext4 only: a new empty folder whose names fold case, with
  // any missing parents (which do not fold). Answers its path, "" on failure.
  std::string casefold_dir(std::string_view name) const;

 private:
  bool attach_loop(const std::string& image);
  // Starts a FUSE server in the foreground (so its pid is this child's)
  // and waits for its mount.
  bool start_fuse(const std::vector<std::string>& argv);
  bool mount_ext4();
  bool wait_for_fuse(const std::string& program);
  void unmount();

  TempDir dir_;
  Kind kind_;
  std::string mount_point_;
  std::string backing_;
  std::string device_;
  int loop_fd_ = -1;
  pid_t server_ = -1;
  bool mounted_ = false;
  std::string skip_;
  std::string failure_;
};

// A tmpfs with `options` (as mount takes them: "size=4m") on `folder`, or `from` shown
// again at `folder` by a bind mount, in the same mount namespace as
// `LoopMount` uses; unmounted when the object goes. Where the kernel refuses,
// `skip_reason()` says why; any other failure is a `failure()`.
class PlainMount {
 public:
  static PlainMount tmpfs(const std::string& folder, const char* options);
  static PlainMount bind(const std::string& from, const std::string& folder);
  ~PlainMount();
  PlainMount(PlainMount&& other) noexcept;
  PlainMount(const PlainMount&) = delete;
  PlainMount& operator=(const PlainMount&) = delete;

  bool mounted() const { return !folder_.empty(); }
  const std::string& skip_reason() const { return skip_; }
  const std::string& failure() const { return failure_; }
  // The mount went with a folder above it that was renamed: it is now at
  // `folder`, where it is to be unmounted.
  void moved_to(std::string folder) { folder_ = std::move(folder); }

 private:
  PlainMount() = default;
  // What mount(2) answered `rc` for `what` on `folder` makes of the object.
  static PlainMount made(const char* what, const std::string& folder, int rc);
  std::string folder_;
  std::string skip_;
  std::string failure_;
};

// Skips the running test when the kernel refused the mount, fails it on any
// other set-up failure. For the body of a TEST.
#define KS_NEED_MOUNT(fs)                                                   \
  do {                                                                      \
    if (!(fs).failure().empty()) FAIL() << (fs).failure();                  \
    if (!(fs).mounted()) GTEST_SKIP() << "skipped: " << (fs).skip_reason(); \
  } while (0)

}  // namespace ks_test
