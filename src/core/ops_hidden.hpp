// Which hidden partials and backups (".<name>.kspart", ".<name>.ksbak") this
// program made, so that one left behind by a killed run is cleared or put
// back, while a user's own file that merely has such a name is never touched;
// and which target names a live commit is working on, so that no commit
// takes another's partial or backup for a leftover.
//
// What the runs of this user made in a folder is written in the user's own
// state folder, never in the folder itself: the working list's entry of the
// folder (its journal) names the folder, then one entry per hidden item, its
// inode number and its name. Only this user writes there, so nothing found
// in a folder (an archive unpacked, a folder synced or checked out, a file
// planted by someone else) can make a run or the next start act on an item;
// and a folder's file system that dies or loses its last writes keeps
// nothing the next start needs. An entry is written, not flushed, right
// before its item is made: a killed process loses nothing it wrote. An entry
// names one inode and a hidden name of the program's own forms, so a file of
// the same name made later by someone else does not match, and no entry can
// name ".", ".." or a visible name.
//
// The folder holds a record too, ".tarvelo.ksmade": a first line that only
// this program writes, whose locks say which target names live commits own.
// A commit owns a target name while it works on it by an open-file-
// description lock on one byte of the record (its place computed from the
// name), so ownership dies with its owner: a killed process holds nothing,
// while two commits of one name, in two processes or in one, exclude each
// other whatever path spelling each used for the folder (the lock is on the
// record's inode). The record is removed only under a lock of the whole
// file, so a commit that opened it just before sees it gone and opens the new
// one; a run that has found it in place keeps a shared lock on a byte of its
// own until it ends, so no other run removes it meanwhile. Nothing else in
// the record is read. Where the file system keeps no such locks, nothing
// another run made is taken for a leftover; so too where the record belongs
// to another user, which is never locked or written: the run goes on
// without one.
//
// One `Record` belongs to one run on one thread. Internal to the ops module.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ks_core::ops::hidden {

inline constexpr std::string_view RECORD_NAME = ".tarvelo.ksmade";

// What a marked item was when its mark was written, beyond its inode
// number, which the next item made may be given again: its owner, its birth
// time where the file system keeps one, else its size and modification time.
struct Stamp {
  bool known = false;  // false: nothing is known, and nothing matches
  unsigned long long uid = 0, born = 0, size = 0, mtime = 0;
  // A move's source marked ready: the path it was moved from (absolute).
  std::string source;
};

// The stamp of the item at `path`, unknown where that is not inode `ino`.
[[nodiscard]] Stamp stamp_of(const std::string& path, ino_t ino);
// Whether a file system keeps an item's inode number from one look-up to
// the next (not so on some FUSE volumes: `inodes_unstable`).
enum class Inodes { Stable, Unstable };
// True when the item at `path` is inode `ino` and matches `stamp`; where
// numbers are unstable, when it matches `stamp`, whatever its number.
[[nodiscard]] bool matches(const std::string& path, ino_t ino, const Stamp& stamp,
                           Inodes inodes = Inodes::Stable);

// One entry of a record: an item's inode number and its name; a marked
// entry also names the target its item is for, and says what it is, so that
// what a kill left can be completed or undone without a later commit of that
// name.
struct Entry {
  ino_t ino;
  std::string name;
  // 0 for a plain entry: a hidden item this program made (a partial, or an
  // old item set aside). Else one of the marks below.
  char mark = 0;
  std::string target;
  Stamp stamp;  // marked entries
};

// A complete new item, flushed, about to take its target's place.
inline constexpr char READY = 'r';
// A move's source, about to take its target's place: the only copy of what
// was moved, so never removed as a spare new item (an earlier build marked
// it READY with its source's path).
inline constexpr char MOVED = 'm';
// The old item of a target, moved to this hidden name by a replace.
inline constexpr char OLD = 'o';
// An empty item made to hold a name where the file system cannot rename
// without replacing (ino 0: about to be made).
inline constexpr char PLACEHOLDER = 'p';

// The folder (in the program's state folder) where each folder holding a
// record of this user's gets an entry while the record may name something,
// so that what a kill left is found at the next start; empty (the default):
// none is kept.
void set_working_list(std::string folder);
[[nodiscard]] std::string working_list();

// True for a hidden name of the program's own forms: "." + a name + ".kspart"
// or ".ksbak", maybe followed by "~" and a number or "r". Only such a name is
// ever taken for an item a run made.
[[nodiscard]] bool own_form(std::string_view name);
// True for a name an item of a folder can have: not empty, ".", ".." or
// holding a slash.
[[nodiscard]] bool plain_name(std::string_view name);
// True where the file system of `folder` may give an item a new inode number
// at each look-up (FUSE): there a partial is known by its name.
[[nodiscard]] bool inodes_unstable(const std::string& folder);

