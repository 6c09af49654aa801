// The copy layer under `place` and `commit_item`: copies one item (a file, a
// folder tree, a link, a special file) to a new path that it creates itself
// (the checks it shares with the operations are in ops_identity.hpp, the
// removal of trees in ops_remove.hpp). File data goes through the `FileIo` seam, cloned
// where the file system can, else copied in the kernel, else read and written;
// the holes of a sparse file stay holes (told by the file system, or, where
// it tells none, by blocks of zeros). Trees are walked in a loop over a
// `FolderStack`, so their depth costs neither stack nor memory beyond the
// names along the way. Internal to the ops module.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_stack.hpp"
#include "core/model.hpp"
#include "core/ops_attrs.hpp"
#include "core/ops_identity.hpp"
#include "core/ops_io.hpp"
#include "core/ops_modes.hpp"

namespace ks_core::ops::copy {

using model::CoreError;
using model::Result;
using model::Status;

// The lossy UTF-8 form of a path for messages.
std::string display(std::string_view path);
CoreError cancelled();

// A failure of one step of copying or moving `item` into `folder` (`verb`:
// "copy" or "move"). What file systems other than the usual ones refuse to
// do (EPERM, EINVAL, EOPNOTSUPP, ENOSYS: a rename, a longer length, a link)
// is said with the item: Io "Could not <verb> <item> into <folder>: <os
// error>". Any other error is `io_err`'s.
CoreError refused(int e, std::string_view verb, std::string_view item, std::string_view folder);

// Creates every missing folder above `path` (0777 less the umask). Each
// folder it made is appended to `made`, when given, the topmost first.
Status make_parents(FileIo& io, const std::string& path, std::vector<std::string>* made = nullptr);

// Makes the name of the item at `path` durable: fsync of the folder holding
// it and of the folder holding each folder in `made` (what `make_parents`
// created on the way). The item's own data is the `Flusher`'s work.
Status sync_names(FileIo& io, const std::string& path, const std::vector<std::string>& made);

// Gives the unnamed file open at `fd` (see `Copier::copy_unnamed`) the name
// `name` in the folder open at `dir`, never replacing what is there: 0, or
// the errno (EEXIST when the name is taken). It links the bare descriptor
// where the kernel lets the file's opener do so, else through /proc, which
// needs no privilege.
int link_unnamed(FileIo& io, int fd, int dir, const char* name);

class Flusher;

// What `Copier::copy_unnamed` answers, beside a descriptor, when it made nothing.
inline constexpr int NO_UNNAMED = -1;
inline constexpr int NOT_A_FILE = -2;

class Copier {
 public:
  // `cancel` may be null: the copy is then never cancelled. With a `flusher`
  // every file and folder the copy makes is handed to it once written, so
  // the caller's `Flusher::wait` tells when the whole copy is on disk.
  Copier(FileIo& io, Preserve preserve, const std::atomic<bool>* cancel,
         Flusher* flusher = nullptr);
  ~Copier();

