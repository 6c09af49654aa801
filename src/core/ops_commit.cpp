// The safe commit of the items of a copy or move. Within one file system a
// move is a rename. Otherwise each item is copied into a hidden partial
// beside its target, flushed where something is to be deleted after it, and
// renamed into place; an old target is replaced in one step where that can
// be done (a rename over a file, an exchange of two names), else it is first
// set aside as a hidden backup, and a replaced folder goes to the Trash
// where its file system has one. Only then is the old target or the source
// of a move deleted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/mount_points.hpp"
#include "core/ops.hpp"
#include "core/ops_copy.hpp"
#include "core/ops_flush.hpp"
#include "core/ops_hidden.hpp"
#include "core/ops_left_behind.hpp"
#include "core/ops_partial.hpp"
#include "core/ops_recover.hpp"
#include "core/ops_remove.hpp"
#include "core/ops_rename.hpp"
#include "core/ops_spelling.hpp"
#include "core/paths.hpp"
#include "core/unique_fd.hpp"

namespace ks_core::ops {

namespace {

using copy::display;

// The endings of the hidden names beside a target: its partial copy, and
// its old item set aside.
constexpr std::string_view PARTIAL = ".kspart";
constexpr std::string_view BACKUP = ".ksbak";

// A name spelled as a hidden partial's or backup's, ".<name>.kspart" or
// ".<name>.ksbak": a leftover copied out under its real name.
bool hidden_copy_name(std::string_view name) {
  return name.starts_with('.') && (name.ends_with(PARTIAL) || name.ends_with(BACKUP));
}

bool is_cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

std::string name_of(const std::string& path) { return paths::file_name(path).value_or(""); }
// The same without a copy, for the steps every file takes.
std::string_view name_in(const std::string& path) {
  return paths::file_name_view(path).value_or(std::string_view());
}

// The last name of a path as a C string: the path's own end where it ends
// in the name, the usual case, else a copy.
class NameArg {
 public:
  explicit NameArg(const std::string& path) {
    const std::string_view name = name_in(path);
    if (!name.empty() && name.data() + name.size() == path.data() + path.size()) {
      text_ = name.data();
    } else {
      copy_ = std::string(name);
      text_ = copy_.c_str();
    }
  }
  const char* c_str() const { return text_; }

 private:
  std::string copy_;
  const char* text_;
};

std::string folder_of(const std::string& path) {
  auto parent = paths::parent(path);
  return parent && !parent->empty() ? *parent : ".";
}

CoreError in_the_way(const std::string& hidden, const std::string& dst) {
  return CoreError::io(display(hidden) + " is in the way of " + display(dst));
}

CoreError in_use(const std::string& dst) {
  return CoreError::io(display(dst) + " is being written by another copy or move");
}

// A hidden name other than the usual one is tried when the usual one is
// held by something not known to be ours (a user's own file, or a leftover
// whose record was lost), so that no such item blocks a name for good.
constexpr int ALTERNATE_NAMES = 8;

CoreError not_ours(const std::string& partial, const std::string& dst) {
  return CoreError::io(display(partial) + " was replaced by someone else; " + display(dst) +
                       " is left as it was");
}

// `found`: the unfinished copy was still in the folder, and `removed` tells
// how its removal went.
std::string moved_while(const std::string& folder, const std::string& dst) {
  return display(folder) + " was moved or replaced while " + display(name_of(dst)) +
         " was being written into it; ";
}

CoreError moved_away(const std::string& folder, const std::string& dst, const Status& removed,
                     bool found) {
  const std::string what = moved_while(folder, dst);
  if (!found) return CoreError::io(what + "nothing of the unfinished copy is left in it");
  return CoreError::io(
      what + "the unfinished copy " +
      (removed ? "was taken away" : "could not be taken away (" + removed.error().display() + ")"));
}

// "<first> changed while it was <done>; <then>", or for several files
// "<first> and <n> other files changed while they were <done>; <then_many>".
std::string changed_text(const copy::Noticed& files, std::string_view done, std::string_view then,
                         std::string_view then_many) {
  if (files.count == 1) {
    return display(files.first) + " changed while it was " + std::string(done) + std::string(then);
  }
  return display(files.first) + " and " + std::to_string(files.count - 1) +
         " other files changed while they were " + std::string(done) + std::string(then_many);
}

// The run names this many changed items, then counts the rest.
constexpr std::size_t CHANGES_NAMED = 3;

CoreError changes_error(const std::vector<std::string>& changes) {
  std::string text;
  for (std::size_t i = 0; i < changes.size() && i < CHANGES_NAMED; ++i) {
    text += (i == 0 ? "" : "; ") + changes[i];
  }
  if (changes.size() > CHANGES_NAMED) {
    text += "; and " + std::to_string(changes.size() - CHANGES_NAMED) + " more items changed";
  }
  return CoreError::io(std::move(text));
}

// An item whose target name is one with what an earlier item of the run
// placed (the same name, or one in another case where the folder ignores
// case): it is left out, and the run goes on.
CoreError one_name_with(const std::string& src, const std::string& placed) {
  return CoreError::left_out(display(src) + " was left where it was: its name is one with " +
                             display(placed) + ", which this copy or move has just written");
}

// A rename that replaces what is at `to` in one step. 0 or errno.
int rename_over(FileIo& io, const std::string& from, const std::string& to, unsigned flags = 0) {
  return io.rename_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0 ? 0 : errno;
}

}  // namespace

// ---- One run ------------------------------------------------------------------

struct Committer::Folder {
  Folder(const std::string& p, Spelling& spelling)
      : path(p),
        dest(spelling, p),
        name_max(name_max_of(p)),
        had_record(hidden_record_in(p)),
        record(p) {}