// What tells a folder from another that stands at the same path later (a
// folder made anew, another volume mounted there): its inode number and
// birth time; and, where a file system may number items anew at each
// look-up, the device and mount it was seen on and the boot it was seen in.
struct FolderId {
  unsigned long long ino = 0, born = 0, dev = 0, mount = 0;
  std::string boot;
};
[[nodiscard]] std::optional<FolderId> folder_id(const std::string& folder);
// True when `now` is the folder `then` was; `unstable`: its file system may
// number items anew (`inodes_unstable`).
[[nodiscard]] bool same_folder(const FolderId& then, const FolderId& now, bool unstable);
// True when the plain entry `e` of `entries` names a partial that may be
// known by its name alone where items are numbered anew: one that no entry
// marks as a new item, a moved source or an old item, which can lie at a
// partial's name too.
[[nodiscard]] bool by_name(std::span<const Entry> entries, const Entry& e);

// A folder's journal, as the next start reads it: the folder (an absolute
// path without links) and what the runs made there. Entries that name
// anything but a hidden name of the program's own forms (or, for a
// placeholder, the name it holds) are dropped as they are read.
struct Journal {
  std::string folder;
  FolderId id;
  std::vector<Entry> entries;
  // False where the entries could not be read (too many to be one of ours,
  // or a failed read): it may name anything, so it stays, and what it names
  // is left as it is.
  bool whole = true;
};
// The journal open at `fd`: nothing where it is not a plain file of this
// user's or is not a journal.
[[nodiscard]] std::optional<Journal> journal_of(int fd);
// Takes a lock of the whole file (a record, a journal) without waiting:
// false while any run works with it.
[[nodiscard]] bool lock_whole(int fd);
// True when `fd` is the file at `path` still (not removed or replaced).
[[nodiscard]] bool still_at(int fd, const std::string& path);
// Removes the record in `folder` where it holds nothing but what this
// program writes there (a first line, or a beginning of it, left by a kill):
// a record brought in from elsewhere stays. The caller holds its lock.
void remove_plain_record(int dir_fd, const std::string& record);
// The text of a marked entry, as a journal holds it.
[[nodiscard]] std::string marked_entry(char mark, ino_t ino, std::string_view name,
                                       std::string_view target, const Stamp& stamp);
// The working list's entry (the journal) of `folder` (an absolute path
// without links).
[[nodiscard]] std::string list_entry_of(const std::string& folder);
// The text of a working list's entry open at `fd`, as the next start reads
// it: nothing where it is not a plain file of this user's, is too large to
// be one of ours, or cannot be read whole.
[[nodiscard]] std::optional<std::string> entry_text(int fd);

// `path` with its folder given as an absolute path without links ("" where
// that folder cannot be reached).
[[nodiscard]] std::string real_item_path(const std::string& path);

// True when this user owns the item `st` describes. A record, partial or
// backup another user owns is never taken for one of ours: in a folder
// that everyone may write to, anyone can make an item of any name.
[[nodiscard]] bool ours(const struct stat& st);
// True when `st` describes a record of ours: a plain file this user owns.
// Only such a record is read, locked or removed.
[[nodiscard]] bool our_record(const struct stat& st);
// A statx time as nanoseconds since the epoch, as stamps and identities
// keep it.
[[nodiscard]] unsigned long long nanoseconds(const struct statx_timestamp& t);

// True when a run of this user may have left a hidden item in `folder`: its
// journal is there.
[[nodiscard]] bool record_in(const std::string& folder);

// True when the journal of `folder` lists an item called `name`, whatever
// its inode (a remount may have renumbered it). Reads only.
[[nodiscard]] bool listed_in(const std::string& folder, std::string_view name);

// Called, where set, between the removal of a record and that of its
// journal, the step where a kill may come: tests end a process there.
inline void (*after_record_removed)() = nullptr;

