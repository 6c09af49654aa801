// Another user's hidden files in a folder everyone may write to (mode 1777,
// as the system's temporary folder): a record of hidden copies whose locks
// are held, one too large to read, a backup planted under the name a copy
// would put back. None of it is ours: a copy into the folder neither waits
// on it, nor reads, writes or removes it, nor renames it into its target,
// and goes on as in a folder without it; also where the system refuses to
// open another user's file there (fs.protected_regular).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ops.hpp"
#include "core/transfer.hpp"
#include "support/as_nobody.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core;

namespace {

std::atomic<bool> no_cancel{false};

const std::string RECORD_HEAD = "Hidden copies made by Tarvelo; do not edit.\n";
const std::string PAYLOAD(3 << 20, 'v');
// The other user; the victim is root, or 65534.
constexpr uid_t OTHER = 65533;
constexpr uid_t NOBODY = 65534;
// Long enough for any copy here, short enough that a copy blocked for ever
// fails the test instead of holding up the run.
constexpr std::chrono::seconds DEADLINE{20};

// `shared`, mode 1777 and the caller's, inside a folder anyone may pass
// through, and the victim's file to copy into it.
struct Shared {
  ks_test::TempDir dir;
  std::string path = dir.mkdir("shared");
  std::string src = dir.write("src/report.bin", PAYLOAD);
  std::string dst = path + "/report.bin";
  uid_t victim = 0;  // who copies into it

