// What a copy or move does when the world changes under it: a source written
// to or cut short while it is read (or after, before a move deletes it), and
// the target folder moved away or replaced while a partial is written in it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "core/ops.hpp"
#include "core/transfer.hpp"
#include "support/fs_faults.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core;

namespace {

std::atomic<bool> no_cancel{false};

std::string bytes(std::size_t n, char base) {
  std::string data(n, '\0');
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>(base + i % 23);
  return data;
}

// Copies by reading and writing, on another volume (a move copies, then
// deletes), and runs `act` once: at the copy's `at_write`-th write, or at
// its first flush.
struct Meddler : ks_test::FaultyFs {
  int at_write = 0;  // 0: at the first flush instead
  std::function<void()> act;
  // Writes and flushes come from several threads: the fault fires once.
  std::atomic<int> writes{0};
  std::atomic<bool> acted{false};
  Meddler() { elsewhere = true; }
  void once() {
    if (!acted.exchange(true)) act();
  }
  int clone(int, int) override { return errno = EOPNOTSUPP, -1; }
  ssize_t copy_file_range(int, int, std::size_t) override { return errno = EXDEV, -1; }
  ssize_t write(int fd, const void* buf, std::size_t count) override {
    if (at_write > 0 && writes.fetch_add(1) + 1 == at_write) once();
    return FaultyFs::write(fd, buf, count);
  }
  int fdatasync(int fd) override {
    if (at_write == 0) once();
    return FaultyFs::fdatasync(fd);
  }
};

void append(const std::string& path, const std::string& more) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
  ::close(fd);
}

constexpr std::size_t LOG = 3u << 20;  // read in several chunks

}  // namespace

TEST(OpsChanged, ASourceChangedWhileCopiedIsNamedTheRestCompletesAndAMoveKeepsIt) {
  // The log is appended to, or cut short, after its first chunk is written;
  // the last item of the selection may fail on its own.
  struct Case {
    const char* name;
    bool move;
    bool cut;
    const char* log;  // the changing file, below src
    bool last_fails = false;
  } cases[] = {
      {"copy-appended", false, false, "log"},
      {"move-cut", true, true, "log"},
      {"move-appended-in-folder", true, false, "d/log"},
      {"copy-cut-in-folder", false, true, "d/log"},
      {"move-appended-then-a-failure", true, false, "log", true},
  };
  for (const Case& c : cases) {
    ks_test::TempDir t;
    const std::string old_log = bytes(LOG, 'a');
    t.write(std::string("src/") + c.log, old_log);
    t.write("src/d/other", "other");
    t.write("src/b", "B");
    t.write("src/x", "X");
    t.write("dst/x", "old x");
    const std::string log = t.at(std::string("src/") + c.log);
    Meddler io;
    io.at_write = 1;
    io.act = [&] {
      if (c.cut) {
        ASSERT_EQ(::truncate(log.c_str(), 1000), 0);
      } else {
        append(log, "more");
      }
    };
    const bool in_folder = std::string(c.log) == "d/log";
    std::vector<transfer::XferItem> items;
    for (const char* n : {"log", "d", "b", "x"}) {
      if ((in_folder && std::string(n) == "log") || (!c.last_fails && std::string(n) == "x")) {
        continue;
      }
      items.push_back({t.at(std::string("src/") + n), t.at(std::string("dst/") + n)});
    }
    const transfer::XferHandle h =
        transfer::spawn_xfer(items, c.move ? ops::Move::Yes : ops::Move::No, ops::Preserve::No,
                             std::nullopt, {}, nullptr, &io);
    h.wait_ended();
    const transfer::XferProgress p = h.snapshot();
    EXPECT_EQ(p.phase, "done") << c.name;
    EXPECT_EQ(p.done, items.size() - (c.last_fails ? 1 : 0)) << c.name;
    EXPECT_EQ(p.error, "Io: " + (c.last_fails ? t.at("dst/x") + " already exists; " : "") + log +
                           (c.move ? " changed while it was moved, so it was not deleted"
                                   : " changed while it was copied; the copy holds what was read"))
        << c.name;
    const std::string now = c.cut ? old_log.substr(0, 1000) : old_log + "more";
    // The source keeps its bytes, changed as they were; the copy holds what
    // was read, and the rest of the selection arrived.
    EXPECT_TRUE(ks_test::file_text(log) == now) << c.name;
    const std::string copied = ks_test::file_text(t.at(std::string("dst/") + c.log));
    EXPECT_TRUE(old_log.starts_with(copied.substr(0, 1000)) && !copied.empty()) << c.name;
    EXPECT_EQ(ks_test::file_text(t.at("dst/b")), "B") << c.name;
    EXPECT_EQ(ks_test::file_text(t.at("dst/d/other")), "other") << c.name;
    EXPECT_EQ(ks_test::exists(t.at("src/b")), !c.move) << c.name;
    EXPECT_EQ(ks_test::exists(t.at("src/d/other")), !c.move) << c.name;
    const std::vector<std::string> names = in_folder
                                               ? std::vector<std::string>{"b", "d", "x"}
                                               : std::vector<std::string>{"b", "d", "log", "x"};
    EXPECT_EQ(ks_test::list_names(t.at("dst")), names) << c.name << ": nothing hidden is left";
  }
}