class Record {
 public:
  // `folder`: the folder the hidden items lie in. Nothing is opened until
  // the first `claim` or `note`.
  explicit Record(std::string folder);
  // `close()`.
  ~Record();
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  enum class Claim { Ours, Busy };
  // Takes the target name `target` of the folder for this run, until
  // `release`: `Busy` when a live commit (of this process or another) holds
  // it. Where no lock can be had (a record that is not ours, a file system
  // without locks), the claim is `Ours` but unguarded: `leftover` then
  // answers false for everything.
  [[nodiscard]] Claim claim(const std::string& target);
  void release(const std::string& target);
  // Releases `target` as `release` does, but its lock goes with those of
  // the names let go after it, in one step once there are enough of them
  // or a moment has passed (checked here and at the next claim), or at
  // `close`: a run of many quick commits unlocks their names together. Till
  // then another run still finds the name claimed.
  void let_go(const std::string& target);
  // Unlocks the names let go now, whatever their number, each on its own
  // where a name is claimed: before a commit that may take long (a folder,
  // a large file, a replace), so no name already placed stays claimed
  // through it.
  void let_go_now() { unlock_let_go(true); }

  // This run made (or is about to rename onto) the hidden item `name` of the
  // folder, whose inode is `ino`: writes the entry.
  void note(const std::string& name, ino_t ino);
  // Writes a marked entry: the item at `name`, whose inode is `ino`, is
  // `mark` for the target `target`; `stamp` is what that item is now.
  void mark(char mark, const std::string& name, ino_t ino, const std::string& target,
            const Stamp& stamp = {});
  // This run is done with `name`, which is gone from it (removed, or renamed
  // into place).
  void settle(const std::string& name);
  // This run is done with `name` but leaves the item there for a later run
  // to find (an old target that could not yet be deleted safely).
  void keep(const std::string& name);
  // True when the item at `name`, as lstat shows it in `st`, was made by
  // this program (by an earlier run, or an earlier item of this one) and is
  // not being worked on; the caller holds the claim of its target.
  [[nodiscard]] bool leftover(const std::string& name, const struct stat& st);
  // True when the journal lists an item called `name`, whatever its inode (a
  // remount may have numbered it anew), and this run is not working on it.
  [[nodiscard]] bool listed(const std::string& name);
  // Releases every claim, and removes the record and then the journal once
  // no item the journal names is left. Errors are ignored. `dir`, when
  // given, is the folder as opened before it was moved away: the items and
  // the record are looked at there.
  void close(int dir = AT_FDCWD);

 private:
  bool open_for_notes();
  // Opens the folder's journal, making it where there is none; false where
  // no working list is kept or it cannot be had.
  bool open_journal();
  void close_journal();
  void write_entry(const std::string& entry);
  // True when `e` names the item `st` describes at its name.
  bool is_item(const Entry& e, const struct stat& st) const;
  // Unlocks the names let go, when there are enough of them or they have
  // waited long enough (`now`: whatever their number).
  void unlock_let_go(bool now);
  bool reopen_if_replaced(int dir = AT_FDCWD);
  // `name` as the *at calls take it beside `dir`.
  std::string path_at(int dir, std::string_view name) const;
  std::vector<Entry> entries() const;
  std::string path_of(std::string_view name) const;

  std::string folder_;
  int fd_ = -1;
  // The journal, read-locked on its first byte while open: the next start
  // leaves it alone, and no other run removes it.
  int journal_ = -1;
  std::string journal_path_;
  bool unstable_ = false;  // the folder's inode numbers may change
  bool unusable_ = false;
  bool unguarded_ = false;
  bool present_ = false;  // this run holds the presence lock on fd_
  // Items this run is working on, with the inodes it noted for each.
  std::unordered_map<std::string, std::vector<ino_t>> working_;
  std::unordered_set<std::string> gone_;  // entries ("ino name") whose items this run saw go
  // Target names claimed: few at a time (one per item under way), in slots
  // whose room is used again, since a run claims a name for every file.
  class Held {
   public:
    bool contains(std::string_view name) const {
      return std::find(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(count_),
                       name) != slots_.begin() + static_cast<std::ptrdiff_t>(count_);
    }
    void add(std::string_view name) {
      if (count_ == slots_.size()) slots_.emplace_back();
      slots_[count_++].assign(name);
    }
    // False when `name` was not held.
    bool remove(std::string_view name) {
      for (std::size_t i = 0; i < count_; ++i) {
        if (slots_[i] != name) continue;
        std::swap(slots_[i], slots_[--count_]);
        return true;
      }
      return false;
    }
    void clear() { count_ = 0; }
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    std::span<const std::string> names() const { return {slots_.data(), count_}; }

   private:
    std::vector<std::string> slots_;
    std::size_t count_ = 0;
  };
  Held held_;
  // The lock bytes of names let go whose locks are still taken, and since
  // when.
  std::vector<off_t> let_go_;
  std::chrono::steady_clock::time_point let_go_since_{};
};

}  // namespace ks_core::ops::hidden
