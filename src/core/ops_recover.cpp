#include "core/ops_recover.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ops.hpp"
#include "core/ops_copy.hpp"
#include "core/ops_hidden.hpp"
#include "core/ops_remove.hpp"
#include "core/ops_rename.hpp"
#include "core/paths.hpp"

namespace ks_core::ops {

namespace {

constexpr std::string_view MOVE_SUFFIX = ".move";
constexpr std::string_view FRESH_SUFFIX = ".new";
// True when `path` is absolute and holds no link: the only kind of folder
// the recovery goes into.
bool link_free(const std::string& path) {
  if (!path.starts_with('/')) return false;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  const bool same = path == real;
  std::free(real);
  return same;
}

bool empty_item(const std::string& path, const struct stat& st) {
  if (S_ISREG(st.st_mode)) return st.st_size == 0;
  if (!S_ISDIR(st.st_mode)) return false;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return false;
  bool empty = true;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") empty = false;
  }
  ::closedir(d);
  return empty;
}

class FolderRecovery {
 public:
  // `journal`: what the runs made in the folder, from its journal, which is
  // open at `fd` and locked whole.
  FolderRecovery(hidden::Journal journal, int fd, platform::Trash* trash)
      : folder_(std::move(journal.folder)),
        id_(std::move(journal.id)),
        trash_(trash),
        entries_(std::move(journal.entries)),
        fd_(fd) {}

  // True when nothing is left to do here (so the journal can go).
  bool run() {
    if (!folder_.starts_with('/')) return true;
    // A folder that cannot be reached now (its volume unplugged) may hold
    // what a kill left: its journal waits for a start that reaches it.
    char* real = ::realpath(folder_.c_str(), nullptr);
    if (real == nullptr) return false;
    const bool link_free = folder_ == real;
    std::free(real);
    if (!link_free) return true;
    // Another folder at this path now (made anew, another volume mounted
    // there): nothing the journal names is in it.
    unstable_ = hidden::inodes_unstable(folder_);
    const auto now = hidden::folder_id(folder_);
    if (!now) return false;
    if (!hidden::same_folder(id_, *now, unstable_)) return true;
    // A live run in the folder holds a byte of its record, which is made
    // where a kill or a dying file system took it away, so that no run
    // begins here meanwhile; one of another user's leaves the folder to this
    // journal alone.
    const std::string record = at(hidden::RECORD_NAME);
    const int fd =
        ::open(record.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EACCES && errno != EPERM && errno != EROFS && errno != ELOOP) {
      return false;
    }
    struct stat st;
    const bool ours = fd >= 0 && ::fstat(fd, &st) == 0 && hidden::our_record(st);
    if (ours && (!hidden::lock_whole(fd) || !hidden::still_at(fd, record))) {
      ::close(fd);
      return false;
    }
    for (const std::string& target : targets()) settle_target(target);
    for (const hidden::Entry& e : entries_) {
      // Partials that never took a name. A plain entry of a ".ksbak" is
      // an old item an earlier build set aside: its commit knows it.
      if (e.mark != 0 || e.name.find(".ksbak") != std::string::npos) continue;
      if (is(e)) {
        (void)copy::remove_tree(at(e.name));
      } else if (e.ino == 0) {
        clear_unnoted(e.name);
      } else {
        say_left(e);
      }
    }
    const bool done = !anything_left();
    if (done && ours) hidden::remove_plain_record(AT_FDCWD, record);
    if (fd >= 0) ::close(fd);
    return done;
  }

 private:
  std::string at(std::string_view name) const { return paths::join(folder_, name); }

