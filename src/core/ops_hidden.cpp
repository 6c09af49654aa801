#include "core/ops_hidden.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/paths.hpp"

namespace ks_core::ops::hidden {

namespace {

// The first line of every record. Nothing but this program writes it.
constexpr std::string_view MAGIC = "Hidden copies made by Tarvelo; do not edit.\n";
// The first line of every journal, then the folder's path and a NUL.
constexpr std::string_view JOURNAL_MAGIC =
    "Hidden items made by Tarvelo in one folder; do not edit.\n";
// The endings of the hidden names the program makes beside a target.
constexpr std::string_view OWN_ENDINGS[] = {".kspart", ".ksbak"};
// A record larger than this is not read (nor taken for empty: it stays).
// Entries are a few dozen bytes, and a record names only what the runs since
// it was last emptied made: a million items into one folder stay below it.
constexpr off_t MAX_RECORD = off_t{64} << 20;
// Byte 0 of the record is locked while its first line is written; the
// target names lock bytes above it, up to 2^62.
constexpr off_t HEADER_BYTE = 0;
// Read-locked by every run that has the record open and has checked it is
// the one at its name: while any run holds it, nobody can take the lock of
// the whole file that removing the record needs, so a run that holds it need
// not look again before each claim.
constexpr off_t PRESENCE_BYTE = (off_t{1} << 62) + 1;

std::string entry_of(ino_t ino, std::string_view name) {
  return std::to_string(static_cast<unsigned long long>(ino)) + " " + std::string(name);
}

std::mutex list_mu;
std::string list_folder;  // guarded by list_mu

// The absolute path of `folder` with no link in it, or "" when it has none.
std::string real_path_of(const std::string& folder) {
  char* real = ::realpath(folder.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string out(real);
  std::free(real);
  return out;
}

// 0, or the errno of an open-file-description lock (F_UNLCK to let go);
// `len` 0 reaches to the end of any file.
int ofd_lock(int fd, short type, off_t start, off_t len, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// The byte that stands for a target name: the same for every process and
// every build (FNV-1a), above the header byte, far below the largest offset.
off_t lock_byte(std::string_view target) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : target) h = (h ^ c) * 1099511628211ull;
  return static_cast<off_t>(1 + (h >> 2));
}
// Every byte `lock_byte` can give: neither the header's nor the presence's.
constexpr off_t FIRST_NAME_BYTE = 1;
constexpr off_t NAME_BYTES = off_t{1} << 62;
static_assert(FIRST_NAME_BYTE > HEADER_BYTE && FIRST_NAME_BYTE + NAME_BYTES <= PRESENCE_BYTE);

// Names let go are unlocked together once this many wait, or once the first
// has waited this long: another run meets a name claimed a moment longer.
constexpr std::size_t LET_GO_AT_ONCE = 64;
constexpr auto LET_GO_WAIT = std::chrono::milliseconds(2);

bool busy(int e) { return e == EAGAIN || e == EACCES; }

// A lock that another run of ours holds only while it writes the record's
// first line: waited for a moment, never longer, since that run may be
// stopped. 0, or the errno of the last try.
int ofd_lock_soon(int fd, short type, off_t start, off_t len) {
  for (int tries = 1;; ++tries) {
    const int e = ofd_lock(fd, type, start, len, false);
    if (!busy(e) || tries == 50) return e;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The text of a record of ours ("" for one that is not), or nothing where it
// cannot be read whole or is too large to be read.
std::optional<std::string> read_all(int fd) {
  struct stat st;
  std::string text;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  if (!our_record(st)) return text;
  if (st.st_size > MAX_RECORD) return std::nullopt;
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

// "<uid> <born> <size> <mtime>[ <source>]", as `stamp_text` writes it.
std::optional<Stamp> parse_stamp(std::string_view text) {
  Stamp stamp;
  stamp.known = true;
  unsigned long long* numbers[] = {&stamp.uid, &stamp.born, &stamp.size, &stamp.mtime};
  for (unsigned long long* n : numbers) {
    const std::size_t end = std::min(text.find(' '), text.size());
    if (end == 0) return std::nullopt;
    *n = 0;
    for (char c : text.substr(0, end)) {
      if (c < '0' || c > '9') return std::nullopt;
      *n = *n * 10 + static_cast<unsigned>(c - '0');
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  stamp.source = std::string(text);
  return stamp;
}

std::string stamp_text(const Stamp& stamp) {
  std::string text;
  for (unsigned long long n : {stamp.uid, stamp.born, stamp.size, stamp.mtime}) {
    text += (text.empty() ? "" : " ") + std::to_string(n);
  }
  if (!stamp.source.empty()) text += " " + stamp.source;
  return text;
}

// True for what an entry may name: a hidden name of the program's own
// forms, or, for a placeholder, the target name it holds.
bool acceptable(const Entry& e) {
  if (e.mark != 0 && !plain_name(e.target)) return false;
  return own_form(e.name) || (e.mark == PLACEHOLDER && e.name == e.target);
}

// The entries of a journal's text from `at` on. Entries: decimal inode
// number, a space, the name, a NUL. Anything else (a torn last write, a name
// of no form of ours) is skipped.
std::vector<Entry> parse(std::string_view text, std::size_t at) {
  std::vector<Entry> out;
  while (at < text.size()) {
    std::size_t end = text.find('\0', at);
    if (end == std::string_view::npos) break;
    std::string_view entry = text.substr(at, end - at);
    at = end + 1;
    // A marked entry begins with its mark and names its target after a
    // slash, which no name holds.
    char mark = 0;
    if (!entry.empty() &&
        (entry[0] == READY || entry[0] == MOVED || entry[0] == OLD || entry[0] == PLACEHOLDER)) {
      mark = entry[0];
      entry.remove_prefix(1);
    }
    const std::size_t space = entry.find(' ');
    if (space == 0 || space == std::string_view::npos || space + 1 >= entry.size()) continue;
    unsigned long long ino = 0;
    bool digits = true;
    for (char c : entry.substr(0, space)) {
      if (c < '0' || c > '9') digits = false;
      ino = ino * 10 + static_cast<unsigned>(c - '0');
    }
    std::string_view name = entry.substr(space + 1);
    std::string_view target;
    Stamp stamp;
    if (mark != 0) {
      const std::size_t slash = name.find('/');
      if (slash == 0 || slash == std::string_view::npos || slash + 1 >= name.size()) continue;
      target = name.substr(slash + 1);
      name = name.substr(0, slash);
      // Then what the item was, after another slash.
      if (const std::size_t more = target.find('/'); more != std::string_view::npos) {
        const auto parsed = parse_stamp(target.substr(more + 1));
        if (!parsed || more == 0) continue;
        stamp = *parsed;
        target = target.substr(0, more);
      }
    }
    if (!digits || name.find('/') != std::string_view::npos) continue;
    Entry e{static_cast<ino_t>(ino), std::string(name), mark, std::string(target), stamp};
    if (acceptable(e)) out.push_back(std::move(e));
  }
  return out;
}

// The first line and folder of the journal of `folder`.
std::string journal_head(std::string_view folder) {
  std::string head(JOURNAL_MAGIC);
  head += folder;
  head.push_back('\0');
  return head;
}

// This boot's identity, "" where the system does not tell it.
const std::string& boot_id() {
  static const std::string id = [] {
    std::string text;
    const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n > 0) text.assign(buf, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }();
  return id;
}

std::string id_text(const FolderId& id) {
  return std::to_string(id.ino) + " " + std::to_string(id.born) + " " + std::to_string(id.dev) +
         " " + std::to_string(id.mount) + " " + (id.boot.empty() ? "-" : id.boot);
}

std::optional<FolderId> parse_id(std::string_view text) {
  FolderId id;
  unsigned long long* numbers[] = {&id.ino, &id.born, &id.dev, &id.mount};
  for (unsigned long long* n : numbers) {
    const std::size_t end = text.find(' ');
    if (end == 0 || end == std::string_view::npos) return std::nullopt;
    *n = 0;
    for (char c : text.substr(0, end)) {
      if (c < '0' || c > '9') return std::nullopt;
      *n = *n * 10 + static_cast<unsigned>(c - '0');
    }
    text.remove_prefix(end + 1);
  }
  if (text.empty()) return std::nullopt;
  id.boot = text == "-" ? std::string() : std::string(text);
  return id;
}

// The entries of the journal of `folder` (an absolute path without links),
// read without opening it for writing: none where there is none.
std::vector<Entry> read_journal(const std::string& folder) {
  if (working_list().empty() || folder.empty()) return {};
  const int fd =
      ::open(list_entry_of(folder).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  const auto journal = journal_of(fd);
  ::close(fd);
  return journal && journal->folder == folder && journal->whole ? journal->entries
                                                                : std::vector<Entry>{};
}

// Renames `from` to `to` where nothing is there: 0, or an errno (EEXIST
// where something is). Where the state folder's file system can neither
// refuse to replace in a rename nor make hard links (FUSE, FAT), the name is
// looked at first, which only another run of this user could race.
int put_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Makes the journal of `real` at `path` whole: written under a name of its
// own, then linked in without replacing anything, so that no run's entries
// are ever written over and a kill leaves no journal cut short. An entry of
// an earlier form (no first line of a journal), which names nothing a start
// reads, is removed first, under its lock and as it is then, so that a
// journal another run has just put there stays.
void make_journal(const std::string& path, const std::string& real) {
  const std::string list = working_list();
  const auto id = folder_id(real);
  if (!id) return;
  (void)::mkdir(paths::parent(list).value_or(list).c_str(), 0700);
  (void)::mkdir(list.c_str(), 0700);
  // The thread too: two runs of one process may make one folder's journal.
  const std::string fresh =
      path + "." + std::to_string(::getpid()) + "-" + std::to_string(::gettid()) + ".new";
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string head = journal_head(real) + id_text(*id);
  head.push_back('\0');
  const bool written = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
  ::close(fd);
  int put = written ? put_without_replacing(fresh, path) : EIO;
  if (put == EEXIST) {
    // Opened for writing: only such a descriptor takes a write lock.
    const int old = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (old >= 0 && lock_whole(old) && still_at(old, path) && ::fstat(old, &st) == 0 &&
        S_ISREG(st.st_mode)) {
      const auto text = read_all(old);
      if (!ours(st) || (text && !text->starts_with(JOURNAL_MAGIC))) {
        ::unlink(path.c_str());
        put = put_without_replacing(fresh, path);
      }
    }
    if (old >= 0) ::close(old);
  }
  if (put != 0) ::unlink(fresh.c_str());
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True for the entries that stand for a hidden item this program made.
bool names_an_item(const Entry& e) { return e.mark == 0 || e.mark == OLD; }

}  // namespace

void set_working_list(std::string folder) {
  std::lock_guard lock(list_mu);
  list_folder = std::move(folder);
}

std::string working_list() {
  std::lock_guard lock(list_mu);
  return list_folder;
}

std::string marked_entry(char mark, ino_t ino, std::string_view name, std::string_view target,
                         const Stamp& stamp) {
  std::string entry = mark + entry_of(ino, name) + "/" + std::string(target);
  if (stamp.known) entry += "/" + stamp_text(stamp);
  entry.push_back('\0');
  return entry;
}

namespace {

// The stamp of the item at `path`, unknown where it cannot be read or, with
// `ino`, where that is not its number.
Stamp stamp_at(const std::string& path, std::optional<ino_t> ino) {
  struct statx sx;
  Stamp stamp;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
              STATX_INO | STATX_UID | STATX_SIZE | STATX_MTIME | STATX_BTIME, &sx) != 0 ||
      (ino && sx.stx_ino != *ino)) {
    return stamp;
  }
  stamp.known = true;
  stamp.uid = sx.stx_uid;
  stamp.born = (sx.stx_mask & STATX_BTIME) ? nanoseconds(sx.stx_btime) : 0;
  // Where no birth time tells two items of one number apart, what the item
  // holds and when it was last written do.
  if (stamp.born == 0) {
    stamp.size = sx.stx_size;
    stamp.mtime = nanoseconds(sx.stx_mtime);
  }
  return stamp;
}

}  // namespace

Stamp stamp_of(const std::string& path, ino_t ino) { return stamp_at(path, ino); }

bool matches(const std::string& path, ino_t ino, const Stamp& stamp, Inodes inodes) {
  if (!stamp.known) return false;
  Stamp now = stamp_at(path, inodes == Inodes::Unstable ? std::nullopt : std::optional(ino));
  now.source = stamp.source;
  return now.known && now.uid == stamp.uid && now.born == stamp.born && now.size == stamp.size &&
         now.mtime == stamp.mtime;
}

bool own_form(std::string_view name) {
  if (name.size() < 2 || name[0] != '.' || name.find('/') != std::string_view::npos) return false;
  // "~" and a number or "r": a second name for one target.
  if (const std::size_t tilde = name.rfind('~'); tilde != std::string_view::npos) {
    const std::string_view after = name.substr(tilde + 1);
    const bool number =
        !after.empty() && std::ranges::all_of(after, [](char c) { return c >= '0' && c <= '9'; });
    if (number || after == "r") name = name.substr(0, tilde);
  }
  return std::ranges::any_of(OWN_ENDINGS, [name](std::string_view ending) {
    return name.size() > ending.size() + 1 && name.ends_with(ending);
  });
}

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool inodes_unstable(const std::string& folder) {
  struct statfs fs;
  return ::statfs(folder.c_str(), &fs) == 0 && fs.f_type == FUSE_SUPER_MAGIC;
}

std::optional<FolderId> folder_id(const std::string& folder) {
  struct statx sx;
  if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME | STATX_MNT_ID,
              &sx) != 0) {
    return std::nullopt;
  }
  FolderId id;
  id.ino = sx.stx_ino;
  id.born = (sx.stx_mask & STATX_BTIME) ? nanoseconds(sx.stx_btime) : 0;
  id.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  id.mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
  id.boot = boot_id();
  return id;
}

bool same_folder(const FolderId& then, const FolderId& now, bool unstable) {
  // Where the numbers may change at each look-up, only the same mount in the
  // same boot is known to be the same volume.
  if (unstable) {
    return !then.boot.empty() && then.boot == now.boot && then.dev == now.dev &&
           then.mount == now.mount;
  }
  return then.ino == now.ino && (then.born == 0 || now.born == 0 || then.born == now.born);
}

std::optional<Journal> journal_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !our_record(st)) return std::nullopt;
  auto text = read_all(fd);
  if (!text) {
    // Its first line and folder still say what it is.
    text.emplace(std::size_t{1} << 16, '\0');
    const ssize_t n = ::pread(fd, text->data(), text->size(), 0);
    text->resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  if (!text->starts_with(JOURNAL_MAGIC)) return std::nullopt;
  const std::size_t end = text->find('\0', JOURNAL_MAGIC.size());
  if (end == std::string::npos) return std::nullopt;
  const std::size_t id_end = text->find('\0', end + 1);
  if (id_end == std::string::npos) return std::nullopt;
  const auto id = parse_id(std::string_view(*text).substr(end + 1, id_end - end - 1));
  if (!id) return std::nullopt;
  Journal journal;
  journal.folder = text->substr(JOURNAL_MAGIC.size(), end - JOURNAL_MAGIC.size());
  journal.id = *id;
  if (static_cast<off_t>(text->size()) != st.st_size) {
    journal.whole = false;
    return journal;
  }
  journal.entries = parse(*text, id_end + 1);
  return journal;
}

bool lock_whole(int fd) { return ofd_lock(fd, F_WRLCK, 0, 0, false) == 0; }

bool still_at(int fd, const std::string& path) {
  struct stat ours, there;
  return ::fstat(fd, &ours) == 0 && ours.st_nlink > 0 && ::lstat(path.c_str(), &there) == 0 &&
         same_file(ours, there);
}

void remove_plain_record(int dir_fd, const std::string& record) {
  const int fd = ::openat(dir_fd, record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  const auto text = read_all(fd);
  struct stat st;
  if (text && ::fstat(fd, &st) == 0 && our_record(st) && text->size() <= MAGIC.size() &&
      MAGIC.starts_with(*text)) {
    ::unlinkat(dir_fd, record.c_str(), 0);
  }
  ::close(fd);
}

// An entry is a few paths: anything larger is not one of ours.
constexpr off_t MAX_ENTRY = 1 << 16;

std::optional<std::string> entry_text(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !our_record(st) || st.st_size > MAX_ENTRY) return std::nullopt;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  if (::pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    return std::nullopt;
  }
  return text;
}

std::string list_entry_of(const std::string& folder) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : folder) h = (h ^ c) * 1099511628211ull;
  char name[20];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
  return paths::join(working_list(), name);
}

std::string real_item_path(const std::string& path) {
  const std::string real = real_path_of(paths::parent(path).value_or("."));
  return real.empty() ? real : paths::join(real, paths::file_name(path).value_or(""));
}

bool ours(const struct stat& st) { return st.st_uid == ::geteuid(); }

// Only a record this user owns is read or locked: anyone may make one in a
// folder that everyone may write to, hold its locks for ever, or fill it.
bool our_record(const struct stat& st) { return S_ISREG(st.st_mode) && ours(st); }

unsigned long long nanoseconds(const struct statx_timestamp& t) {
  return static_cast<unsigned long long>(t.tv_sec) * 1000000000ull + t.tv_nsec;
}

bool record_in(const std::string& folder) {
  if (working_list().empty()) return false;
  const std::string real = real_path_of(folder);
  struct stat st;
  return !real.empty() && ::lstat(list_entry_of(real).c_str(), &st) == 0 && our_record(st);
}

bool listed_in(const std::string& folder, std::string_view name) {
  for (const Entry& e : read_journal(real_path_of(folder))) {
    if (names_an_item(e) && e.name == name) return true;
  }
  return false;
}

Record::Record(std::string folder) : folder_(std::move(folder)) {}

Record::~Record() { close(); }

std::string Record::path_of(std::string_view name) const { return paths::join(folder_, name); }

std::string Record::path_at(int dir, std::string_view name) const {
  return dir == AT_FDCWD ? path_of(name) : std::string(name);
}

bool Record::open_journal() {
  if (working_list().empty()) return false;
  const std::string real = real_path_of(folder_);
  if (real.empty()) return false;
  const std::string path = list_entry_of(real);
  const std::string head = journal_head(real);
  for (int tries = 0; tries < 4; ++tries) {
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) return false;
    std::string there(head.size(), '\0');
    if (fd < 0 ||
        ::pread(fd, there.data(), there.size(), 0) != static_cast<ssize_t>(there.size()) ||
        !there.starts_with(JOURNAL_MAGIC)) {
      // None yet, or one of an earlier form.
      if (fd >= 0) ::close(fd);
      make_journal(path, real);
      continue;
    }
    struct stat st;
    // One of another folder (of the same digest), or of one that stood at
    // this path before, is never written into.
    const auto journal = there == head ? journal_of(fd) : std::nullopt;
    const auto now = folder_id(real);
    if (!journal || !now || ::fstat(fd, &st) != 0 || !our_record(st)) {
      ::close(fd);
      return false;
    }
    // The journal of a folder that stood here before names nothing in this
    // one (the next start would drop it): it gives way, unless a run holds
    // it still.
    if (!same_folder(journal->id, *now, inodes_unstable(real))) {
      const bool stale = lock_whole(fd) && still_at(fd, path);
      if (stale) ::unlink(path.c_str());
      ::close(fd);
      if (!stale) return false;
      continue;
    }
    // Held until the run ends: the next start leaves the journal alone
    // meanwhile, and no other run removes it. One removed just before by a
    // run that ended is opened anew.
    if (ofd_lock_soon(fd, F_RDLCK, 0, 1) == 0 && still_at(fd, path)) {
      journal_ = fd;
      journal_path_ = path;
      return true;
    }
    ::close(fd);
  }
  return false;
}

