// File operations of the back end: which names an operation acts on, the
// label of a confirmation dialog, the check of a new name, making a folder,
// deleting, renaming, the synchronous copy and move (`place`), carrying
// permission bits and times over (`keep_meta`), the safe commit of one item of
// a background copy or move (`commit_item`), and the viewer's payloads.
//
// Paths and names are raw bytes; messages show them in their lossy UTF-8
// display form. None of these functions takes a lock or keeps state between
// calls: the synchronous ones run on the command thread, `commit_item` and
// `copy_tree` on the transfer thread, which reads the cancel flag the command
// thread may raise at any time.
//
// Safety rules every writing path keeps:
// - existence is decided with lstat: a dangling link at a target counts as
//   something there and is never written through;
// - new files, links, special files and folders are created exclusively
//   (O_EXCL|O_NOFOLLOW, mkdirat, symlinkat, mknodat), so a target that
//   appeared meanwhile is reported, not overwritten;
// - a move or overwrite whose target is the source itself (the same path, or
//   the same device and inode) is refused before anything is touched;
// - removal never follows links, also inside removed folders;
// - FIFOs, sockets and device files are recreated, never opened for reading.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model.hpp"
#include "core/ops_io.hpp"
#include "core/ops_modes.hpp"
#include "core/platform.hpp"

namespace ks_core::mount_points {
class MountPoints;
}

