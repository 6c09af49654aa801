/*
 * Checks how addresses handed to the program become a folder to open. url_path takes the local
 * path out of one URL, folder_of goes through a list of them for the first usable one, and
 * OpenedFolder holds a single result until it is taken. names_other_host looks at the raw argument
 * instead. Only the folder_of test needs real files, which it makes in a temporary folder.
 */
#include "app/services.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace ks_app::services {
namespace {

TEST(UrlPath, FileStyleUrls) {
  EXPECT_EQ(url_path("file:///tmp/a%20b"), "/tmp/a b");
  EXPECT_EQ(url_path("file://localhost/tmp/x"), "/tmp/x");
  EXPECT_EQ(url_path("other:///tmp/x?q#f"), "/tmp/x");
  EXPECT_EQ(url_path("file:/tmp/x"), "/tmp/x");
  // %ff becomes the raw byte 0xff, so a path need not be valid UTF-8. The expected literal is
  // split because "b" is a hex digit and would be read as part of the \xff escape.
  EXPECT_EQ(url_path("file:///a%ffb"), std::string("/a\xff"
                                                   "b"));
  EXPECT_FALSE(url_path("file://server/tmp/x"));
  EXPECT_FALSE(url_path("mailto:someone"));
  EXPECT_FALSE(url_path("/tmp/no-scheme"));
  EXPECT_FALSE(url_path("file://localhost"));
}

// GLib drops a "file:" address's host before the program sees it, so an
// address of another machine is told apart while it is still the argument.
TEST(NamesOtherHost, FileAddressesWithAHostOtherThanThisMachine) {
  struct Case {
    const char* arg;
    bool other;
  };
  for (auto c : {Case{"file://otherhost/tmp/x", true}, Case{"FILE://server/", true},
                 Case{"file://otherhost", true}, Case{"file://user@host/x", true},
                 Case{"file:///tmp/x", false}, Case{"file://localhost/tmp/x", false},
                 Case{"file:/tmp/x", false}, Case{"/tmp/x", false}, Case{"file://", false},
                 Case{"smb://server/share", false}, Case{"notes.txt", false}}) {
    EXPECT_EQ(names_other_host(c.arg), c.other) << c.arg;
  }
}

TEST(FolderOf, PicksFirstUsableUrl) {
  const ks_test::TempDir tmp;
  const std::filesystem::path dir = tmp.path();
  std::filesystem::create_directories(dir / "with space");
  std::ofstream(dir / "doc.txt") << "x";
  std::filesystem::create_directory_symlink(dir / "with space", dir / "link");
  const std::string d = dir.string();
  EXPECT_EQ(folder_of({"file://server" + d, "file://" + d + "/with%20space"}), d + "/with space");
  // A file stands for its parent folder, and the first usable URL wins even when a later one names
  // a folder directly.
  EXPECT_EQ(folder_of({"file://" + d + "/doc.txt", "file://" + d + "/with%20space"}), d);
  // The parent is given although "missing" was never created, so a caller can receive a folder
  // that does not exist.
  EXPECT_EQ(folder_of({"file://" + d + "/missing/thing"}), d + "/missing");
  // A link to a folder keeps its own path and is not resolved to its target.
  EXPECT_EQ(folder_of({"file://" + d + "/link"}), d + "/link");
  EXPECT_EQ(folder_of({"file:///"}), "/");
  // "%00" would cut the path short at the folder before it: not a folder to open.
  EXPECT_EQ(folder_of({"file://" + d + "%00/doc.txt", "file://" + d + "/doc.txt"}), d);
  EXPECT_FALSE(folder_of({"https://example.com"}));
  EXPECT_FALSE(folder_of({}));
}

TEST(OpenedFolderSlot, LaterReplacesAndTakeEmpties) {
  OpenedFolder slot;
  EXPECT_FALSE(slot.take());
  slot.store("/a");
  slot.store("/b");
  // The slot is no queue: storing /b discards /a, and a value is handed over once.
  EXPECT_EQ(slot.take(), "/b");
  EXPECT_FALSE(slot.take());
}

}  // namespace
}  // namespace ks_app::services