void Record::close_journal() {
  if (journal_ >= 0) ::close(journal_);
  journal_ = -1;
  journal_path_.clear();
}

void Record::write_entry(const std::string& entry) {
  // One write per entry: O_APPEND keeps entries of concurrent writers whole.
  if (journal_ >= 0) (void)!::write(journal_, entry.data(), entry.size());
}

bool Record::open_for_notes() {
  if (fd_ >= 0) return true;
  if (unusable_) return false;
  // The journal first, so that a record a kill leaves is known at the next
  // start. Without one, names are still claimed, but nothing this run makes
  // is noted, so nothing it leaves is later taken for a leftover.
  unstable_ = inodes_unstable(folder_);
  if (journal_ < 0) (void)open_journal();
  // O_NONBLOCK: a FIFO of that name is refused at once instead of waiting.
  fd_ = ::open(path_of(RECORD_NAME).c_str(),
               O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  struct stat st;
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && our_record(st)) {
    if (static_cast<std::size_t>(st.st_size) < MAGIC.size()) {
      // New, or left by a kill while it was being begun: what is there is a
      // beginning of the first line, which is completed (once, whoever of
      // two writers comes first). Where the other writer keeps the lock, the
      // line is left to it, and a record it never finishes is not used.
      const int e = ofd_lock_soon(fd_, F_WRLCK, HEADER_BYTE, 1);
      const std::string head = busy(e) ? std::string() : read_all(fd_).value_or("");
      if (!busy(e) && head.size() < MAGIC.size() && MAGIC.starts_with(head)) {
        const std::string_view rest = MAGIC.substr(head.size());
        (void)!::write(fd_, rest.data(), rest.size());
      }
      if (e == 0) (void)ofd_lock(fd_, F_UNLCK, HEADER_BYTE, 1, false);
    }
    std::string head(MAGIC.size(), '\0');
    if (::pread(fd_, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
        head == MAGIC) {
      return true;
    }
    // Some FUSE volumes (fusefat) show what was just written only through a
    // descriptor opened after it: the new record is looked at once more.
    if (static_cast<std::size_t>(st.st_size) < MAGIC.size()) {
      ::close(fd_);
      fd_ = ::open(path_of(RECORD_NAME).c_str(),
                   O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && our_record(st) &&
          ::pread(fd_, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
          head == MAGIC) {
        return true;
      }
    }
  }
  // Taken by something that is not ours: nothing is noted, so nothing made
  // in this folder will later be taken for a leftover.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // A journal that names nothing goes, where no other run holds it.
  if (journal_ >= 0) {
    const auto journal = journal_of(journal_);
    if (journal && journal->whole && journal->entries.empty() &&
        ofd_lock(journal_, F_WRLCK, 0, 0, false) == 0 && still_at(journal_, journal_path_)) {
      ::unlink(journal_path_.c_str());
    }
  }
  close_journal();
  unusable_ = true;
  return false;
}

bool Record::reopen_if_replaced(int dir) {
  struct stat ours, there;
  // Where the file system numbers an item anew at each look-up, the record
  // still has its name while a record stands there.
  if (::fstat(fd_, &ours) == 0 && ours.st_nlink > 0 &&
      ::fstatat(dir, path_at(dir, RECORD_NAME).c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      (same_file(ours, there) || (unstable_ && S_ISREG(there.st_mode)))) {
    return false;
  }
  ::close(fd_);
  fd_ = -1;
  present_ = false;
  let_go_.clear();  // their locks went with the descriptor
  return true;
}

Record::Claim Record::claim(const std::string& target) {
  if (held_.contains(target)) return Claim::Ours;
  unlock_let_go(false);
  for (int tries = 0; tries < 4 && open_for_notes(); ++tries) {
    const int e = ofd_lock(fd_, F_WRLCK, lock_byte(target), 1, false);
    if (busy(e)) return Claim::Busy;
    if (e != 0) break;
    // Removed by a run that ended just before: the lock is on a file nobody
    // else will open. Claims already held, and this run's presence, keep the
    // file where it is.
    if (present_ || !held_.empty() || !reopen_if_replaced()) {
      // Taken while the claim still keeps the record in place, so it stays
      // in place from here to `close`.
      if (!present_) present_ = ofd_lock(fd_, F_RDLCK, PRESENCE_BYTE, 1, false) == 0;
      held_.add(target);
      return Claim::Ours;
    }
  }
  unguarded_ = true;
  held_.add(target);
  return Claim::Ours;
}

void Record::release(const std::string& target) {
  if (!held_.remove(target) || fd_ < 0) return;
  (void)ofd_lock(fd_, F_UNLCK, lock_byte(target), 1, false);
}

void Record::let_go(const std::string& target) {
  // One unlock of every name's byte would take a name still claimed too.
  if (held_.size() > 1 || !held_.contains(target) || fd_ < 0) return release(target);
  held_.clear();
  if (let_go_.empty()) let_go_since_ = std::chrono::steady_clock::now();
  let_go_.push_back(lock_byte(target));
  unlock_let_go(false);
}

void Record::unlock_let_go(bool now) {
  if (let_go_.empty()) return;
  if (!held_.empty()) {
    // One unlock of every name's byte would take a claimed name too: only
    // when it must wait no longer, byte by byte, each one no claimed name
    // shares.
    if (!now) return;
    for (const off_t at : let_go_) {
      const bool shared = std::ranges::any_of(
          held_.names(), [at](const std::string& name) { return lock_byte(name) == at; });
      if (!shared && fd_ >= 0) (void)ofd_lock(fd_, F_UNLCK, at, 1, false);
    }
    let_go_.clear();
    return;
  }
  if (!now && let_go_.size() < LET_GO_AT_ONCE &&
      std::chrono::steady_clock::now() - let_go_since_ < LET_GO_WAIT) {
    return;
  }
  let_go_.clear();
  if (fd_ >= 0) (void)ofd_lock(fd_, F_UNLCK, FIRST_NAME_BYTE, NAME_BYTES, false);
}

void Record::note(const std::string& name, ino_t ino) {
  working_[name].push_back(ino);
  gone_.erase(entry_of(ino, name));
  if (!open_for_notes()) return;
  std::string entry = entry_of(ino, name);
  entry.push_back('\0');
  write_entry(entry);
}

void Record::mark(char mark, const std::string& name, ino_t ino, const std::string& target,
                  const Stamp& stamp) {
  if (mark != PLACEHOLDER) {
    working_[name].push_back(ino);
    gone_.erase(entry_of(ino, name));
  }
  if (!open_for_notes()) return;
  write_entry(marked_entry(mark, ino, name, target, stamp));
}

void Record::settle(const std::string& name) {
  auto it = working_.find(name);
  if (it == working_.end()) return;
  for (ino_t ino : it->second) gone_.insert(entry_of(ino, name));
  working_.erase(it);
}

void Record::keep(const std::string& name) { working_.erase(name); }

bool by_name(std::span<const Entry> entries, const Entry& e) {
  if (e.mark != 0 || e.name.contains(".ksbak")) return false;
  return std::ranges::none_of(entries, [&e](const Entry& other) {
    return other.mark != 0 && other.mark != PLACEHOLDER && other.name == e.name;
  });
}

bool Record::is_item(const Entry& e, const struct stat& st) const {
  // Anything that may be ours keeps the journal: where the file system
  // numbers an item anew at each look-up, any item at a name it lists.
  return e.ino == st.st_ino || unstable_;
}

bool Record::leftover(const std::string& name, const struct stat& st) {
  if (unguarded_ || working_.contains(name) || !ours(st)) return false;
  const std::vector<Entry> all = entries();
  for (const Entry& e : all) {
    if (names_an_item(e) && e.name == name &&
        (e.ino == st.st_ino || (unstable_ && by_name(all, e)))) {
      return true;
    }
  }
  return false;
}

bool Record::listed(const std::string& name) {
  if (unguarded_ || working_.contains(name)) return false;
  for (const Entry& e : entries()) {
    if (names_an_item(e) && e.name == name) return true;
  }
  return false;
}

std::vector<Entry> Record::entries() const {
  if (journal_ < 0) return read_journal(real_path_of(folder_));
  const auto journal = journal_of(journal_);
  return journal ? journal->entries : std::vector<Entry>{};
}

void Record::close(int dir) {
  working_.clear();
  held_.clear();
  let_go_.clear();  // their locks go with the descriptor
  if (fd_ < 0) {
    close_journal();
    return;
  }
  // Under a lock of the whole file no commit of any process works in this
  // folder; one that opened the record meanwhile finds it gone once it has
  // its lock, and opens a new one. Where no lock can be had at all, the
  // record is judged by its entries alone.
  const int e = ofd_lock(fd_, F_WRLCK, 0, 0, false);
  if (!busy(e) && !reopen_if_replaced(dir)) {
    // A journal that cannot be read may name anything: it stays.
    const auto journal = journal_ >= 0 ? journal_of(journal_) : std::optional<Journal>(Journal{});
    bool left = !journal || !journal->whole;
    for (const Entry& entry : journal ? journal->entries : std::vector<Entry>{}) {
      // A placeholder is gone once anything was renamed over it, and its
      // number may have been given to an item made since.
      if (entry.mark == PLACEHOLDER || gone_.contains(entry_of(entry.ino, entry.name))) continue;
      struct stat st;
      if (::fstatat(dir, path_at(dir, entry.name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          is_item(entry, st)) {
        left = true;
        break;
      }
    }
    if (!left) {
      // The record first, then the journal: a kill in between leaves a
      // journal naming nothing, which the next start clears, while the other
      // order would leave the record where no start looks. The journal goes
      // only where no other run (or start) holds it.
      // A record that holds more than its first line was not made by this
      // program (one brought in from elsewhere): it stays, and so does the
      // journal, which the next start then clears.
      struct stat st;
      const bool plain = ::fstat(fd_, &st) == 0 && st.st_size == static_cast<off_t>(MAGIC.size());
      const bool removed =
          plain && (::unlinkat(dir, path_at(dir, RECORD_NAME).c_str(), 0) == 0 || errno == ENOENT);
      if (after_record_removed != nullptr) after_record_removed();
      if (removed && journal_ >= 0 && ofd_lock(journal_, F_WRLCK, 0, 0, false) == 0 &&
          still_at(journal_, journal_path_)) {
        ::unlink(journal_path_.c_str());
      }
    }
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  close_journal();
  present_ = false;
  gone_.clear();
}

}  // namespace ks_core::ops::hidden