namespace ks_core::ops {

using model::CoreError;
using model::Result;
using model::Status;

// ---- Names and checks -----------------------------------------------------

// The row a command names by its text `name` (never ".." nor ""): the row at
// position `pointed` when it is given and shows that name, else the one row
// whose text name equals `name` byte for byte. Names that are not UTF-8 show
// their bad bytes as U+FFFD, so several rows may show the same text; without
// a pointed row that text names none of them: Io "Several items look like
// “<name>”; choose one by its row". NotFound when no row shows the name.
Result<std::size_t> named_row(const std::vector<model::Entry>& entries, std::string_view name,
                              std::optional<std::size_t> pointed = std::nullopt);
// Row positions of the entries an operation acts on: every selected row except
// "..", in listing order; with none selected, the `named_row` of `name`.
Result<std::vector<std::size_t>> chosen_rows(const std::vector<model::Entry>& entries,
                                             std::string_view name,
                                             std::optional<std::size_t> pointed = std::nullopt);
// The disk names (raw bytes) of the rows `chosen_rows` picks.
Result<std::vector<std::string>> chosen_names(const std::vector<model::Entry>& entries,
                                              std::string_view name,
                                              std::optional<std::size_t> pointed = std::nullopt);

// The bytes a new name typed as text stands for, given the bytes of the name
// it replaces. Text shows each run of bytes that are not UTF-8 as one U+FFFD,
// so a name edited from its shown form cannot hold those bytes. When the old
// name is not UTF-8 and the typed text holds exactly as many U+FFFD as the
// old name shows, each of them in order stands for what the old name had
// there (its bad bytes, or a U+FFFD it really held), so changing only the
// readable part keeps the rest of the name on disk as it was. A text without
// U+FFFD, and any text for a UTF-8 old name, is taken as it stands. Another
// number of U+FFFD cannot be matched to the old bytes: Io "Keep each “�”
// of the old name, or replace them all".
Result<std::string> typed_disk_name(std::string_view old_disk_name, std::string_view typed);

// The label of a confirmation dialog for (name, is-folder) items: one item
// gives "“name”", several "3 files and 1 folder". NotFound for none.
Result<std::string> describe_targets(const std::vector<std::pair<std::string, bool>>& items);

// Refuses "", ".", "..", and names holding '/' or NUL with Io "Choose a
// different name".
Status check_name(std::string_view name);

// True when `path` names a folder, links followed; false for an empty path
// and for one holding NUL (the system would read it cut short).
bool is_folder(std::string_view path);
// True when something, also a dangling link, is at the path (lstat).
bool exists(const std::string& path);

// Io "Cannot put a folder inside itself" when `src` is a folder and the new
// path `dst` would be it or lie inside it. Compared on resolved paths (the
// nearest existing folder above `dst`) spelled as their folders list them,
// and by the inodes of the folders above `dst`, so a link, "..", a bind
// mount or a name typed in another case on a file system that ignores case
// cannot hide the loop; the typed forms decide only when the source cannot
// be resolved. `spelling` (ops_spelling.hpp): listings already read, for a
// check of many sources.
class Spelling;
Status check_not_inside(const std::string& src, const std::string& dst,
                        Spelling* spelling = nullptr);

// Io "Cannot move <src>: it is a mount point": a mount point cannot be
// renamed, and copying and deleting it would empty the mounted volume (`mv`
// refuses it too). A folder that holds one is refused by
// `check_holds_no_mount`.
Status check_movable(const std::string& src);

// What an operation would do to the item at a path: each of these renames
// it away or deletes it, which would carry a volume mounted inside along
// (into the Trash, a hidden name, another folder) or empty that volume.
enum class MountAct { Move, Replace, Trash, Delete };
// Io "Cannot move <path>: <mount> is mounted inside it" (for the other acts
// "Cannot replace <path>", "Cannot move <path> to the Trash", "Cannot delete
// <path>"), or "…: it is a mount point" when the item is one itself, as
// `mounts` has it (mount_points.hpp). A link is never refused: it goes alone.
Status check_holds_no_mount(const std::string& path, MountAct act,
                            const mount_points::MountPoints& mounts);

// The refusals of a taken name: Io "That name already exists" for a new
// folder, Io "<path> already exists" (lossy UTF-8) for a rename, copy or move.
CoreError name_exists();
CoreError already_exists(std::string_view path);
// Io "Cannot put a folder inside itself".
CoreError inside_itself();

// The sibling "." + last component + suffix of `target` (the bare name when
// it has no parent). A hidden name too long for the file system (more than
// `name_max` bytes, or more than the 255 UTF-16 units FAT, exFAT, NTFS and
// SMB count) is shortened to whole characters of the name and a digest of
// it: a form that fits and still names only this target. Without
// `name_max`, the target's file system is asked for its limit.
std::string partial_path_ext(std::string_view target, std::string_view suffix,
                             std::size_t name_max);
std::string partial_path_ext(std::string_view target, std::string_view suffix);
// The longest name, in bytes, the file system of `folder` takes (asked of
// the nearest existing folder at or above it; NAME_MAX when it cannot say).
std::size_t name_max_of(std::string_view folder);

// ---- Synchronous operations -------------------------------------------------

// One folder, 0777 less the umask, parents not created. Io "That name already
// exists" when anything (also a dangling link) is at the path.
Status create_dir(const std::string& path);

// A folder with everything inside it, else the file or link itself. Links are
// removed, never followed. Stops at the first failure. A folder with a volume
// mounted inside, or a mount point, is refused before anything is deleted
// (`check_holds_no_mount`), as `mounts` has it: an operation on many items
// reads the table once; null reads it now.
Status delete_path(const std::string& path, const mount_points::MountPoints* mounts = nullptr);

// Renames without replacing: Io "<new> already exists" when anything is at
// the new path.
Status rename_path(const std::string& from, const std::string& to);

// The synchronous copy or move, committed as the background one is (see
// `Committer`): the target must not exist; a move within one file system is
// a rename, else a copy (keeping bits, times, ACLs and attributes) followed by
// deleting the source. A folder is copied entry by entry; links inside it are
// copied as links, a link in the source position is followed. A failure, or
// a kill at any point, leaves nothing new under the target's name.
Status place(const std::string& src, const std::string& dst, Move move, Preserve preserve,
             FileIo& io = system_io());
Status copy_path(const std::string& src, const std::string& dst);
Status copy_preserving(const std::string& src, const std::string& dst);
Status move_path(const std::string& src, const std::string& dst);

// Carries the permission bits and the modification time of `src` (links
// followed) over to `dst` (not followed). Never fails: errors are ignored.
void keep_meta(const std::string& src, const std::string& dst);

// ---- Commits --------------------------------------------------------------------

struct CommitOptions {
  Move move = Move::No;
  // Yes: a copy keeps the source's bits, times, ACLs and extended attributes;
  // a move always does.
  Preserve preserve = Preserve::No;
  // Read between entries and between chunks of a file; null: never cancelled.
  const std::atomic<bool>* cancel = nullptr;
  FileIo* io = nullptr;  // null: the system's
  // Where a folder replaced by an overwrite goes; null, or a file system
  // without a Trash: it is deleted.
  platform::Trash* trash = nullptr;
};

// The items of one copy or move, committed one after another on one thread
// (the transfer thread, or the command thread for drops, pastes, imports and
// the synchronous copy). Within one file system a move is a rename, so hard
// links, inodes and owners stay; otherwise the data is copied into the
// hidden partial ".<name>.kspart" beside the target, then renamed into place.
// An old target (overwrite on) is replaced in one step where that can be
// done: a file over a file by a rename over it, anything else by an exchange
// of the two names; where the file system cannot exchange, the old item is
// first renamed to ".<name>.ksbak". A replaced folder goes to the Trash
// where its file system has one. Before an old target or the source of a
// move is deleted, every file and folder the copy wrote, and the changed
// names above them, are flushed to disk (only those: never the rest of the
// file system); the names a move renamed in are flushed by `finish`.
//
// A failure before the swap leaves the target as it was and no partial
// behind; after a kill at any point the target holds its old item, the
// complete new one, or nothing new, and a backup whose target is missing is
// put back by the next commit to that name. A leftover partial or backup is
// reused only when this program made it (see ops_hidden.hpp); someone
// else's file of that name is left alone and the item fails with Io "<hidden
// path> is in the way of <target>". Without overwrite, an item that appears
// at the target during the copy fails the commit rather than being
// replaced. A cancel fails with Io "Cancelled", marked `cancelled`.
//
// A commit owns its target's name while it works on it (ops_hidden.hpp): a
// second commit of that name into the same folder, in this process or in
// another, however the folder is spelt, fails with Io "<target> is being
// written by another copy or move" and touches nothing of the first one's.
// A commit renames into place only the partial it made itself, and a move
// deletes its source only while the target holds that very copy.
//
// No item replaces what an earlier item of the same run put in place: one
// whose target name its folder takes for such a target (the same name, or
// one in another case where the folder ignores case) fails with Io "<src>
// was left where it was: its name is one with <placed>, which this copy or
// move has just written", marked `LeftOut`, and touches nothing.
//
// A mount point is never moved (see `check_movable`), and a folder with a
// volume mounted inside is neither moved nor replaced: the item fails before
// anything is touched (`check_holds_no_mount`, against the mount table as it
// was when the run first needed it). Deleting the source of a move or a
// replaced old item never crosses into another file system either, for a
// volume mounted after that reading: it is left whole, with the folders that
// hold it, and the item fails with Io "<path> lies on another file system:
// it was left where it was" (the target already holds the new item), or, for
// the old item the new one replaced, with Io "<target> is in place, but the
// old one could not be deleted (<path> lies on another file system); what is
// left of it is at <hidden>".
//
// What belongs to a target folder rather than to an item (its resolved path,
// making its parents) is found out once per run.
class Committer {
 public:
  explicit Committer(CommitOptions options);
  // `finish()`, its failure dropped.
  ~Committer();
  Committer(const Committer&) = delete;
  Committer& operator=(const Committer&) = delete;