  Shared() {
    ::chmod(dir.path().c_str(), 0711);
    ::chmod(path.c_str(), 01777);
  }
  std::string at(const std::string& name) const { return path + "/" + name; }
  // A file of the other user's in the shared folder.
  std::string plant(const std::string& name, const std::string& bytes, mode_t mode,
                    uid_t owner = OTHER) const {
    const std::string p = at(name);
    ks_test::write_file(p, bytes, mode);
    EXPECT_EQ(::chown(p.c_str(), owner, owner), 0) << p;
    EXPECT_EQ(::chmod(p.c_str(), mode), 0) << p;
    return p;
  }
};

// An open-file-description lock held through a description of its own, as
// another process holds it.
class Held {
 public:
  Held(const std::string& path, off_t start, off_t len)
      : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    EXPECT_EQ(::fcntl(fd_, F_OFD_SETLK, &fl), 0) << path;
  }
  ~Held() { ::close(fd_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  int fd_;
};

long peak_kib() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// What the victim's plan and copy of its file into the shared folder make of
// it, in a child within the deadline: whether the plan takes the name for
// taken ("exists" or "free"), "done" or the copy's error, and the growth of
// the child's peak memory in MiB.
std::string copy_in(const Shared& s, uid_t victim) {
  auto body = [&] {
    std::string out = ops::backup_waiting(s.dst) ? "exists " : "free ";
    const long before = peak_kib();
    auto r = ops::commit_item(s.src, s.dst, ops::Move::No, ops::Preserve::No, ops::Overwrite::Yes,
                              no_cancel);
    const long grown = (peak_kib() - before) / 1024;
    return out + (r ? std::string("done") : r.error().display()) + " " + std::to_string(grown);
  };
  return victim == 0 ? ks_test::in_child_within(DEADLINE, body)
                     : ks_test::as_nobody_within(DEADLINE, body);
}

// Sets fs.protected_regular for the life of the object, then puts back what
// it was; `set` is false where the caller may not change it.
class ProtectedRegular {
 public:
  explicit ProtectedRegular(const std::string& value) {
    was_ = ks_test::file_text(PATH);
    set = !was_.empty() && write(value);
  }
  ~ProtectedRegular() {
    if (set) write(was_);
  }
  ProtectedRegular(const ProtectedRegular&) = delete;
  ProtectedRegular& operator=(const ProtectedRegular&) = delete;
  bool set = false;

 private:
  static constexpr const char* PATH = "/proc/sys/fs/protected_regular";
  static bool write(const std::string& value) {
    const int fd = ::open(PATH, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    ::close(fd);
    return ok;
  }
  std::string was_;
};

// A record's first line, then entries of 4 bytes up to 16 MiB: read whole,
// each would be an object of its own.
std::string tiny_entries() {
  std::string text = RECORD_HEAD;
  while (text.size() < (16u << 20)) text.append("1 a\0", 4);
  return text;
}

std::string owner_and_text(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_uid) + " " + ks_test::file_text(path);
}

}  // namespace

TEST(OpsForeign, AnotherUsersRecordOrBackupIsNeitherWaitedOnReadNorPutInPlace) {
  if (!ks_test::can_drop_rights()) GTEST_SKIP() << ks_test::kNeedsRoot;
  const std::string record = ".tarvelo.ksmade";
  const std::string backup = ".report.bin.ksbak";
  const std::string partial = ".report.bin.kspart";
  // The other user's item `name`, and their record naming it by its inode.
  auto plant_listed = [&](const Shared& s, const std::string& name) {
    struct stat st {};
    ::lstat(s.plant(name, "theirs", 0644).c_str(), &st);
    s.plant(record, RECORD_HEAD + std::to_string(st.st_ino) + " " + name + '\0', 0666);
  };
  struct Case {
    const char* what;
    // Plants the hostile files; answers a lock held on one of them, if any.
    std::function<std::optional<Held>(const Shared&)> plant;
  };
  const std::vector<Case> cases = {
      {"a record whose first byte is locked before its first line is written",
       [&](const Shared& s) -> std::optional<Held> {
         return std::optional<Held>(std::in_place, s.plant(record, "", 0666), 0, 1);
       }},
      {"a record locked over every byte",
       [&](const Shared& s) -> std::optional<Held> {
         return std::optional<Held>(std::in_place, s.plant(record, RECORD_HEAD, 0666), 0, 0);
       }},
      {"a record of 16 MiB of tiny entries",
       [&](const Shared& s) -> std::optional<Held> {
         s.plant(record, tiny_entries(), 0666);
         return std::nullopt;
       }},
      {"our own record of tiny entries past 64 MiB",
       [&](const Shared& s) -> std::optional<Held> {
         // Sparse past its entries: it takes no room, but it would be
         // read whole if it were read at all.
         const std::string p = s.plant(record, tiny_entries(), 0600, s.victim);
         EXPECT_EQ(::truncate(p.c_str(), (off_t{64} << 20) + 1), 0) << p;
         return std::nullopt;
       }},
      {"a backup that the other user's record names",
       [&](const Shared& s) -> std::optional<Held> {
         plant_listed(s, backup);
         return std::nullopt;
       }},
      {"a partial under the usual hidden name that the other user's record names",
       [&](const Shared& s) -> std::optional<Held> {
         plant_listed(s, partial);
         return std::nullopt;
       }},
      {"a backup planted under a name our own record names",
       [&](const Shared& s) -> std::optional<Held> {
         s.plant(backup, "theirs", 0644);
         s.plant(record, RECORD_HEAD + "4 " + backup + '\0', 0600, s.victim);
         return std::nullopt;
       }},
      {"our own record whose first line a stopped run of ours never finishes",
       [&](const Shared& s) -> std::optional<Held> {
         return std::optional<Held>(std::in_place, s.plant(record, "", 0600, s.victim), 0, 1);
       }},
  };
  // Where the system refuses to open another user's file in a sticky folder,
  // the copy goes on the same way.
  for (const char* protect : {"0", "1"}) {
    ProtectedRegular setting(protect);
    if (!setting.set) {
      std::cout << "fs.protected_regular cannot be set to " << protect
                << " here: the cases run with it as it is\n";
    }
    for (const uid_t victim : {uid_t{0}, NOBODY}) {
      for (const Case& c : cases) {
        const std::string where = std::string(c.what) + ", fs.protected_regular " + protect +
                                  ", copied by " + std::to_string(victim);
        Shared s;
        s.victim = victim;
        std::optional<Held> held = c.plant(s);
        const std::string record_was = owner_and_text(s.at(record));
        const std::string backup_was = owner_and_text(s.at(backup));
        const std::string partial_was = owner_and_text(s.at(partial));
        // The plan does not take the other user's backup for the target, and
        // the copy neither waits, nor reads the other user's record.
        const std::string outcome = copy_in(s, victim);
        if (!outcome.starts_with("free done ")) {
          ADD_FAILURE() << where << ": " << outcome;
          continue;
        }
        EXPECT_LT(std::stol(outcome.substr(10)), 32) << where << ": MiB more at the peak";
        EXPECT_EQ(ks_test::file_text(s.dst), PAYLOAD) << where;
        // What the other user made is as it was, and where it was.
        if (record_was.starts_with(std::to_string(OTHER))) {
          // Compared whole, but not printed: it may be 16 MiB.
          EXPECT_TRUE(owner_and_text(s.at(record)) == record_was) << where;
        }
        EXPECT_EQ(owner_and_text(s.at(backup)), backup_was) << where;
        EXPECT_EQ(owner_and_text(s.at(partial)), partial_was) << where;
      }
    }
  }
}

TEST(OpsForeign, ATransferIntoAFolderWhoseRecordAnotherUserHoldsEndsWhenCancelled) {
  if (!ks_test::can_drop_rights()) GTEST_SKIP() << ks_test::kNeedsRoot;
  Shared s;
  Held held(s.plant(".tarvelo.ksmade", "", 0666), 0, 1);
  const std::string ended = ks_test::in_child_within(DEADLINE, [&] {
    const transfer::XferHandle h = transfer::spawn_xfer({{s.src, s.dst, ops::Overwrite::No}},
                                                        ops::Move::No, ops::Preserve::No);
    // Cancelled while it works (or once it is done): either way it ends.
    for (int n = 0; n < 50 && h.snapshot().phase == "run"; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    h.cancel();
    h.wait_ended();
    return h.snapshot().phase;
  });
  EXPECT_TRUE(ended == "done" || ended == "cancel") << ended;
  // The copy is whole, or there is none, and nothing of it is left hidden.
  EXPECT_EQ(ks_test::file_text(s.src), PAYLOAD);
  if (ks_test::exists(s.dst)) {
    EXPECT_EQ(ks_test::file_text(s.dst), PAYLOAD);
  }
  for (const std::string& name : ks_test::list_names(s.path)) {
    EXPECT_TRUE(name == ".tarvelo.ksmade" || name == "report.bin") << name;
  }
}
