/*
 * Checks the mount table against the machine it runs on, and the decoding of udev label escapes on
 * fixed strings.
 */
#include "platform_linux/mounts.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/space.hpp"

using ks_platform_linux::mounts::LinuxMountTable;
using ks_platform_linux::mounts::unescape_udev;

TEST(Mounts, RealTableNeverGivesTheRootAsAVolume) {
  ks_core::space::set_mount_table(std::make_shared<LinuxMountTable>());
  for (const auto& v : ks_core::space::mounted_volumes()) {
    EXPECT_NE(v.path, "/");
    EXPECT_FALSE(v.id.empty());
  }
  // Whatever this machine's root is called, the boot volume has a name.
  EXPECT_FALSE(ks_core::space::read_boot_volume_name().empty());
  ks_core::space::set_mount_table(nullptr);
}

TEST(Mounts, UdevLabelEscapes) {
  // Only \x with two hex digits after it is decoded; a cut-off \x2 or a \xZZ stays as written.
  EXPECT_EQ(unescape_udev("My\\x20Disk"), "My Disk");
  EXPECT_EQ(unescape_udev("odd\\x2"), "odd\\x2");
  EXPECT_EQ(unescape_udev("\\x2fx\\xZZ"), "/x\\xZZ");
}
