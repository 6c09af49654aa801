// Which hidden partials and backups (".<name>.kspart", ".<name>.ksbak") this
// program made, so that one left behind by a killed run is cleared or put
// back, while a user's own file that merely has such a name is never touched.
//
// The record is a file of its own in the folder it describes,
// ".tarvelo.ksmade": a first line that only this program writes, then one
// entry per hidden item, its inode number and its name. Kept beside the
// items, it works on every file system that can hold a regular file;
// extended attributes would not, on FAT, exFAT, CIFS and most NFS and FUSE
// mounts, which are the very file systems where a backup is needed (they
// cannot exchange two names). An entry is written, not flushed, right when
// its item is made: a killed process loses nothing it wrote, and a power
// cut at worst loses entries, which leaves their items unrecognised and so
// untouched. An entry names one inode, so a file of the same name made later
// by someone else does not match; where a file system numbers an item
// differently after a remount, a leftover is likewise not recognised and is
// left alone.
//
// Items a run is working on are also claimed in this process, so that a
// second commit to the same name at the same time (a drop while a transfer
// runs) never takes another's partial for a leftover.
//
// One `Record` belongs to one run on one thread. Internal to the ops module.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ks_core::ops::hidden {

inline constexpr std::string_view RECORD_NAME = ".tarvelo.ksmade";

class Record {
 public:
  // `folder`: the folder the hidden items lie in. Nothing is opened until
  // the first `note`.
  explicit Record(std::string folder);
  // `close()`.
  ~Record();
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  // This run made (or is about to rename onto) the hidden item `name` of the
  // folder, whose inode is `ino`: writes the entry and claims the item.
  void note(const std::string& name, ino_t ino);
  // This run is done with `name`, which is gone from it (removed, or renamed
  // into place): the claim ends.
  void settle(const std::string& name);
  // This run is done with `name` but leaves the item there for a later run
  // to find (an old target that could not yet be deleted safely).
  void keep(const std::string& name);
  // True when the item at `name`, as lstat shows it in `st`, was made by
  // this program (by this run, or by an earlier one whose entry is on disk)
  // and no run of this process is working on it.
  bool leftover(const std::string& name, const struct stat& st);
  // Ends every claim, and removes the record file once no item it names is
  // left (nor claimed by another run). Errors are ignored.
  void close();

 private:
  bool open_for_notes();
  std::string path_of(std::string_view name) const;

  std::string folder_;
  int fd_ = -1;
  bool unusable_ = false;
  // Names this run claims now, with the inodes it noted for each.
  std::unordered_map<std::string, std::vector<ino_t>> claimed_;
  std::unordered_set<std::string> gone_;  // entries ("ino name") whose items this run saw go
};

}  // namespace ks_core::ops::hidden