  // A leftover backup can lie only in a folder whose record was there when
  // the run began, or where this run set an old item aside: elsewhere no
  // item needs a look for one.
  bool backups_possible() const { return had_record || set_aside_any; }

  std::string path;
  // What a source folder must not be, nor hold, for a copy into it to end.
  const Destination dest;
  // The longest name its file system takes, for the hidden names.
  const std::size_t name_max;
  const bool had_record;
  bool set_aside_any = false;
  bool parents_made = false;
  // Its file system makes no unnamed file, or cannot link one: every copy
  // into it goes through a named partial.
  bool named_only = false;
  // Its file system renames no folder over another, and a folder took a
  // name here by having its items moved in (see `copy::rename_noreplace`):
  // a folder renamed into its Trash would arrive there empty.
  bool folders_filled = false;
  // The folder as the run opened it for its unnamed files, and what it was.
  std::optional<Fd> dir;
  struct stat dir_id {};
  // True while `dir` is still the folder at `path`, opened anew where it is
  // not yet open or something else stands there now.
  bool dir_at_path(bool reopen) {
    struct stat now;
    if (dir && dir->get() >= 0 && ::stat(path.c_str(), &now) == 0 && copy::same_id(now, dir_id)) {
      return true;
    }
    if (!reopen) return false;
    dir.emplace(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return dir->get() >= 0 && ::fstat(dir->get(), &dir_id) == 0;
  }
  std::vector<std::string> made;  // folders made above a target whose names are not flushed yet
  hidden::Record record;
};

class Committer::Run {
 public:
  explicit Run(CommitOptions options)
      : opt_(options), io_(options.io ? *options.io : system_io()), noting_(io_) {}

  Status commit(const std::string& src, const std::string& dst, Overwrite overwrite, Listed listed);
  Status finish();

 private:
  Status commit_one(const std::string& src, const std::string& dst, Overwrite overwrite);
  // A file the listing showed, copied to a free name with no look first;
  // nothing where it must take the way every item takes.
  std::optional<Status> fresh_file(Folder& f, const std::string& src, const std::string& dst);
  // Takes the target's name for the item being committed, before any of its
  // hidden names is looked at or made; refused while another live commit
  // works on that name.
  Status own(Folder& f, const std::string& dst);
  // Io when the partial is no longer the item this copy made. When its
  // folder was moved away or replaced meanwhile, the partial is taken out
  // of that folder, wherever it went, and the error says so.
  Status still_ours(const std::string& partial, const std::string& dst, MadePartial& made) const;
  Folder& folder(const std::string& path);
  const std::string& source_real(const std::string& folder);
  Status check_inside(const Folder& f, const std::string& src, const struct stat& src_st,
                      const std::string& dst);
  // The hidden name of `dst` with `suffix`: the usual one (n 0) or an
  // alternate.
  std::string hidden_at(const Folder& f, const std::string& dst, std::string_view suffix,
                        int n) const;
  // The first hidden name of `dst` with `suffix` that is free, or held by a
  // leftover of ours, which is cleared; never `src` itself.
  Result<std::string> free_hidden(Folder& f, const std::string& src, const std::string& dst,
                                  std::string_view suffix);
  Result<bool> restore_backup(Folder& f, const std::string& dst);
  void drop_leftover_backup(Folder& f, const std::string& backup);
  // Renames the old target to a free backup name, which `backup` is set to.
  Status set_aside(Folder& f, const std::string& dst, std::string& backup, const struct stat& old);
  Status drop_aside(Folder& f, const std::string& dst, const std::string& backup,
                    const struct stat& old);
  // Renames without replacing anything at `to`; an empty item that holds
  // `to` on the way is marked in the record. 0 or errno.
  int rename_free(Folder& f, const std::string& from, const std::string& to);
  // Moves an old folder, set aside at `hidden`, to the Trash as `dst`; false
  // where no Trash takes it.
  bool trash_old(const std::string& hidden, const std::string& dst);
  // Io when renaming the item at `path` away (`act`) would carry a volume
  // mounted at it or inside it along, as the run's one reading of the mount
  // table has it.
  Status no_mount_in(const std::string& path, MountAct act);
  Status sync_target(Folder& f, const std::string& dst);
  void renamed_in(Folder& f, const std::string& src, const std::string& dst);
  std::optional<Status> move_by_rename(Folder& f, const std::string& src, const struct stat& src_st,
                                       const std::string& dst, const std::string& backup,
                                       bool existed, Overwrite overwrite);
  // A moved folder (or a folder over a file) put in the old target's place
  // from a hidden name beside it; nothing where the source cannot be renamed
  // there (`crosses`: it lies on another mount).
  std::optional<Status> move_by_exchange(Folder& f, const std::string& src,
                                         const struct stat& src_st, const std::string& dst,
                                         const std::string& backup, const struct stat& old,
                                         bool& crosses);
  // A file copied to a free name: written into an unnamed file of the
  // target's folder, then linked to its name. Nothing where the file system
  // cannot do that, or the source is no plain file after all: the named
  // partial takes it. `unlooked`: nobody has looked at the source or the
  // target yet (see `fresh_file`).
  std::optional<Status> copy_unnamed(Folder& f, const std::string& src, const std::string& dst,
                                     bool unlooked = false);
  void note_changed(const copy::Noticed& changed);
  Status copy_in(Folder& f, const std::string& src, unsigned char src_type, const std::string& dst,
                 const std::string& backup, bool existed, Overwrite overwrite);
  Status replace(Folder& f, MadePartial& made, const std::string& partial, const std::string& dst,
                 std::string backup);
  // `copy::refused` for the item being committed.
  CoreError refused(int e) const;