  // `listed`: what the source's folder listing showed it to be (`Listed::File`:
  // a plain file with data, neither a folder, a link, nor an empty or special
  // file). A file copied to a free name then goes
  // without a look at either path first: the copy opens the source without
  // following a link and checks what it opened, and the link of the copy
  // refuses a taken name, which is then told as a look would have told it.
  // A source that is no plain file by then takes the way every item does.
  enum class Listed : bool { Unknown, File };
  Status commit(const std::string& src, const std::string& dst, Overwrite overwrite,
                Listed listed = Listed::Unknown);
  // The targets, in order, whose old folder an overwrite deleted for good
  // because no Trash took it (a file system without one).
  const std::vector<std::string>& deleted_for_good() const;
  // Flushes the folders whose names the run's renames changed, so they are
  // on disk before the run answers, and drops the run's record of hidden
  // items. Called once, after the last item. Without another failure it
  // fails with `changed_sources()`, when there are any.
  Status finish();
  // Io naming the sources that changed while they were copied (a log written
  // to, a file cut short), each item's text in turn: "<file> changed while
  // it was copied; the copy holds what was read", or for a move "<file>
  // changed while it was moved, so it was not deleted" (its other files
  // went). Such an item is committed all the same, and the run goes on.
  std::optional<CoreError> changed_sources() const;