  // True when the item at `path` is one this user owns, a regular file or
  // a folder: the only kind the recovery removes or renames.
  static bool ours_at(const std::string& path, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0 && hidden::ours(st) &&
           (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
  }

  // True when the entry's inode, ours, is still at its name (maybe another
  // item of that number: only kept for, never acted on).
  bool stands(const hidden::Entry& e) const {
    struct stat st;
    return ours_at(at(e.name), st) && (st.st_ino == e.ino || by_name(e) || by_stamp(e));
  }

  // Where numbers are unstable, a new item, a moved source or an old item is
  // known by what it was when it was marked.
  bool by_stamp(const hidden::Entry& e) const {
    return unstable_ && e.mark != 0 && e.mark != hidden::PLACEHOLDER && e.stamp.known;
  }
  hidden::Inodes inodes() const {
    return unstable_ ? hidden::Inodes::Unstable : hidden::Inodes::Stable;
  }

  // Where the file system numbers an item anew at each look-up, a partial,
  // which is never the only copy of anything, is known by its name alone.
  bool by_name(const hidden::Entry& e) const { return unstable_ && hidden::by_name(entries_, e); }

  // A partial of that name that is not the one the run made stays, and is
  // said to stay.
  void say_left(const hidden::Entry& e) const {
    struct stat st;
    if (::lstat(at(e.name).c_str(), &st) != 0 || stands(e)) return;
    for (const hidden::Entry& other : entries_) {
      if (other.name == e.name && other.ino == st.st_ino) return;
    }
    std::fprintf(stderr,
                 "ks-core: %s is left as it is: it is not the partial copy a stopped run made "
                 "there\n",
                 at(e.name).c_str());
  }

  // True when the item the entry names is still at its name: for a marked
  // entry, the very item it was marked for, not a later one given its number.
  bool is(const hidden::Entry& e) const {
    return stands(e) && (e.mark == 0 || hidden::matches(at(e.name), e.ino, e.stamp, inodes()));
  }

  std::set<std::string> targets() const {
    std::set<std::string> out;
    for (const hidden::Entry& e : entries_) {
      if (e.mark != 0) out.insert(e.target);
    }
    return out;
  }

  std::vector<hidden::Entry> of(const std::string& target, char mark) const {
    std::vector<hidden::Entry> out;
    for (const hidden::Entry& e : entries_) {
      if (e.mark == mark && e.target == target) out.push_back(e);
    }
    return out;
  }

  // Empty items made to hold a name, which nothing was renamed over.
  void clear_placeholders(const std::string& target) {
    bool waiting = false;
    for (char mark : {hidden::READY, hidden::MOVED, hidden::OLD}) {
      for (const hidden::Entry& e : of(target, mark)) waiting = waiting || is(e);
    }
    for (const hidden::Entry& p : of(target, hidden::PLACEHOLDER)) {
      const std::string path = at(p.name);
      struct stat st;
      if (!ours_at(path, st) || !empty_item(path, st) || made_here(st.st_ino)) continue;
      // One made just before its mark was written is known as ours under a
      // hidden name, and at the target's name only while the item it was to
      // hold that name for still waits.
      if (st.st_ino != p.ino && !(p.ino == 0 && (waiting || p.name != target))) continue;
      (void)(S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str()));
    }
  }

  // True when `ino` is an item a run made or set aside here: a placeholder
  // taken away leaves its number free for the next item made.
  bool made_here(ino_t ino) const {
    for (const hidden::Entry& e : entries_) {
      if (e.mark != hidden::PLACEHOLDER && e.ino == ino) return true;
    }
    return false;
  }

  // A placeholder still there: empty, and no item made since under its number.
  bool placeholder_there(const hidden::Entry& p) const {
    const std::string path = at(p.name);
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && st.st_ino == p.ino && !made_here(p.ino) &&
           empty_item(path, st);
  }

  // A partial made just before its entry could be written: known by the
  // entry of no inode written before it, and only while it is still empty.
  void clear_unnoted(const std::string& name) {
    const std::string path = at(name);
    struct stat st;
    if (!ours_at(path, st) || !empty_item(path, st)) return;
    for (const hidden::Entry& e : entries_) {
      if (e.name == name && e.ino == st.st_ino) return;
    }
    (void)(S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str()));
  }

  // True when the item at the target's name is the old one a replace
  // recorded before it touched it.
  bool old_at_target(const std::string& target, const struct stat& t) const {
    struct stat st;
    if (!ours_at(at(target), st) || st.st_ino != t.st_ino) return false;
    for (const hidden::Entry& e : of(target, hidden::OLD)) {
      if ((e.ino == t.st_ino || unstable_) &&
          hidden::matches(at(target), e.ino, e.stamp, inodes())) {
        return true;
      }
    }
    return false;
  }

  // Writes a marked entry before the step it is for, so that a kill in
  // between leaves the item known.
  bool write_mark(const hidden::Entry& e) {
    const std::string entry = hidden::marked_entry(e.mark, e.ino, e.name, e.target, e.stamp);
    if (::lseek(fd_, 0, SEEK_END) < 0 ||
        ::write(fd_, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size())) {
      return false;
    }
    entries_.push_back(e);
    return true;
  }