  CommitOptions opt_;
  FileIo& io_;
  NotingIo noting_;
  // The copier of the items that are not flushed, kept for the whole run so
  // that what it learnt of the file system (no clones here) holds for all.
  std::optional<copy::Copier> plain_;
  // Listings read to spell paths as their file systems list them.
  Spelling spelling_;
  std::map<std::string, std::unique_ptr<Folder>> folders_;
  std::map<std::string, std::string> source_reals_;
  std::optional<mount_points::MountPoints> mounts_;  // read when first needed
  // Whether a mount point lies inside each folder asked about.
  std::map<std::string, bool> mounts_inside_;
  // Folders whose names a move's rename changed: flushed once, at the end.
  std::set<std::string> unsynced_;
  // The item being committed.
  const std::string* src_ = nullptr;
  const std::string* dst_ = nullptr;
  // Its target's name was taken by a folder its items were moved into (see
  // `copy::rename_noreplace`), not by the item itself.
  bool filled_ = false;
  // The folder and name the item being committed owns, if it took it.
  Folder* owner_ = nullptr;
  std::string owned_;
  // What the run has put in place: no later item replaces it.
  PlacedNames placed_;
  // Whether /proc shows this process's descriptors, through which an
  // unnamed file is linked; read when first needed.
  std::optional<bool> proc_fds_;

