// The mount points at an item or inside a folder, found in a table's text
// over real folders (the table need not be the system's).
#include "core/mount_points.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

using ks_core::mount_points::MountPoints;

TEST(MountPoints, FindsTheMountAtAnItemOrInsideAFolderAsTheItemIsSpelt) {
  ks_test::TempDir t;
  t.mkdir("proj/my usb");
  t.mkdir("proj-a/m");
  t.mkdir("other");
  t.write("file", "x");
  t.write("plain", "x");
  ::symlink(t.at("proj").c_str(), t.at("link").c_str());
  ::symlink(t.path().c_str(), t.at("via").c_str());
  // The table holds resolved paths, escaped as the kernel writes them; a
  // sibling whose name goes on past "proj" sorts between "proj" and what
  // lies inside it.
  char* resolved = ::realpath(t.path().c_str(), nullptr);
  ASSERT_NE(resolved, nullptr);
  const std::string real = resolved;
  std::free(resolved);
  const MountPoints mounts(
      "/dev/sda1 / ext4 rw 0 0\n"
      "tmpfs " +
      real + "/proj/my\\040usb tmpfs rw 0 0\n" + "tmpfs " + real + "/proj-a/m tmpfs rw 0 0\n" +
      "bind " + real + "/file ext4 rw 0 0\n");
  struct Case {
    std::string path;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {t.at("proj"), t.at("proj/my usb")},
      {t.at("proj/"), t.at("proj/my usb")},
      {t.at("proj/my usb"), t.at("proj/my usb")},
      {t.at("via/proj"), t.at("via/proj/my usb")},
      {t.path(), t.at("file")},
      {t.at("file"), t.at("file")},
      {t.at("link"), std::nullopt},  // a link goes alone
      {t.at("other"), std::nullopt},
      {t.at("plain"), std::nullopt},
      {t.at("missing"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(mounts.at_or_inside(c.path), c.found);
  }
  EXPECT_TRUE(mounts.any_inside(t.path()));
  EXPECT_TRUE(mounts.any_inside(t.at("via")));
  EXPECT_FALSE(mounts.any_inside(t.at("other")));
  EXPECT_FALSE(mounts.any_inside(t.at("proj/my usb")));
  EXPECT_EQ(ks_core::mount_points::unescape("a\\040b\\134c\\011d\\9"), "a b\\c\td\\9");
}