  // Copies `src` to the new path `dst`. A link at `src` itself is followed;
  // links inside a copied folder are copied as links. Nothing may be at `dst`:
  // an existing item there fails with "<dst> already exists".
  //
  // Until an item is complete nobody else can reach it: files are made 0600,
  // folders 0700. A file takes its bits once its data is written; a folder
  // takes its bits and time once its entries are, so a folder its bits
  // forbid to write to is copied whole, as `cp -a` does. With `preserve` the
  // copy keeps the source's bits, times, ACLs and extended attributes (see
  // `Attributes`); without it, files keep their bits and folders get those
  // a new folder gets there (the umask, or the default ACL above them). A
  // copy that arrives without the source's ACL never gives the owning group
  // more than that ACL did (`bits_without_acl`). `type`
  // (DT_REG or DT_DIR) is what the caller's own look found at `src`: it
  // spares the copy a stat of its own.
  //
  // A file that changed while it was read (another size, modification or
  // change time on its descriptor once its data is copied) is copied all
  // the same, with what was read, and noted in `changed()`: a file that is
  // being written, as a log, can still be copied, and the caller says so.
  // A file that reports no size (as those of /proc) is read to its end.
  Status copy(const std::string& src, const std::string& dst, unsigned char type = DT_UNKNOWN);
  // Copies the file `src` as `copy` does, but into a new unnamed file
  // (O_TMPFILE) of the folder open at `dir`: nobody can reach it, and a kill
  // leaves nothing of it. `dst` is the target's path, for messages. The
  // answer is its descriptor, for `link_unnamed` to give it its name; with
  // nothing made, `NO_UNNAMED` where the file system makes no unnamed file
  // (FAT, exFAT, network and most FUSE file systems), `NOT_A_FILE` where
  // `src` is no plain file after all: the caller copies to a name instead.
  // `unlooked`: nobody looked at `src` first, so a link there is not
  // followed, and a source that cannot be opened answers `NOT_A_FILE` too.
  Result<int> copy_unnamed(const std::string& src, const std::string& dst, int dir,
                           bool unlooked = false);
  // The files of the last `copy` that changed while they were read.
  const Noticed& changed_files() const { return changed_; }
  // Each source file the copies open is added to `reads` (a move's).
  void note_reads(ReadFiles* reads) { reads_ = reads; }

 private:
  // Where one entry is read from and written to: a folder's descriptor and a
  // name in it (AT_FDCWD and the whole path for the item itself).
  struct Place {
    int dir;
    const char* name;
  };
  // What a copied folder gets once its entries are written.
  struct FolderMeta {
    mode_t mode;
    timespec mtime;
  };
  Status copy_entry(Place from, Place to, bool follow, unsigned char type);
  Status enter_folder(int src_fd, const struct stat& st, Place to);
  Status leave_folder();
  Status copy_file(int src_fd, const struct stat& st, Place to);
  // The data, then the bits and times, of the file open at `out_fd`.
  Status fill_file(int src_fd, const struct stat& st, int out_fd);
  Status copy_link(Place from, const struct stat& st, Place to);
  Status copy_special(const struct stat& st, Place to);
  Status copy_data(int in_fd, int out_fd, const struct stat& st);
  Status copy_sparse(int in_fd, int out_fd, const struct stat& st);
  // The file read from its start, its blocks of zeros left unwritten.
  Status copy_zeros_as_holes(int in_fd, int out_fd, const struct stat& st);
  // Makes the file `size` long where its data ends at `end`: a hole, or
  // zeros where the file system makes no file longer by truncating.
  Status lengthen(int out_fd, off_t end, off_t size);
  Status write_all(int out_fd, const char* data, std::size_t count);
  Status copy_range(int in_fd, int out_fd, std::uint64_t length);
  Status read_write(int in_fd, int out_fd, std::uint64_t length);
  bool is_cancelled() const;
  // `copy::refused` for the entry being copied.
  CoreError refused(int e) const;
  // The whole path of the entry being copied, below `root`, for messages.
  std::string entry_path(const std::string& root) const;
  // Io "<entry> changed while it was copied".
  CoreError changed() const;

  FileIo& io_;
  bool preserve_;
  Attributes attributes_;
  const std::atomic<bool>* cancel_;
  Flusher* flusher_;
  bool try_clone_ = true;
  bool try_range_ = true;
  std::unique_ptr<char[]> buffer_;
  // The folders being copied, outermost first: read from, written to, and
  // what each written one gets when it is done.
  folder_stack::FolderStack from_;
  folder_stack::FolderStack to_;
  std::vector<FolderMeta> meta_;
  const std::string* src_root_ = nullptr;
  const std::string* dst_root_ = nullptr;
  Noticed changed_;
  ReadFiles* reads_ = nullptr;
  struct stat target_ {};  // the folder made at the target, once made
};

}  // namespace ks_core::ops::copy