  void settle_target(const std::string& target) {
    clear_placeholders(target);
    const std::string dst = at(target);
    std::vector<hidden::Entry> olds = of(target, hidden::OLD);
    std::optional<hidden::Entry> ready;
    for (const hidden::Entry& e : readies(target)) {
      if (is(e)) ready = e;
    }
    struct stat t;
    bool there = ::lstat(dst.c_str(), &t) == 0;
    // The old items go only once the name holds what replaced them: the new
    // item put there by the run or by this start, or an old one put back.
    bool replaced = there && new_at_name(target);
    if (!there) {
      // The name was left without an item: the complete new one takes it,
      // else the old one is put back.
      if (ready && copy::rename_noreplace(system_io(), at(ready->name), dst) == 0) {
        there = replaced = true;
      } else {
        for (const hidden::Entry& e : olds) {
          if (is(e) && copy::rename_noreplace(system_io(), at(e.name), dst) == 0) {
            there = replaced = true;
            break;
          }
        }
      }
    } else if (ready && !old_at_target(target, t)) {
      // Another item took the name since the kill: it stays as it is.
      leave_name(*ready, dst);
    } else if (ready) {
      // The old item held the name and the new one stood complete beside
      // it: the replace is finished, and the old one then lies at the
      // partial's name (marked so first).
      const hidden::Entry old{t.st_ino, ready->name, hidden::OLD, target,
                              hidden::stamp_of(dst, t.st_ino)};
      if (!write_mark(old)) return;
      if (::renameat2(AT_FDCWD, at(ready->name).c_str(), AT_FDCWD, dst.c_str(), RENAME_EXCHANGE) ==
          0) {
        olds.push_back(old);
        replaced = true;
      } else if (errno == EINVAL || errno == EOPNOTSUPP) {
        replaced = place_without_exchange(target, *ready, t.st_ino, olds);
      }
    }
    if (!there) return;
    // The name holds a whole item: the old ones it replaced go, a folder to
    // the Trash under its own name. Where it holds another item, an old one
    // set aside stays, recorded, and is said to be kept.
    for (const hidden::Entry& e : olds) {
      struct stat st;
      if (!is(e) || ::lstat(at(e.name).c_str(), &st) != 0) continue;
      if (!replaced) {
        std::fprintf(stderr,
                     "ks-core: the replace of %s was stopped, and %s now holds another item; the "
                     "old item is kept at %s\n",
                     dst.c_str(), dst.c_str(), at(e.name).c_str());
        continue;
      }
      if (S_ISDIR(st.st_mode) && trash_ != nullptr && trash_->trash_as(at(e.name), dst)) continue;
      (void)copy::remove_tree(at(e.name));
    }
  }

  // True when the item at the target's name is the new one a run marked
  // ready for it.
  bool new_at_name(const std::string& target) const {
    for (const hidden::Entry& e : readies(target)) {
      if (hidden::matches(at(target), e.ino, e.stamp, inodes())) return true;
    }
    return false;
  }

  // The new items marked ready for `target`: a copy's, and a move's source.
  std::vector<hidden::Entry> readies(const std::string& target) const {
    std::vector<hidden::Entry> out = of(target, hidden::READY);
    for (const hidden::Entry& e : of(target, hidden::MOVED)) out.push_back(e);
    return out;
  }

  // The target's name holds an item the replace never recorded: a copy's
  // complete new item is not needed (its source still stands), while a
  // moved source goes back where it came from, or stays where it is.
  void leave_name(const hidden::Entry& ready, const std::string& dst) {
    const std::string hidden = at(ready.name);
    const std::string& source = ready.stamp.source;
    if (ready.mark != hidden::MOVED && source.empty()) {
      (void)copy::remove_tree(hidden);
      return;
    }
    if (source.empty()) {
      std::fprintf(stderr,
                   "ks-core: the move to %s was stopped, and %s now holds another item; the moved "
                   "item is kept at %s\n",
                   dst.c_str(), dst.c_str(), hidden.c_str());
      return;
    }
    struct stat st;
    if (link_free(paths::parent(source).value_or("")) && ::lstat(source.c_str(), &st) != 0 &&
        errno == ENOENT && copy::rename_noreplace(system_io(), hidden, source) == 0) {
      return;
    }
    std::fprintf(stderr,
                 "ks-core: the move of %s to %s was stopped, and %s now holds another item; the "
                 "moved item could not be put back at %s and is kept at %s\n",
                 source.c_str(), dst.c_str(), dst.c_str(), source.c_str(), hidden.c_str());
  }

