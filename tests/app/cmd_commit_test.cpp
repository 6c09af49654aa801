// Drops, imports and the synchronous copy or move commit their items as the
// background copy does: a kill at any point leaves each target whole or
// absent, never a part of a file or of a tree under its real name, and the
// sources as they were.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "app/cmd_fixture.hpp"
#include "support/fs_faults.hpp"

namespace ks_app::test {
namespace {

using Json = nlohmann::ordered_json;

constexpr int TREE_FILES = 8;

// Makes 3 MiB whose letters repeat every 23 bytes, 'a' to 'w'. 23 shares no factor with a power of
// two, so a block of such a size that is lost or misplaced shifts the text: byte 4096 is 'c' (4096
// % 23 = 2), while byte 0 is 'a'.
std::string big_data() {
  std::string data(3u << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  return data;
}

// Copies by reading and writing, so that a large file takes several steps.
struct ByHand : ks_test::FaultyFs {
  // The comma sets errno before -1 is returned, as a failing system call would, so the caller can
  // tell a refused method from a broken copy.
  int clone(int, int) override { return errno = EOPNOTSUPP, -1; }
  ssize_t copy_file_range(int, int, std::size_t) override { return errno = EXDEV, -1; }
};

struct CommitRig : CmdRig {
  CommitRig()
      : CmdRig(false, [](ks_test::TempDir& t) {
          t.write("left/big.bin", big_data());
          for (int i = 0; i < TREE_FILES; ++i) {
            t.write("left/tree/sub/f" + std::to_string(i), "file " + std::to_string(i));
          }
        }) {
    // Both items are selected straight in the model, without a command. The loop marks entries by
    // name, so it relies on the left panel having been listed while the base was built.
    state.with([](ks_core::workspace::Workspace& w) {
      for (auto& e : w.left.entries) {
        if (e.name == "big.bin" || e.name == "tree") e.flags |= ks_core::model::ENTRY_SELECTED;
      }
    });
  }
  // "whole", "absent", or "broken" for anything else.
  std::string big(const std::string& folder) {
    const std::string path = tree.at(folder + "/big.bin");
    if (!ks_test::exists(path)) return "absent";
    // The full content is compared, so a file of the right length with wrong bytes still counts as
    // broken.
    return ks_test::file_text(path) == big_data() ? "whole" : "broken";
  }
  std::string folder_tree(const std::string& folder) {
    const std::string root = tree.at(folder + "/tree");
    if (!ks_test::exists(root)) return "absent";
    // Once the root exists, f0 to f7 must each hold their own text; a single short or swapped file
    // makes the tree broken.
    for (int i = 0; i < TREE_FILES; ++i) {
      const std::string name = root + "/sub/f" + std::to_string(i);
      if (ks_test::file_text(name) != "file " + std::to_string(i)) return "broken";
    }
    return "whole";
  }
};

TEST(CommitCmds, AKillAtAnyStepOfADropImportOrCopyLeavesEachTargetWholeOrAbsent) {
  struct Command {
    const char* what;
    bool move;
    // A function rather than a ready payload, because the generations and paths belong to the rig,
    // and each round builds a new one.
    std::function<Json(CommitRig&)> args;
    const char* name;
  };
  const std::vector<Command> commands = {
      {"drop", false,
       [](CommitRig& r) {
         return Json{{"fromSide", "left"},
                     {"fromGen", r.gen(Side::Left)},
                     {"name", ""},
                     {"toSide", "right"},
                     {"toGen", r.gen(Side::Right)}};
       },
       "panel_drop"},
      {"import", false,
       [](CommitRig& r) {
         return Json{{"side", "right"},
                     {"gen", r.gen(Side::Right)},
                     {"paths", {r.tree.at("left/big.bin"), "file://" + r.tree.at("left/tree")}}};
       },
       "panel_import"},
      {"copy", false,
       [](CommitRig& r) {
         return Json{{"side", "left"},     {"gen", r.gen(Side::Left)}, {"dest", r.tree.at("right")},
                     {"moveItems", false}, {"preserve", true},         {"name", ""}};
       },
       "panel_transfer"},
      {"move to another volume", true,
       [](CommitRig& r) {
         return Json{{"side", "left"},    {"gen", r.gen(Side::Left)}, {"dest", r.tree.at("right")},
                     {"moveItems", true}, {"preserve", true},         {"name", ""}};
       },
       "panel_transfer"},
  };
  for (const Command& c : commands) {
    // The loop has no end of its own: n moves the kill one step later each round until the command
    // outruns it. A fresh rig per round keeps the leavings of one kill out of the next.
    for (int n = 0;; ++n) {
      const std::string where = std::string(c.what) + ", killed before step " + std::to_string(n);
      CommitRig r;
      ByHand io;
      io.die_at = n;
      io.elsewhere = c.move;
      r.env->io = &io;
      const Json payload = c.args(r);
      // The command runs in a child, so the kill ends that child and the test lives on to inspect
      // the files it left on disk.
      const ks_test::Ended ended = ks_test::in_child([&] { return r.send(c.name, payload).ok; });
      // Killed and finished are both fine here; a command that answers with an error is not, since
      // its files would prove nothing about kills.
      ASSERT_NE(ended, ks_test::Ended::Failed) << where;
      for (const std::string item : {"big", "tree"}) {
        const auto of = [&](const char* side) {
          return item == "big" ? r.big(side) : r.folder_tree(side);
        };
        EXPECT_NE(of("right"), "broken") << where << ": " << item;
        if (c.move) {
          // Moved, or still where it was; never neither.
          EXPECT_TRUE(of("left") == "whole" || of("right") == "whole") << where << ": " << item;
          // With the check above, this lets the source be absent only when the target is whole. A
          // source tree taken away file by file under its real name would show up here as broken.
          EXPECT_NE(of("left"), "broken") << where << ": " << item;
        } else {
          EXPECT_EQ(of("left"), "whole") << where << ": " << item;
        }
      }
      // The kill never struck, so n has passed the last step and the rounds are complete. Both
      // targets must now be whole: absent was acceptable until here, and a command that copied
      // nothing would otherwise pass.
      if (ended == ks_test::Ended::Finished) {
        EXPECT_EQ(r.big("right"), "whole") << where;
        EXPECT_EQ(r.folder_tree("right"), "whole") << where;
        break;
      }
      // Stops a command that never gets to its end: round 199 may still go on, round 200 fails the
      // test.
      ASSERT_LT(n, 200) << c.what << " never finished";
    }
  }
}

}  // namespace
}  // namespace ks_app::test