 private:
  struct Folder;
  class Run;
  std::unique_ptr<Run> run_;
};

// One item as a run of its own: the commit of one item of a background copy
// or move.
Status commit_item(const std::string& src, const std::string& dst, Move move, Preserve preserve,
                   Overwrite overwrite, const std::atomic<bool>& cancel, FileIo& io = system_io(),
                   platform::Trash* trash = nullptr);

// True when nothing is at `dst` but this program's backup of it is, left by a
// replace killed halfway and owned by this user: the next commit to that
// name puts it back first, so the name counts as taken.
bool backup_waiting(const std::string& dst);
// True when a run of this user may have left a hidden item in `folder` (its
// journal is kept): only then can a backup be waiting there.
bool hidden_record_in(const std::string& folder);

// Raises the soft limit on open files to the hard one (at most 65536), so
// the flush of a moved or replacing copy can hold its full batch of written
// files. For programs that call no select(); a failure changes nothing.
void allow_many_open_files();

// The folder copy of `commit_item`: `dst` is created, then filled.
Status copy_tree(const std::string& src, const std::string& dst, Preserve preserve,
                 const std::atomic<bool>& cancel, FileIo& io = system_io());

// Deletes whatever is at its path when it goes out of scope (a folder with its
// contents, else the file or link; links never followed); errors are ignored.
class PartialGuard {
 public:
  explicit PartialGuard(std::string path) : path_(std::move(path)) {}
  ~PartialGuard();
  PartialGuard(const PartialGuard&) = delete;
  PartialGuard& operator=(const PartialGuard&) = delete;
  const std::string& path() const { return path_; }
  // Keeps whatever is at the path: the guard deletes nothing.
  void release() { path_.clear(); }

 private:
  std::string path_;
};

// ---- Viewer payloads and dropped paths --------------------------------------

inline constexpr std::size_t VIEW_LIMIT = 524288;

struct TextView {
  std::string text;
  std::uint64_t size = 0;
};

// At most the first 512 KiB as UTF-8 text, with the file's size. Io "That item
// is a folder", Io "This file is not text", Io "That item is not a regular
// file" (FIFOs, sockets and devices are never opened).
Result<TextView> read_text(const std::string& path);
// Whether `read_text` refused the file for its bytes, so that the viewer
// shows a hex dump of it instead. Read from the error's mark, never from its
// text.
bool shows_as_hex(const CoreError& refusal);
// The hex dump of at most the first 512 KiB.
Result<std::string> hex_dump(const std::string& path);
// The whole file in standard Base64; Io "too large" above `limit` bytes.
Result<std::string> file_base64(const std::string& path, std::uint64_t limit);
// "file://" and the path's bytes, percent-escaped except A-Z a-z 0-9 - . / _ ~.
std::string file_url(std::string_view path);
// The path behind a dropped or pasted text: the text itself, or the decoded
// bytes of a "file://" address (a "localhost" host dropped).
std::string path_from_drop(std::string_view text);

}  // namespace ks_core::ops
