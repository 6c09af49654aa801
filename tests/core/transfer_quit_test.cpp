// Quitting while a move replaces a folder whose old copy is slow to go to the
// Trash (a network or FUSE volume): the program's exit never empties a
// partial copy the transfer may still rename into place, and the transfer
// stops between two steps. Whatever the moment, the source is whole, or the
// new target is, and the old folder is whole at its name or in the Trash.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/ops.hpp"
#include "core/transfer.hpp"
#include "support/fs_faults.hpp"
#include "support/job_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core;
using namespace std::chrono_literals;

namespace {

// The moved tree: FOLDERS folders of FILES files each.
constexpr int FOLDERS = 60;
constexpr int FILES = 5;

// Where the program is told to quit.
enum class Point { Copying, Trashing, Trashed, Placed };

std::string entry(int folder, int file) {
  return "/d" + std::to_string(folder) + "/f" + std::to_string(file);
}

// Nothing here is about durability: flushes are skipped, so that the
// files take no time.
struct NoFlush : ks_test::FaultyFs {
  int start_writeback(int) override { return 0; }
  int fdatasync(int) override { return 0; }
  int fsync(int) override { return 0; }
};

struct Seam : NoFlush {
  Point point = Point::Copying;
  std::atomic<bool>* quit = nullptr;
  std::atomic<bool> trashed{false};
  std::atomic<int> created{0};
  int open_at(int dir_fd, const char* path, int flags, mode_t mode) override {
    if ((flags & O_CREAT) && point == Point::Copying && ++created == FOLDERS) *quit = true;
    return NoFlush::open_at(dir_fd, path, flags, mode);
  }
  int fsync(int) override {
    // The new folder is in place and its name is being made durable.
    if (point == Point::Placed && trashed) *quit = true;
    return 0;
  }
};

// A Trash that takes its time: it keeps the old folder until the test has
// looked at what the exit left (`go`), or until the partial copy starts to
// lose folders (should anything but the transfer ever empty it). The outer
// bound only ends a hang.
struct SlowTrash : platform::Trash {
  std::string bin, partial;
  Seam* seam = nullptr;
  std::atomic<bool>* quit = nullptr;
  std::atomic<bool> go{false};
  model::Result<std::string> trash(const std::string& path) override {
    if (seam->point == Point::Trashing) *quit = true;
    const auto until = std::chrono::steady_clock::now() + 60s;
    struct stat st;
    while (!go && std::chrono::steady_clock::now() < until && ::stat(partial.c_str(), &st) == 0 &&
           st.st_nlink == 2 + FOLDERS) {
      std::this_thread::sleep_for(100us);
    }
    const std::string to = bin + "/tree";
    if (::rename(path.c_str(), to.c_str()) != 0) return model::fail(model::io_err(errno));
    seam->trashed = true;
    if (seam->point == Point::Trashed) *quit = true;
    return to;
  }
};

bool whole_new(const std::string& tree) {
  if (ks_test::list_names(tree).size() != static_cast<std::size_t>(FOLDERS)) return false;
  for (int d = 0; d < FOLDERS; ++d) {
    if (ks_test::list_names(tree + "/d" + std::to_string(d)).size() != FILES) return false;
    for (int f = 0; f < FILES; ++f) {
      if (ks_test::file_text(tree + entry(d, f)) != entry(d, f)) return false;
    }
  }
  return true;
}

bool whole_old(const std::string& tree) {
  return ks_test::list_names(tree) == std::vector<std::string>{"a", "only_old"} &&
         ks_test::file_text(tree + "/a") == "old";
}

}  // namespace

TEST(TransferQuit, QuitAtAnyPointOfAFolderOverwritingMoveLeavesEveryTreeWhole) {
  // What each answer of the run on the small volume means.
  const char* const failures[] = {
      "",
      "the exit took away a partial the transfer could still rename",
      "a placed tree was emptied",
      "the moved tree is lost",
      "the old tree is lost",
      "the transfer left a hidden copy behind",
      "the next move of that name failed",
      "the next move left something behind",
  };
  for (Point point : {Point::Copying, Point::Trashing, Point::Trashed, Point::Placed}) {
    // At once after the exit's wait, as the program ends; or only once the
    // transfer has ended too (an exit slowed by something else).
    for (bool at_once : {true, false}) {
      const std::string where =
          "quit at point " + std::to_string(static_cast<int>(point)) + (at_once ? ", at once" : "");
      ks_test::TempDir t;
      for (int d = 0; d < FOLDERS; ++d) {
        for (int f = 0; f < FILES; ++f) t.write("src/tree" + entry(d, f), entry(d, f));
      }
      const std::string src = t.at("src/tree"), vol = t.mkdir("vol");
      // The old folder lies on another file system, with its Trash.
      const int rc = ks_test::on_small_tmpfs(vol, "8m", [&]() -> int {
        const std::string dst = vol + "/dst/tree", bin = vol + "/bin";
        for (const std::string& folder : {vol + "/dst", dst, bin}) ::mkdir(folder.c_str(), 0755);
        ks_test::write_file(dst + "/a", "old");
        ks_test::write_file(dst + "/only_old", "x");
        const ks_test::Ended ended = ks_test::in_child([&] {
          std::atomic<bool> quit{false};
          Seam seam;
          seam.point = point;
          seam.quit = &quit;
          auto trash = std::make_shared<SlowTrash>();
          trash->bin = bin;
          trash->partial = vol + "/dst/.tree.kspart";
          trash->seam = &seam;
          trash->quit = &quit;
          auto h = std::make_shared<transfer::XferHandle>(transfer::spawn_xfer(
              {{src, dst, ks_core::ops::Overwrite::Yes}}, ks_core::ops::Move::Yes,
              ks_core::ops::Preserve::Yes, std::nullopt, {}, trash, &seam));
          if (!ks_test::wait_until([&] { return quit.load() || h->ended(); })) return false;
          (void)transfer::abandon({h}, std::chrono::steady_clock::now() + 200ms);
          // The exit never takes away a partial the thread may still rename.
          if (point == Point::Trashing && !h->ended() && !ks_test::exists(trash->partial)) {
            return false;
          }
          if (at_once) _exit(0);
          trash->go = true;
          h->wait_ended();
          _exit(0);
        });
        if (ended != ks_test::Ended::Killed) return 1;
        // Never a placed tree emptied: the target is whole, new or old.
        const bool placed = whole_new(dst);
        if (ks_test::exists(dst) && !placed && !whole_old(dst)) return 2;
        if (!whole_new(src) && !placed) return 3;
        if (!whole_old(dst) && !whole_old(bin + "/tree")) return 4;
        // Once the transfer let go of its item, it took its partial away.
        if (!at_once && ks_test::list_names(vol + "/dst").size() > 1) return 5;
        // The next move of that name clears what a quit left and ends clean.
        if (whole_new(src)) {
          std::atomic<bool> no_cancel{false};
          NoFlush io;
          if (!ops::commit_item(src, dst, ops::Move::Yes, ops::Preserve::Yes, ops::Overwrite::Yes,
                                no_cancel, io) ||
              !whole_new(dst)) {
            return 6;
          }
          if (ks_test::list_names(vol + "/dst") != std::vector<std::string>{"tree"}) return 7;
        }
        return 0;
      });
      if (rc == ks_test::CANNOT_MOUNT) GTEST_SKIP() << "cannot mount a tmpfs here";
      ASSERT_GE(rc, 0) << where;
      ASSERT_LT(rc, 8) << where;
      EXPECT_EQ(rc, 0) << where << ": " << failures[rc];
    }
  }
}
