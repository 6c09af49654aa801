// ACLs and extended attributes of a copy: kept with "keep modification date
// and permissions", left behind without it, and in neither case may the copy
// open to the owning group what the source's ACL kept from it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "core/ops.hpp"
#include "support/fs_faults.hpp"
#include "support/temp_dir.hpp"
#include "support/xattrs.hpp"

using namespace ks_core;
using ks_test::ACCESS_ACL;
using ks_test::bits_of;
using ks_test::DEFAULT_ACL;
using ks_test::xattr_of;

namespace {

std::atomic<bool> no_cancel{false};

// A tree whose items hold ACLs and attributes: a file the owning group may
// not touch although a named user may (-rw-rw----+), a file whose mask is
// narrower than the group's own entry, and a folder with a default ACL.
std::string acl_tree(const ks_test::TempDir& dir) {
  const std::string tree = dir.mkdir("tree");
  dir.write("tree/shared.txt", "shared");
  dir.write("tree/masked.txt", "masked");
  dir.write("tree/box/inside.txt", "inside");
  ::chmod(dir.at("tree/shared.txt").c_str(), 0600);
  EXPECT_TRUE(ks_test::set_acl(dir.at("tree/shared.txt"), "u:nobody:rw-,g::---"));
  EXPECT_TRUE(ks_test::set_acl(dir.at("tree/masked.txt"), "u:nobody:rwx,g::rwx,m::r--"));
  EXPECT_TRUE(ks_test::set_acl(dir.at("tree/box"), "u:nobody:r-x,d:u:nobody:rwx"));
  EXPECT_TRUE(ks_test::set_xattr(dir.at("tree/shared.txt"), "user.note", "kept"));
  EXPECT_TRUE(ks_test::set_xattr(dir.at("tree/box"), "user.tag", "box"));
  EXPECT_EQ(bits_of(dir.at("tree/shared.txt")), 0660u) << "the fixture's ACL did not take";
  EXPECT_EQ(bits_of(dir.at("tree/masked.txt")), 0644u) << "the fixture's mask";
  return tree;
}

}  // namespace

TEST(OpsAttrs, ACopyKeepsACLsAndAttributesOnlyWhenAskedAndNeverWidensTheGroup) {
  ks_test::TempDir dir;
  const std::string src = acl_tree(dir);
  ks_test::FaultyFs refusing;
  refusing.xattrs = false;
  struct Case {
    const char* name;
    ops::Preserve preserve;
    ops::FileIo& io;
    bool kept;  // the ACLs and attributes arrive
  };
  for (const Case& c : {Case{"kept", ops::Preserve::Yes, ops::system_io(), true},
                        Case{"plain", ops::Preserve::No, ops::system_io(), false},
                        Case{"kept, refused by the target", ops::Preserve::Yes, refusing, false}}) {
    const std::string dst = dir.at(std::string("copy ") + c.name);
    auto r =
        ops::commit_item(src, dst, ops::Move::No, c.preserve, ops::Overwrite::No, no_cancel, c.io);
    ASSERT_TRUE(r) << c.name << ": " << r.error().display();
    EXPECT_EQ(ks_test::file_text(dst + "/shared.txt"), "shared") << c.name;
    for (const char* item : {"/shared.txt", "/masked.txt", "/box"}) {
      const std::string from = src + item, to = dst + item;
      const std::string none = "<none>";
      EXPECT_EQ(xattr_of(to, ACCESS_ACL), c.kept ? xattr_of(from, ACCESS_ACL) : none)
          << c.name << item;
      EXPECT_EQ(xattr_of(to, DEFAULT_ACL), c.kept ? xattr_of(from, DEFAULT_ACL) : none)
          << c.name << item;
    }
    EXPECT_EQ(xattr_of(dst + "/shared.txt", "user.note"), c.kept ? "kept" : "<none>") << c.name;
    EXPECT_EQ(xattr_of(dst + "/box", "user.tag"), c.kept ? "box" : "<none>") << c.name;
    // Without its ACL the copy keeps the owner's and others' bits, and the
    // owning group only what the ACL gave it: nothing for shared.txt, and
    // read (its entry within the mask) for masked.txt.
    EXPECT_EQ(bits_of(dst + "/shared.txt"), c.kept ? 0660u : 0600u) << c.name;
    EXPECT_EQ(bits_of(dst + "/masked.txt"), 0644u) << c.name;
  }
}

TEST(OpsAttrs, WhatATargetFolderHandsDownStaysOnlyOnAPlainCopy) {
  // A folder whose default ACL lets a named user in and others nothing.
  ks_test::TempDir dir;
  const mode_t old_umask = ::umask(022);
  dir.write("plain/f", "f");
  const std::string out = dir.mkdir("out");
  ASSERT_TRUE(ks_test::set_acl(out, "d:u:nobody:rwx,d:o::---"));
  const std::string reference = out + "/made here";
  ASSERT_EQ(::mkdir(reference.c_str(), 0777), 0);
  // Kept: the copy is what the source was, an item without ACLs.
  ASSERT_TRUE(ops::commit_item(dir.at("plain"), out + "/kept", ops::Move::No, ops::Preserve::Yes,
                               ops::Overwrite::No, no_cancel));
  EXPECT_EQ(xattr_of(out + "/kept", ACCESS_ACL), "<none>");
  EXPECT_EQ(xattr_of(out + "/kept", DEFAULT_ACL), "<none>");
  EXPECT_EQ(xattr_of(out + "/kept/f", ACCESS_ACL), "<none>");
  EXPECT_EQ(bits_of(out + "/kept"), 0755u);
  EXPECT_EQ(bits_of(out + "/kept/f"), 0644u);
  // Plain: the folder is what a new folder there is, the umask not applied
  // and others kept out as the default ACL says.
  ASSERT_TRUE(ops::commit_item(dir.at("plain"), out + "/plain", ops::Move::No, ops::Preserve::No,
                               ops::Overwrite::No, no_cancel));
  EXPECT_EQ(bits_of(out + "/plain"), bits_of(reference));
  EXPECT_EQ(bits_of(out + "/plain") & 07, 0u);
  EXPECT_EQ(xattr_of(out + "/plain", ACCESS_ACL), xattr_of(reference, ACCESS_ACL));
  EXPECT_EQ(xattr_of(out + "/plain", DEFAULT_ACL), xattr_of(reference, DEFAULT_ACL));
  ::umask(old_umask);
}