  // Where no exchange can be had, the old item is set aside (marked first,
  // so a kill in between leaves it known) and the ready one renamed in.
  bool place_without_exchange(const std::string& target, const hidden::Entry& ready, ino_t old,
                              std::vector<hidden::Entry>& olds) {
    const std::string dst = at(target);
    const std::string aside = partial_path_ext(dst, ".ksbak~r");
    const std::string name = paths::file_name(aside).value_or("");
    struct stat st;
    if (name.empty() || ::lstat(aside.c_str(), &st) == 0) return false;
    if (!write_mark({old, name, hidden::OLD, target, hidden::stamp_of(dst, old)})) return false;
    if (copy::rename_noreplace(system_io(), dst, aside) != 0) return false;
    if (copy::rename_noreplace(system_io(), at(ready.name), dst) != 0) {
      (void)copy::rename_noreplace(system_io(), aside, dst);
      return false;
    }
    olds.push_back(entries_.back());
    return true;
  }

  // Anything of ours still under a hidden name keeps the record: a partial,
  // an old item, a moved source that did not take its name.
  bool anything_left() const {
    for (const hidden::Entry& e : entries_) {
      if (e.mark == hidden::PLACEHOLDER ? placeholder_there(e) : e.ino != 0 && stands(e)) {
        return true;
      }
    }
    return false;
  }

  std::string folder_;
  hidden::FolderId id_;
  platform::Trash* trash_;
  std::vector<hidden::Entry> entries_;
  int fd_ = -1;  // the journal, locked whole
  bool unstable_ = false;
};

// Which item a path names: device, inode, and birth time where the file
// system keeps one (an inode number is given again to the next item made).
struct Identity {
  unsigned long long dev = 0, ino = 0, born = 0;
};

std::optional<Identity> identity_of(const std::string& path) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx) != 0) {
    return std::nullopt;
  }
  Identity id{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, 0};
  if (sx.stx_mask & STATX_BTIME) id.born = hidden::nanoseconds(sx.stx_btime);
  return id;
}

bool is_item(const std::string& path, const Identity& id) {
  const auto now = identity_of(path);
  return now && now->dev == id.dev && now->ino == id.ino && now->born == id.born;
}

// The fields of a move's entry: source, target, and which items they were.
struct MoveEntry {
  std::string src, dst;
  Identity dst_id, src_id;
};

std::string encode(const MoveEntry& m) {
  std::string text = m.src + '\0' + m.dst + '\0';
  for (unsigned long long n :
       {m.dst_id.dev, m.dst_id.ino, m.dst_id.born, m.src_id.dev, m.src_id.ino, m.src_id.born}) {
    text += std::to_string(n) + '\0';
  }
  return text;
}

std::optional<MoveEntry> decode(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\0', at);
    if (end == std::string::npos) return std::nullopt;  // cut short by a kill
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() != 8 || fields[0].empty() || fields[1].empty()) return std::nullopt;
  MoveEntry m{fields[0], fields[1], {}, {}};
  unsigned long long* numbers[] = {&m.dst_id.dev, &m.dst_id.ino, &m.dst_id.born,
                                   &m.src_id.dev, &m.src_id.ino, &m.src_id.born};
  for (int i = 0; i < 6; ++i) {
    char* end = nullptr;
    *numbers[i] = std::strtoull(fields[2 + i].c_str(), &end, 10);
    if (fields[2 + i].empty() || *end != '\0') return std::nullopt;
  }
  return m;
}

