// Copies and moves on file systems unlike the one the tests run on: exFAT
// through FUSE, mounted by each test itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/ops.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core;
using ks_test::LoopMount;

namespace {

std::atomic<bool> no_cancel{false};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

// exFAT stores names as UTF-16: a hidden name cut inside a character is
// refused ("Invalid or incomplete multibyte or wide character").
TEST(OpsVolumes, ANameOf255BytesCommitsOnExFat) {
  LoopMount fs(LoopMount::Kind::ExFat);
  KS_NEED_MOUNT(fs);
  const std::string name = "x" + repeat("\u00e9", 127);
  const std::string target = fs.at(name);
  ks_test::TempDir src;
  const std::string file = src.write("f/" + name, "new");
  const std::string tree = src.mkdir("t/" + name);
  src.write("t/" + name + "/in", "new");
  struct Case {
    const char* what;
    std::string source;
    std::string old;    // what is at the target first: "", "file" or "tree"
    std::string check;  // a file of the new item, below the target
  };
  const Case cases[] = {
      {"a file to a free name", file, "", ""},
      {"a file over a file", file, "file", ""},
      {"a folder to a free name", tree, "", "/in"},
      {"a folder over a folder", tree, "tree", "/in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ks_test::remove_tree(target);
    if (c.old == "file") ks_test::write_file(target, "old");
    if (c.old == "tree") {
      ::mkdir(target.c_str(), 0755);
      ks_test::write_file(target + "/old", "old");
    }
    const auto done = ops::commit_item(c.source, target, false, false, !c.old.empty(), no_cancel);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(ks_test::file_text(target + c.check), "new");
    EXPECT_EQ(ks_test::list_names(fs.path()), std::vector<std::string>{name});
  }
}