TEST(OpsChanged, AMoveDeletesOnlySourceFilesThatAreAsItsCopyReadThem) {
  // During the flush, before the source goes: a file is written to, a new
  // one comes; hard links, whose change time the removal itself moves on,
  // are no change.
  struct Case {
    const char* name;
    std::function<void(const ks_test::TempDir&)> meddle;
    const char* error;  // after the source path of d
    std::vector<std::string> kept;
  } cases[] = {
      {"appended",
       [](auto& t) { append(t.at("src/d/a"), "more"); },
       "/a changed while it was moved, so it was not deleted",
       {"a"}},
      {"new file",
       [](auto& t) { t.write("src/d/late", "late"); },
       "/late changed while it was moved, so it was not deleted",
       {"late"}},
      {"hard links", [](auto&) {}, "", {}},
  };
  for (const Case& c : cases) {
    ks_test::TempDir t;
    t.write("src/d/a", "A");
    t.write("src/d/b", "B");
    ASSERT_EQ(::link(t.at("src/d/b").c_str(), t.at("src/d/b2").c_str()), 0);
    Meddler io;
    io.act = [&] { c.meddle(t); };
    auto r = ops::commit_item(t.at("src/d"), t.at("dst"), ops::Move::Yes, ops::Preserve::No,
                              ops::Overwrite::No, no_cancel, io);
    EXPECT_TRUE(io.acted) << c.name;
    EXPECT_EQ(r ? "" : r.error().display(),
              std::string(*c.error ? "Io: " + t.at("src/d") + c.error : ""))
        << c.name;
    EXPECT_EQ(ks_test::file_text(t.at("dst/a")), "A") << c.name;
    EXPECT_EQ(ks_test::file_text(t.at("dst/b2")), "B") << c.name;
    if (c.kept.empty()) {
      EXPECT_FALSE(ks_test::exists(t.at("src/d"))) << c.name;
    } else {
      EXPECT_EQ(ks_test::list_names(t.at("src/d")), c.kept) << c.name;
    }
  }
}

TEST(OpsChanged, FilesThatReportNoSizeAreCopiedWholeAndAreNoChange) {
  ks_test::TempDir t;
  for (const char* proc : {"/proc/version", "/proc/self/cmdline"}) {
    struct stat st;
    ASSERT_EQ(::stat(proc, &st), 0);
    ASSERT_EQ(st.st_size, 0) << proc;
    const std::string dst = t.at(std::string(proc).substr(std::string(proc).rfind('/') + 1));
    auto r = ops::commit_item(proc, dst, ops::Move::No, ops::Preserve::No, ops::Overwrite::No,
                              no_cancel);
    ASSERT_TRUE(r) << proc << ": " << r.error().display();
    EXPECT_FALSE(ks_test::file_text(dst).empty()) << proc;
    EXPECT_EQ(ks_test::file_text(dst), ks_test::file_text(proc)) << proc;
  }
}

TEST(OpsChanged, ATargetFolderMovedAwayDuringTheCopyIsSaidAndKeepsNothingOfIt) {
  // The folder the partial is written in is renamed away (and maybe a new
  // one made at its path) at the copy's second write; or the user cancels
  // right then.
  struct Case {
    const char* name;
    bool replaced;
    bool cancel;
    bool partial_gone = false;  // someone took the unfinished copy away first
  } cases[] = {
      {"renamed away", false, false},
      {"replaced", true, false},
      {"renamed away, then cancelled", false, true},
      {"renamed away, its partial taken away", false, false, true},
  };
  for (const Case& c : cases) {
    ks_test::TempDir t;
    t.write("src/many/big", bytes(LOG, 'a'));
    t.write("src/many/small", "small");
    t.mkdir("dst");
    std::atomic<bool> cancel{false};
    Meddler io;
    io.at_write = 2;
    io.act = [&] {
      ASSERT_EQ(::rename(t.at("dst").c_str(), t.at("away").c_str()), 0);
      if (c.replaced) t.mkdir("dst");
      if (c.cancel) cancel = true;
      if (c.partial_gone) ks_test::remove_tree(t.at("away/.many.kspart"));
    };
    auto r = ops::commit_item(t.at("src/many"), t.at("dst/many"), ops::Move::Yes, ops::Preserve::No,
                              ops::Overwrite::No, cancel, io);
    ASSERT_TRUE(io.acted) << c.name;
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(),
              c.cancel ? "Io: Cancelled"
                       : "Io: " + t.at("dst") +
                             " was moved or replaced while many was being written into it; " +
                             (c.partial_gone ? "nothing of the unfinished copy is left in it"
                                             : "the unfinished copy was taken away"))
        << c.name;
    EXPECT_EQ(ks_test::list_names(t.at("away")), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(ks_test::exists(t.at("dst")), c.replaced) << c.name;
    if (c.replaced) {
      EXPECT_EQ(ks_test::list_names(t.at("dst")), std::vector<std::string>{}) << c.name;
    }
    EXPECT_EQ(ks_test::list_names(t.at("src/many")), (std::vector<std::string>{"big", "small"}))
        << c.name << ": the source is kept whole";
  }
}