// Deletes what is left of a moved source below `src`, each file only where
// its copy below `dst` matches it (kind, size, modification time: a move
// keeps times), so that a file changed after the copy read it stays, as the
// move itself keeps one; a folder goes once empty. Never follows a link nor
// leaves the source's file system.
void remove_moved(const std::string& src, const std::string& dst, dev_t dev) {
  struct stat s, d;
  if (::lstat(src.c_str(), &s) != 0 || s.st_dev != dev || ::lstat(dst.c_str(), &d) != 0 ||
      (s.st_mode & S_IFMT) != (d.st_mode & S_IFMT)) {
    return;
  }
  if (!S_ISDIR(s.st_mode)) {
    if (s.st_size == d.st_size && s.st_mtim.tv_sec == d.st_mtim.tv_sec &&
        s.st_mtim.tv_nsec == d.st_mtim.tv_nsec) {
      ::unlink(src.c_str());
    }
    return;
  }
  std::vector<std::string> names;
  if (DIR* folder = ::opendir(src.c_str())) {
    while (const dirent* e = ::readdir(folder)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(folder);
  }
  for (const std::string& name : names) {
    remove_moved(paths::join(src, name), paths::join(dst, name), dev);
  }
  ::rmdir(src.c_str());
}

// Finishes the deletion of a moved source whose copy still stands under its
// target name; a source or target that is no longer the item the move had is
// left alone. False while the move's own run still holds it.
bool recover_move(const std::string& entry) {
  const int fd = ::open(entry.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;
  if (!hidden::lock_whole(fd)) {
    ::close(fd);
    return false;
  }
  const auto text = hidden::entry_text(fd);
  const auto m = text ? decode(*text) : std::nullopt;
  if (m && is_item(m->dst, m->dst_id) && is_item(m->src, m->src_id) &&
      link_free(paths::parent(m->src).value_or(""))) {
    remove_moved(m->src, m->dst, static_cast<dev_t>(m->src_id.dev));
  }
  ::unlink(entry.c_str());
  ::close(fd);
  return true;
}

// A half-written list entry whose writer is gone.
void drop_stale_fresh(const std::string& path, std::string_view name) {
  name.remove_suffix(FRESH_SUFFIX.size());
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return;
  const int pid = std::atoi(std::string(name.substr(dot + 1)).c_str());
  if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) ::unlink(path.c_str());
}

}  // namespace

void keep_working_list_in(const std::string& state_folder) {
  hidden::set_working_list(state_folder.empty() ? "" : paths::join(state_folder, "working"));
}

void recover_left(platform::Trash* trash) {
  const std::string list = hidden::working_list();
  if (list.empty()) return;
  DIR* d = ::opendir(list.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // Moves first: a source is deleted only while its target is in place.
  std::vector<std::string> folders;
  for (const std::string& name : names) {
    const std::string path = paths::join(list, name);
    if (name.ends_with(MOVE_SUFFIX)) {
      (void)recover_move(path);
    } else if (name.ends_with(FRESH_SUFFIX)) {
      drop_stale_fresh(path, name);
    } else {
      folders.push_back(path);
    }
  }
  for (const std::string& path : folders) {
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // A journal a live run holds is left to it.
    if (!hidden::lock_whole(fd) || !hidden::still_at(fd, path)) {
      ::close(fd);
      continue;
    }
    auto journal = hidden::journal_of(fd);
    // One that cannot be read whole may name anything: it stays, and so
    // does all it names.
    if (journal && !journal->whole) {
      ::close(fd);
      continue;
    }
    // The journal is named after its folder: one that is not, or that is no
    // journal (an entry of an earlier form), names nothing to do.
    if ((!journal || hidden::list_entry_of(journal->folder) != path ||
         FolderRecovery(std::move(*journal), fd, trash).run()) &&
        hidden::still_at(fd, path)) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

SourceDeletion::SourceDeletion(const std::string& src, const std::string& dst,
                               const struct stat& placed) {
  if (hidden::working_list().empty()) return;
  const auto src_id = identity_of(src), dst_id = identity_of(dst);
  // The target must still be the copy the move placed.
  if (!src_id || !dst_id || dst_id->dev != placed.st_dev || dst_id->ino != placed.st_ino) return;
  MoveEntry m{hidden::real_item_path(src), hidden::real_item_path(dst), {}, {}};
  if (m.src.empty() || m.dst.empty()) return;
  m.dst_id = *dst_id;
  m.src_id = *src_id;
  entry_ = hidden::list_entry_of(m.src) + std::string(MOVE_SUFFIX);
  fd_ = ::open(entry_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    // The state folder may not be made yet.
    const std::string list = hidden::working_list();
    (void)::mkdir(paths::parent(list).value_or(list).c_str(), 0700);
    (void)::mkdir(list.c_str(), 0700);
    fd_ = ::open(entry_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd_ < 0) return;
  // Held for as long as the deletion runs: the next start of another
  // instance leaves it to this run.
  (void)hidden::lock_whole(fd_);
  const std::string text = encode(m);
  (void)!::write(fd_, text.data(), text.size());
}

SourceDeletion::~SourceDeletion() {
  if (fd_ < 0) return;
  ::unlink(entry_.c_str());
  ::close(fd_);
}

}  // namespace ks_core::ops
