// Replacing a folder keeps the old one recoverable: it goes to the Trash where
// its file system has one and is deleted only where no Trash takes it; a file
// keeps the plain overwrite.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/ops.hpp"
#include "core/transfer.hpp"
#include "support/fake_trash.hpp"
#include "support/fs_faults.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core;

namespace {

// Passed to each commit_item call below and never set, so no case ends through cancellation.
std::atomic<bool> no_cancel{false};

}  // namespace

// Each case builds its own temporary folder, bin and fakes, so nothing one case leaves behind can
// satisfy or spoil the next.
TEST(OpsReplace, AFolderReplacedByOverwriteGoesToTheTrashWithWhatOnlyItHeld) {
  struct Case {
    const char* what;
    bool move, elsewhere, refuse, folders;
  };
  for (const Case c : {Case{"copy", false, false, false, true},
                       Case{"move within the volume", true, false, false, true},
                       Case{"move from another volume", true, true, false, true},
                       Case{"no Trash on that volume", false, false, true, true},
                       Case{"a file over a file", false, false, false, false}}) {
    ks_test::TempDir dir;
    dir.mkdir("bin");
    const std::string src = dir.at("src"), dst = dir.at("dst");
    if (c.folders) {
      dir.write("src/a", "new");
      dir.write("dst/a", "old");
      // Only the target has this name, which tells replacing from merging: a merge would leave it
      // in dst, while a replacement must move it out with the old folder.
      dir.write("dst/extra_only_in_target.txt", "keep");
    } else {
      dir.write("src", "new");
      dir.write("dst", "old");
    }
    ks_test::FakeTrash trash;
    trash.bin = dir.at("bin");
    trash.refuse = c.refuse;
    ks_test::FaultyFs io;
    io.elsewhere = c.elsewhere;
    auto r = ops::commit_item(src, dst, c.move ? ops::Move::Yes : ops::Move::No, ops::Preserve::Yes,
                              ops::Overwrite::Yes, no_cancel, io, &trash);
    ASSERT_TRUE(r) << c.what << ": " << r.error().display();
    EXPECT_EQ(ks_test::file_text(c.folders ? dst + "/a" : dst), "new") << c.what;
    // In the file case dst is a plain file, so this path cannot exist and the check holds
    // trivially.
    EXPECT_FALSE(ks_test::exists(dst + "/extra_only_in_target.txt")) << c.what;
    EXPECT_EQ(ks_test::exists(src), !c.move) << c.what;
    // The first three cases expect one trashed item. The refusing Trash and the file over a file
    // expect none, yet both must still end with "new" at dst.
    const bool trashed = c.folders && !c.refuse;
    ASSERT_EQ(trash.taken.size(), trashed ? 1u : 0u) << c.what;
    if (trashed) {
      EXPECT_EQ(trash.taken[0], dst);
      EXPECT_EQ(ks_test::file_text(dir.at("bin/0/extra_only_in_target.txt")), "keep") << c.what;
      EXPECT_EQ(ks_test::file_text(dir.at("bin/0/a")), "old") << c.what;
    }
    // These names would sit beside dst, and none may remain whichever way the old target went.
    for (const char* left : {".dst.kspart", ".dst.ksbak", ".tarvelo.ksmade"}) {
      EXPECT_FALSE(ks_test::exists(dir.at(left))) << c.what << ": " << left;
    }
  }
}

TEST(OpsReplace, RerunningAKilledMoveWithOverwriteKeepsTheCompleteTargetInTheTrash) {
  // A move killed while it deleted its source left the complete copy at the
  // target and half of the source; the user runs it again and chooses
  // "Overwrite".
  ks_test::TempDir dir;
  dir.mkdir("bin");
  for (int i = 0; i < 20; ++i) dir.write("to/album/p" + std::to_string(i), "photo");
  for (int i = 10; i < 20; ++i) dir.write("from/album/p" + std::to_string(i), "photo");
  // The test keeps its own share of the fake so that it can read what was taken after the transfer
  // has ended.
  auto trash = std::make_shared<ks_test::FakeTrash>();
  trash->bin = dir.at("bin");
  const transfer::XferHandle h = transfer::spawn_xfer(
      {{dir.at("from/album"), dir.at("to/album"), ks_core::ops::Overwrite::Yes}},
      ks_core::ops::Move::Yes, ks_core::ops::Preserve::Yes, std::nullopt, {}, trash);
  // The phase, the error and the folders are checked only after this wait, since they describe the
  // finished transfer.
  h.wait_ended();
  EXPECT_EQ(h.snapshot().phase, "done");
  EXPECT_EQ(h.snapshot().error, "");
  ASSERT_EQ(trash->taken.size(), 1u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(ks_test::file_text(dir.at("bin/0/p" + std::to_string(i))), "photo") << i;
    // The source held only p10 to p19, so those are all the new target has; p0 to p9 survive in
    // the bin alone, which is why the old folder must not be deleted.
    EXPECT_EQ(ks_test::exists(dir.at("to/album/p" + std::to_string(i))), i >= 10) << i;
  }
  EXPECT_FALSE(ks_test::exists(dir.at("from/album")));
}