 public:
  // Targets whose old folder was deleted for good, no Trash taking it.
  std::vector<std::string> deleted;
  // What each item whose source changed while it was copied says of it.
  std::vector<std::string> changes;
};

CoreError Committer::Run::refused(int e) const {
  return copy::refused(e, opt_.move == Move::Yes ? "move" : "copy", *src_, folder_of(*dst_));
}

Status Committer::Run::own(Folder& f, const std::string& dst) {
  if (owner_ != nullptr) return {};
  owned_.assign(name_in(dst));
  if (f.record.claim(owned_) == hidden::Record::Claim::Busy) return model::fail(in_use(dst));
  owner_ = &f;
  return {};
}

Status Committer::Run::still_ours(const std::string& partial, const std::string& dst,
                                  MadePartial& made) const {
  if (holds(partial, noting_.made_id())) return {};
  if (made.folder_moved()) {
    const Status removed = made.take_away();
    return model::fail(moved_away(folder_of(partial), dst, removed, made.found()));
  }
  return model::fail(not_ours(partial, dst));
}

Committer::Folder& Committer::Run::folder(const std::string& path) {
  auto& slot = folders_[path];
  if (!slot) slot = std::make_unique<Folder>(path, spelling_);
  return *slot;
}

const std::string& Committer::Run::source_real(const std::string& folder) {
  auto it = source_reals_.find(folder);
  if (it == source_reals_.end()) it = source_reals_.emplace(folder, spelling_.real(folder)).first;
  return it->second;
}

Status Committer::Run::check_inside(const Folder& f, const std::string& src,
                                    const struct stat& src_st, const std::string& dst) {
  struct stat followed = src_st;
  if (S_ISLNK(src_st.st_mode) && ::stat(src.c_str(), &followed) != 0) return {};
  if (!S_ISDIR(followed.st_mode)) return {};
  std::string real;
  if (S_ISDIR(src_st.st_mode)) {
    const std::string& above = source_real(folder_of(src));
    if (!above.empty()) real = paths::join(above, spelling_.name_in(above, name_of(src)));
  } else {
    real = spelling_.real(src);
  }
  const bool inside = real.empty()
                          ? paths::starts_with(paths::normalize(dst), paths::normalize(src))
                          : f.dest.inside(real, followed);
  if (inside) return model::fail(ops::inside_itself());
  return {};
}

Status Committer::Run::sync_target(Folder& f, const std::string& dst) {
  if (auto synced = copy::sync_names(io_, dst, f.made); !synced) return synced;
  f.made.clear();
  return {};
}

void Committer::Run::renamed_in(Folder& f, const std::string& src, const std::string& dst) {
  unsynced_.insert(folder_of(dst));
  unsynced_.insert(folder_of(src));
  for (const std::string& made : f.made) unsynced_.insert(folder_of(made));
  f.made.clear();
}

std::string Committer::Run::hidden_at(const Folder& f, const std::string& dst,
                                      std::string_view suffix, int n) const {
  if (n == 0) return partial_path_ext(dst, suffix, f.name_max);
  return partial_path_ext(dst, std::string(suffix) + "~" + std::to_string(n), f.name_max);
}

Result<std::string> Committer::Run::free_hidden(Folder& f, const std::string& src,
                                                const std::string& dst, std::string_view suffix) {
  for (int n = 0; n <= ALTERNATE_NAMES; ++n) {
    std::string path = hidden_at(f, dst, suffix, n);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return path;
    if (copy::same_item(src, path)) continue;
    // Ours, left by a killed run: cleared and used. Anything else stays.
    if (f.record.leftover(name_of(path), st) && copy::remove_tree(path) && !exists(path)) {
      return path;
    }
  }
  return model::fail(in_the_way(hidden_at(f, dst, suffix, 0), dst));
}

Result<bool> Committer::Run::restore_backup(Folder& f, const std::string& dst) {
  if (!f.backups_possible()) return false;
  for (int n = 0; n <= ALTERNATE_NAMES; ++n) {
    const std::string backup = hidden_at(f, dst, BACKUP, n);
    struct stat st;
    if (::lstat(backup.c_str(), &st) != 0 || !hidden::ours(st)) continue;
    if (auto owned = own(f, dst); !owned) return model::fail(owned.error());
    // A backup whose target is missing is the only copy of that old target
    // (a run was killed between setting it aside and renaming the new one
    // in). It is known by its entry, or, where a remount numbered the items
    // anew, by its name in the record; someone else's file is left alone.
    if (!f.record.leftover(name_of(backup), st) && !f.record.listed(name_of(backup))) continue;
    if (const int e = rename_free(f, backup, dst); e != 0) {
      return model::fail(CoreError::io("Could not put " + display(backup) + " back as " +
                                       display(dst) + ": " + model::os_error_text(e)));
    }
    if (auto synced = copy::sync_names(io_, dst, {}); !synced) return model::fail(synced.error());
    return true;
  }
  return false;
}

void Committer::Run::drop_leftover_backup(Folder& f, const std::string& backup) {
  // Ours, left by a replace that was killed once its new item was in place:
  // the old item it was to delete. It goes now that this target is replaced
  // again; someone else's file of that name stays.
  struct stat st;
  if (f.backups_possible() && ::lstat(backup.c_str(), &st) == 0 &&
      f.record.leftover(name_of(backup), st)) {
    (void)copy::remove_tree(backup);
  }
}

Status Committer::Run::set_aside(Folder& f, const std::string& dst, std::string& backup,
                                 const struct stat& old) {
  drop_leftover_backup(f, backup);
  auto free = free_hidden(f, dst, dst, BACKUP);
  if (!free) return model::fail(free.error());
  backup = *free;
  f.record.mark(hidden::OLD, name_of(backup), old.st_ino, name_of(dst),
                hidden::stamp_of(dst, old.st_ino));
  f.set_aside_any = true;
  if (const int e = rename_free(f, dst, backup); e != 0) {
    f.record.settle(name_of(backup));
    return model::fail(refused(e));
  }
  return {};
}

Status Committer::Run::drop_aside(Folder& f, const std::string& dst, const std::string& backup,
                                  const struct stat& old) {
  // The old target goes only once the new name is on disk.
  if (auto synced = sync_target(f, dst); !synced) {
    f.record.keep(name_of(backup));
    return synced;
  }
  // An old folder goes to the Trash under its own name once the new one
  // holds that name; where a rename would leave it empty there, it is
  // deleted, and said to be.
  if (S_ISDIR(old.st_mode) && !f.folders_filled && trash_old(backup, dst)) {
    f.record.settle(name_of(backup));
    return {};
  }
  // What cannot go (it lies on another file system, or may not be
  // removed) stays known as ours, and is said to be left.
  if (auto removed = copy::remove_tree(backup); !removed && exists(backup)) {
    f.record.keep(name_of(backup));
    return model::fail(left_behind(dst, backup, removed.error()));
  }
  f.record.settle(name_of(backup));
  if (S_ISDIR(old.st_mode)) deleted.push_back(dst);
  return {};
}

int Committer::Run::rename_free(Folder& f, const std::string& from, const std::string& to) {
  // Only a placeholder in the record's own folder is known by it.
  if (folder_of(to) == f.path)
    noting_.landing(to, owner_ != nullptr ? owned_ : name_of(to), f.record);
  bool filled = false;
  const int e = copy::rename_noreplace(noting_, from, to, &filled);
  noting_.landed();
  if (filled) f.folders_filled = true;
  if (filled && dst_ != nullptr && to == *dst_) filled_ = true;
  return e;
}

Status Committer::Run::no_mount_in(const std::string& path, MountAct act) {
  if (!mounts_) mounts_ = mount_points::MountPoints::read();
  // Most folders hold no mount point at all: one look at the folder spares
  // each of its items a look of its own.
  const std::string above = folder_of(path);
  auto it = mounts_inside_.find(above);
  if (it == mounts_inside_.end()) {
    it = mounts_inside_.emplace(above, mounts_->any_inside(above)).first;
  }
  if (!it->second) return {};
  return check_holds_no_mount(path, act, *mounts_);
}

bool Committer::Run::trash_old(const std::string& hidden, const std::string& dst) {
  if (opt_.trash == nullptr) return false;
  if (opt_.trash->trash_as(hidden, dst)) return true;
  // Moved although the Trash could not say where to: it is gone from here.
  return !exists(hidden);
}

std::optional<Status> Committer::Run::move_by_rename(Folder& f, const std::string& src,
                                                     const struct stat& src_st,
                                                     const std::string& dst,
                                                     const std::string& backup, bool existed,
                                                     Overwrite overwrite) {
  if (!existed) {
    const int e = rename_free(f, src, dst);
    if (e == 0) {
      renamed_in(f, src, dst);
      return Status{};
    }
    // Another file system, or a rename the system refuses: copy, then delete.
    if (e != EEXIST) return std::nullopt;
    // Something appeared at the target meanwhile.
    if (overwrite == Overwrite::No) return model::fail(already_exists(dst));
  }
  struct stat old;
  if (::lstat(dst.c_str(), &old) != 0 || old.st_dev != src_st.st_dev) return std::nullopt;
  if (auto kept = no_mount_in(dst, MountAct::Replace); !kept) return kept;
  if (auto owned = own(f, dst); !owned) return owned;
  // The last look at a cancel before the old target is touched: from here
  // on each step is finished, so the target is never left without an item.
  if (is_cancelled(opt_.cancel)) return model::fail(copy::cancelled());
  const bool old_folder = S_ISDIR(old.st_mode);
  if (!old_folder && !S_ISDIR(src_st.st_mode)) {
    if (rename_over(io_, src, dst) != 0) return std::nullopt;
    renamed_in(f, src, dst);
    return Status{};
  }
  bool crosses = false;
  if (auto moved = move_by_exchange(f, src, src_st, dst, backup, old, crosses)) return *moved;
  // The rename crosses into another mount of the volume: copy, then delete.
  if (crosses) return std::nullopt;
  // The old one waits under its hidden name until the source is in its
  // place (and the next start puts it back if a kill comes between), then
  // goes to the Trash or is deleted.
  std::string aside = backup;
  if (auto set = set_aside(f, dst, aside, old); !set) return set;
  // Marked ready by what it is, so that the next start knows it at the name
  // (and only then lets the old one go), not an item put there after a kill.
  f.record.mark(hidden::MOVED, name_of(aside), src_st.st_ino, name_of(dst),
                hidden::stamp_of(src, src_st.st_ino));
  if (rename_free(f, src, dst) != 0) {
    if (const int e = rename_free(f, aside, dst); e != 0) {
      f.record.keep(name_of(aside));
      return model::fail(refused(e));
    }
    f.record.settle(name_of(aside));
    return std::nullopt;
  }
  renamed_in(f, src, dst);
  return drop_aside(f, dst, aside, old);
}

std::optional<Status> Committer::Run::move_by_exchange(Folder& f, const std::string& src,
                                                       const struct stat& src_st,
                                                       const std::string& dst,
                                                       const std::string& backup,
                                                       const struct stat& old, bool& crosses) {
  // The source first takes a hidden name beside the target, known as ready
  // (a kill leaves the next start to put it in place), then takes the
  // target's name from the old one in one step where the file system can
  // exchange two names: the name holds one or the other, whole, throughout.
  auto free = free_hidden(f, src, dst, PARTIAL);
  if (!free) return std::nullopt;
  const std::string hidden = *free;
  // Known by what it is and where it came from: should the target's name
  // hold another item at the next start, it goes back there.
  // Without that path this route is not taken.
  hidden::Stamp came = hidden::stamp_of(src, src_st.st_ino);
  came.source = hidden::real_item_path(src);
  if (came.source.empty()) return std::nullopt;
  f.record.mark(hidden::MOVED, name_of(hidden), src_st.st_ino, name_of(dst), came);
  if (const int e = rename_free(f, src, hidden); e != 0) {
    f.record.settle(name_of(hidden));
    crosses = e == EXDEV;
    return std::nullopt;
  }
  renamed_in(f, src, hidden);
  f.record.mark(hidden::OLD, name_of(hidden), old.st_ino, name_of(dst),
                hidden::stamp_of(dst, old.st_ino));
  const int e = rename_over(io_, hidden, dst, RENAME_EXCHANGE);
  if (e == 0) return drop_aside(f, dst, hidden, old);
  // No exchange here: the old one is set aside, then the source takes its
  // name (the next start puts the one or the other there if a kill comes
  // between); what fails puts each back.
  std::string aside = backup;
  Status moved = e == EINVAL || e == ENOSYS || e == EOPNOTSUPP ? set_aside(f, dst, aside, old)
                                                               : model::fail(refused(e));
  if (moved) {
    if (const int failed = rename_free(f, hidden, dst); failed == 0) {
      f.record.settle(name_of(hidden));
      return drop_aside(f, dst, aside, old);
    } else {
      moved = model::fail(refused(failed));
    }
    if (rename_free(f, aside, dst) == 0) {
      f.record.settle(name_of(aside));
    } else {
      f.record.keep(name_of(aside));
    }
  }
  if (rename_free(f, hidden, src) == 0) {
    f.record.settle(name_of(hidden));
  } else {
    f.record.keep(name_of(hidden));
  }
  return moved;
}

Status Committer::Run::replace(Folder& f, MadePartial& made, const std::string& partial,
                               const std::string& dst, std::string backup) {
  struct stat old, fresh{};
  // As in a move by rename: once the old target is touched, the new one is
  // put in its place whatever a cancel says.
  if (is_cancelled(opt_.cancel)) return model::fail(copy::cancelled());
  if (auto ours = still_ours(partial, dst, made); !ours) return ours;
  if (::lstat(dst.c_str(), &old) != 0) {
    // Gone meanwhile: nothing left to replace.
    if (const int e = rename_free(f, partial, dst); e != 0) return model::fail(refused(e));
    made.placed();
    return sync_target(f, dst);
  }
  // An old item that appeared during the copy has not been looked at yet.
  if (auto kept = no_mount_in(dst, MountAct::Replace); !kept) return kept;
  const bool old_folder = S_ISDIR(old.st_mode);
  const bool new_folder = ::lstat(partial.c_str(), &fresh) == 0 && S_ISDIR(fresh.st_mode);
  if (!old_folder && !new_folder) {
    // A file over a file: one rename replaces it, on every file system.
    if (const int e = rename_over(io_, partial, dst); e != 0) return model::fail(refused(e));
    made.placed();
    return sync_target(f, dst);
  }
  // The new item is complete: from here a kill leaves it known as ready, and
  // the next start puts it in place. After an exchange the old item lies at
  // the partial's name: noted first, so that a kill before it goes leaves it
  // known as ours. The name holds one or the other, whole, at every step.
  f.record.mark(hidden::READY, name_of(partial), fresh.st_ino, name_of(dst),
                hidden::stamp_of(partial, fresh.st_ino));
  f.record.mark(hidden::OLD, name_of(partial), old.st_ino, name_of(dst),
                hidden::stamp_of(dst, old.st_ino));
  const int e = rename_over(io_, partial, dst, RENAME_EXCHANGE);
  if (e == 0) {
    made.swapped(old);
    if (auto synced = sync_target(f, dst); !synced) {
      made.kept();
      return synced;
    }
    // An old folder goes to the Trash under its own name; else the old item,
    // now at the partial's name, goes; what cannot go (it lies on another
    // file system, or may not be removed) stays known as ours.
    const bool trashed = old_folder && trash_old(partial, dst);
    if (auto removed = made.remove_old(); !removed) {
      return model::fail(left_behind(dst, partial, removed.error()));
    }
    if (old_folder && !trashed) deleted.push_back(dst);
    return {};
  }
  if (e == ENOENT && !exists(dst)) return replace(f, made, partial, dst, backup);
  if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return model::fail(refused(e));
  // No exchange here: the old item is set aside, then the copy takes its place.
  if (auto aside = set_aside(f, dst, backup, old); !aside) return aside;
  if (const int failed = rename_free(f, partial, dst); failed != 0) {
    if (rename_free(f, backup, dst) == 0) {
      f.record.settle(name_of(backup));
    } else {
      f.record.keep(name_of(backup));
    }
    return model::fail(refused(failed));
  }
  made.placed();
  return drop_aside(f, dst, backup, old);
}

std::optional<Status> Committer::Run::copy_unnamed(Folder& f, const std::string& src,
                                                   const std::string& dst, bool unlooked) {
  if (!proc_fds_) proc_fds_ = ::access("/proc/self/fd", F_OK) == 0;
  if (!*proc_fds_ || f.named_only) return std::nullopt;
  if (!f.dir_at_path(true)) return std::nullopt;
  if (!plain_) plain_.emplace(noting_, opt_.preserve, opt_.cancel, nullptr);
  auto made = plain_->copy_unnamed(src, dst, f.dir->get(), unlooked);
  if (!made) return model::fail(made.error());
  if (*made == copy::NOT_A_FILE) return std::nullopt;
  if (*made < 0) {
    f.named_only = true;
    return std::nullopt;
  }
  // A kill or a failure from here on leaves nothing: the file has no name
  // until the link, and goes with its last descriptor.
  const Fd file(*made);
  if (is_cancelled(opt_.cancel)) return model::fail(copy::cancelled());
  // As with a named partial, a folder moved away or replaced meanwhile gets
  // nothing.
  if (!f.dir_at_path(false)) {
    f.record.close(f.dir->get());
    return model::fail(moved_away(f.path, dst, {}, false));
  }
  // The link is made from the very descriptor written, so the name can hold
  // no other item; like a rename that may not replace, it refuses a taken
  // name.
  const int e = copy::link_unnamed(noting_, file.get(), f.dir->get(), NameArg(dst).c_str());
  // Unlooked, a taken name is left to the way that looks first, which tells
  // what it finds there (the source itself, or another item).
  if (e == EEXIST && unlooked) return std::nullopt;
  if (e == EEXIST) return model::fail(already_exists(dst));
  if (e == EPERM || e == EOPNOTSUPP || e == EINVAL || e == ENOENT || e == EXDEV) {
    f.named_only = true;
    return std::nullopt;
  }
  if (e != 0) return model::fail(refused(e));
  // Moved between the look above and the link: the file went in there.
  if (!f.dir_at_path(false)) {
    f.record.close(f.dir->get());
    return model::fail(
        CoreError::io(moved_while(f.path, dst) + "the copy was finished in it and stays there"));
  }
  note_changed(plain_->changed_files());
  return Status{};
}

void Committer::Run::note_changed(const copy::Noticed& changed) {
  // The copy holds what was read; the caller hears that it may not match.
  if (changed.count > 0) {
    changes.push_back(changed_text(changed, "copied", "; the copy holds what was read",
                                   "; their copies hold what was read"));
  }
}

Status Committer::Run::copy_in(Folder& f, const std::string& src, unsigned char src_type,
                               const std::string& dst, const std::string& backup, bool existed,
                               Overwrite overwrite) {
  // What the commit may delete (an old target, the source of a move) goes
  // only once the new data is on disk: then every file and folder the copy
  // writes is flushed, and only those. A plain copy to a free name deletes
  // nothing and is not flushed. With overwrite on, a target that appears
  // during the copy is replaced, so that copy is flushed too.
  const bool durable = existed || opt_.move == Move::Yes || overwrite == Overwrite::Yes;
  if (auto owned = own(f, dst); !owned) return owned;
  if (!durable && src_type == DT_REG) {
    if (auto copied = copy_unnamed(f, src, dst)) return *copied;
  }
  auto free = free_hidden(f, src, dst, PARTIAL);
  if (!free) return model::fail(free.error());
  const std::string partial = *free;
  // The folder the partial goes into, as it is now: should it be moved away
  // during the copy, the partial is still found there, and taken away.
  const Fd folder(::open(f.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  noting_.watch(partial, f.record);
  MadePartial made(noting_, partial, f.record, folder.get());
  // A move's source files as its copy read them: only those still so go.
  copy::ReadFiles reads;
  copy::Noticed changed;
  {
    // A move keeps what the item was (bits, times, ACLs, attributes), as it
    // does by rename, whatever was asked for a copy.
    const Preserve preserve = opt_.move == Move::Yes ? Preserve::Yes : opt_.preserve;
    std::optional<copy::Flusher> flusher;
    std::optional<copy::Copier> flushed_copier;
    if (durable) {
      flusher.emplace(io_);
      flushed_copier.emplace(noting_, preserve, opt_.cancel, &*flusher);
    } else if (!plain_) {
      plain_.emplace(noting_, preserve, opt_.cancel, nullptr);
    }
    copy::Copier& copier = durable ? *flushed_copier : *plain_;
    copier.note_reads(opt_.move == Move::Yes ? &reads : nullptr);
    if (auto copied = copier.copy(src, partial, src_type); !copied) return copied;
    changed = copier.changed_files();
    if (flusher) {
      if (auto flushed = flusher->wait(); !flushed) return flushed;
    }
  }
  if (is_cancelled(opt_.cancel)) return model::fail(copy::cancelled());

  if (auto ours = still_ours(partial, dst, made); !ours) return ours;
  struct stat placed = noting_.made_id();
  const int e = rename_free(f, partial, dst);
  if (e != 0 && e != EEXIST) return model::fail(refused(e));
  // An item that appeared at the target during the copy is someone else's:
  // it is replaced only when replacing was asked for.
  if (e == EEXIST && overwrite == Overwrite::No) return model::fail(already_exists(dst));
  if (e == EEXIST) {
    if (auto replaced = replace(f, made, partial, dst, backup); !replaced) return replaced;
  } else {
    made.placed();
    if (durable) {
      if (auto synced = sync_target(f, dst); !synced) return synced;
    }
  }
  // The copy's items went into another folder at the target's name.
  if (filled_ && ::lstat(dst.c_str(), &placed) != 0) return model::fail(refused(errno));
  if (opt_.move == Move::Yes) {
    // A cancel now keeps the source beside its committed copy.
    if (is_cancelled(opt_.cancel)) return model::fail(copy::cancelled());
    // The source goes only while the target holds the very copy made of it.
    if (!holds(dst, placed)) {
      return model::fail(CoreError::io(display(dst) + " changed before " + display(src) +
                                       " could be deleted; both are kept"));
    }
    // What lies inside the source on another file system stays, and is
    // named; so does what changed after the copy read it, or came later.
    // A kill meanwhile leaves the deletion to be finished at the next start.
    const SourceDeletion deleting(src, dst, placed);
    Status removed = copy::remove_tree(src, copy::Unlock::No, &reads);
    if (reads.kept.count > 0) {
      changes.push_back(changed_text(reads.kept, "moved", ", so it was not deleted",
                                     ", so they were not deleted"));
    }
    return removed;
  }
  note_changed(changed);
  return {};
}

Status Committer::Run::commit(const std::string& src, const std::string& dst, Overwrite overwrite,
                              Listed listed) {
  const std::string above = folder_of(dst);
  const std::string_view name = name_in(dst);
  if (const std::string placed = placed_.under(above, name, dst); !placed.empty()) {
    return model::fail(one_name_with(src, placed));
  }
  Folder& f = folder(above);
  src_ = &src;
  dst_ = &dst;
  filled_ = false;
  std::optional<Status> fresh;
  if (listed == Listed::File && overwrite == Overwrite::No && opt_.move == Move::No) {
    fresh = fresh_file(f, src, dst);
  }
  // No name already placed stays claimed through a commit that may take long.
  if (!fresh) f.record.let_go_now();
  Status outcome = fresh ? *fresh : commit_one(src, dst, overwrite);
  // A fresh file in place leaves nothing hidden to guard: its name's lock
  // goes with those of the next few.
  if (owner_ != nullptr && fresh && outcome) {
    owner_->record.let_go(owned_);
  } else if (owner_ != nullptr) {
    owner_->record.release(owned_);
  }
  owner_ = nullptr;
  if (outcome) placed_.note(above, name, dst);
  return outcome;
}

std::optional<Status> Committer::Run::fresh_file(Folder& f, const std::string& src,
                                                 const std::string& dst) {
  // Where a backup may wait for the name, or the folders above are not made
  // yet, the looks stay; a hidden copy's own name is never copied unlooked.
  if (!f.parents_made || f.backups_possible() || hidden_copy_name(name_in(src))) {
    return std::nullopt;
  }
  if (is_cancelled(opt_.cancel)) return model::fail(copy::cancelled());
  if (auto owned = own(f, dst); !owned) return owned;
  return copy_unnamed(f, src, dst, true);
}

Status Committer::Run::commit_one(const std::string& src, const std::string& dst,
                                  Overwrite overwrite) {
  if (is_cancelled(opt_.cancel)) return model::fail(copy::cancelled());
  Folder& f = folder(folder_of(dst));
  const std::string partial = partial_path_ext(dst, PARTIAL, f.name_max);
  const std::string backup = partial_path_ext(dst, BACKUP, f.name_max);
  // A leftover partial or backup copied out under its real name must never
  // be taken for its own stale copy.
  const std::string src_name = name_of(src);
  if (hidden_copy_name(src_name) &&
      (copy::same_item(src, partial) || copy::same_item(src, backup))) {
    return model::fail(CoreError::io("Cannot copy or move an item onto its own hidden copy"));
  }
  // A move that may replace nothing, into a folder made already where no
  // backup can wait, is tried as a rename first: the system itself refuses a
  // taken name and a folder put inside itself, and nothing else needs a look.
  if (opt_.move == Move::Yes && overwrite == Overwrite::No && f.parents_made &&
      !f.backups_possible()) {
    if (auto kept = no_mount_in(src, MountAct::Move); !kept) return kept;
    const int e = rename_free(f, src, dst);
    if (e == 0) {
      renamed_in(f, src, dst);
      return {};
    }
    if (e == EEXIST) {
      return model::fail(copy::same_item(src, dst) ? copy::onto_itself() : already_exists(dst));
    }
  }
  struct stat dst_st;
  bool existed = ::lstat(dst.c_str(), &dst_st) == 0;
  if (!existed) {
    auto restored = restore_backup(f, dst);
    if (!restored) return model::fail(restored.error());
    existed = *restored && ::lstat(dst.c_str(), &dst_st) == 0;
  }
  if (existed) {
    // Swapping an item with itself would end with the only copy deleted.
    if (copy::same_item(src, dst)) return model::fail(copy::onto_itself());
    if (overwrite == Overwrite::No) return model::fail(already_exists(dst));
    if (auto kept = no_mount_in(dst, MountAct::Replace); !kept) return kept;
    if (auto owned = own(f, dst); !owned) return owned;
    drop_leftover_backup(f, backup);
  }
  struct stat src_st;
  if (::lstat(src.c_str(), &src_st) != 0) return model::fail(model::io_err(errno));
  if (opt_.move == Move::Yes) {
    if (auto movable = check_movable(src); !movable) return movable;
    if (auto kept = no_mount_in(src, MountAct::Move); !kept) return kept;
  }
  if (auto outside = check_inside(f, src, src_st, dst); !outside) return outside;
  // Replacing a folder that holds the source would delete the source (and any
  // later items of the run beside it) together with the old folder.
  if (existed && S_ISDIR(dst_st.st_mode) && copy::inside_itself(dst, src)) {
    return model::fail(CoreError::io("Cannot replace a folder with an item inside it"));
  }
  if (!f.parents_made) {
    if (auto parents = copy::make_parents(io_, dst, &f.made); !parents) return parents;
    f.parents_made = true;
  }
  if (opt_.move == Move::Yes) {
    if (auto renamed = move_by_rename(f, src, src_st, dst, backup, existed, overwrite)) {
      return *renamed;
    }
    existed = exists(dst);
  }
  // The look at the source above tells the copy what it is.
  const unsigned char src_type = S_ISREG(src_st.st_mode)   ? DT_REG
                                 : S_ISDIR(src_st.st_mode) ? DT_DIR
                                                           : DT_UNKNOWN;
  return copy_in(f, src, src_type, dst, backup, existed, overwrite);
}

Status Committer::Run::finish() {
  Status outcome;
  for (const std::string& folder : unsynced_) {
    const int fd = io_.open_at(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    const int e = fd < 0 || io_.fsync(fd) != 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    if (e != 0 && outcome) outcome = model::fail(model::io_err(e));
  }
  unsynced_.clear();
  for (auto& [path, f] : folders_) f->record.close();
  if (outcome && !changes.empty()) outcome = model::fail(changes_error(changes));
  return outcome;
}

Committer::Committer(CommitOptions options) : run_(std::make_unique<Run>(options)) {}

Committer::~Committer() { (void)finish(); }

Status Committer::commit(const std::string& src, const std::string& dst, Overwrite overwrite,
                         Listed listed) {
  return run_->commit(src, dst, overwrite, listed);
}

Status Committer::finish() { return run_->finish(); }

std::optional<CoreError> Committer::changed_sources() const {
  if (run_->changes.empty()) return std::nullopt;
  return changes_error(run_->changes);
}

const std::vector<std::string>& Committer::deleted_for_good() const { return run_->deleted; }

// ---- One item -------------------------------------------------------------------

bool hidden_record_in(const std::string& folder) { return hidden::record_in(folder); }

bool backup_waiting(const std::string& dst) {
  const std::string backup = partial_path_ext(dst, BACKUP);
  struct stat st;
  if (::lstat(backup.c_str(), &st) != 0 || !hidden::ours(st) || exists(dst)) return false;
  return hidden::listed_in(folder_of(dst), name_of(backup));
}

PartialGuard::~PartialGuard() {
  if (!path_.empty() && exists(path_)) (void)copy::remove_tree(path_);
}

Status copy_tree(const std::string& src, const std::string& dst, Preserve preserve,
                 const std::atomic<bool>& cancel, FileIo& io) {
  if (is_cancelled(&cancel)) return model::fail(copy::cancelled());
  copy::Copier copier(io, preserve, &cancel);
  return copier.copy(src, dst);
}

Status commit_item(const std::string& src, const std::string& dst, Move move, Preserve preserve,
                   Overwrite overwrite, const std::atomic<bool>& cancel, FileIo& io,
                   platform::Trash* trash) {
  Committer run({move, preserve, &cancel, &io, trash});
  Status outcome = run.commit(src, dst, overwrite);
  Status finished = run.finish();
  return outcome ? finished : outcome;
}

Status place(const std::string& src, const std::string& dst, Move move, Preserve preserve,
             FileIo& io) {
  Committer run({move, preserve, nullptr, &io, nullptr});
  Status outcome = run.commit(src, dst, Overwrite::No);
  Status finished = run.finish();
  return outcome ? finished : outcome;
}

}  // namespace ks_core::ops
