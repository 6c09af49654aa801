/*
 * Covers the helpers that turn environment variables, the user-dirs file, gvfs folders and the
 * mount table into labels, paths and volume ids. Many cases change the environment or the files
 * step by step, so an expectation holds only after the lines before it. The functions ending in
 * _with take their volumes as an argument, while mounted_volumes and read_boot_volume_name consult
 * the installed table, which TableGuard puts in and removes. The ids given to volumes are what
 * volume_root_with maps back to folders.
 */
#include "core/space.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "places_fixture.hpp"

using namespace ks_core::space;
using places_test::TempDirTest;

namespace {

using SpaceTest = places_test::HomeTest;

TEST_F(SpaceTest, HomeDirNeedsAnExistingFolderOtherThanRoot) {
  EXPECT_EQ(home_dir(), home_);
  // A doubled slash is still the root, so comparing HOME with a single slash would not be enough.
  for (const char* bad : {"/", "//", "", "/no/such/folder"}) {
    env_.set("HOME", bad);
    EXPECT_FALSE(home_dir()) << bad;
  }
  env_.set("HOME", std::nullopt);
  EXPECT_FALSE(home_dir());
  EXPECT_EQ(starting_folder(), "/");
}

TEST_F(SpaceTest, HomeLabelFallsBackFromUserToLognameToFolderName) {
  EXPECT_EQ(home_label(), "Home (~ann)");
  // A name holding a slash or backslash is refused, and the next source is tried: first USER, then
  // LOGNAME, then the last part of the home folder.
  env_.set("USER", "a/b");
  env_.set("LOGNAME", "bob");
  EXPECT_EQ(home_label(), "Home (~bob)");
  env_.set("LOGNAME", "x\\y");
  EXPECT_EQ(home_label(), "Home (~ann)");  // the home folder's name
  env_.set("USER", std::nullopt);
  env_.set("LOGNAME", "");
  env_.set("HOME", std::nullopt);
  EXPECT_EQ(home_label(), "Home (~)");
}

TEST_F(SpaceTest, DisplayPathUsesTilde) {
  EXPECT_EQ(display_path(home_), "~");
  EXPECT_EQ(display_path(home_ + "/"), "~");
  EXPECT_EQ(display_path(home_ + "/Music"), "~/Music");
  EXPECT_EQ(display_path("/tmp"), "/tmp");
  EXPECT_EQ(display_path(home_ + "x"), home_ + "x");  // not inside, only a longer name
  EXPECT_EQ(display_path(std::string("/tmp/\xff")), "/tmp/\xEF\xBF\xBD");
  // Here a HOME of / does count as a prefix, although home_dir refuses it. An empty HOME turns the
  // shortening off.
  env_.set("HOME", "/");
  EXPECT_EQ(display_path("/"), "~");
  EXPECT_EQ(display_path("/usr/lib"), "~/usr/lib");
  env_.set("HOME", "");
  EXPECT_EQ(display_path("/usr"), "/usr");
}

TEST_F(SpaceTest, SpaceFiguresSaturate) {
  auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(space_figures(10, 20, 4096).first, 40960u);
  EXPECT_EQ(space_figures(10, 20, 4096).second, 81920u);
  // Half the maximum times 4 does not fit in 64 bits. The product stops at the maximum, where
  // wrapping round would report a far too small volume.
  EXPECT_EQ(space_figures(1, max / 2, 4).second, max);
  auto real = volume_space(tmp_.path());
  ASSERT_TRUE(real);
  EXPECT_GT(real->second, 0u);
  EXPECT_FALSE(volume_space("/no/such/folder"));
  // The length of 6 keeps the null byte and the x in the view. Read as a C string it would end at
  // /tmp, which exists, so the path must be refused and not cut short.
  EXPECT_FALSE(volume_space(std::string_view("/tmp\0x", 6)));
}

TEST_F(SpaceTest, ChoiceFillsSpaceAndLeavesNetworkFieldsEmpty) {
  auto row = choice("home", "Home", "place", tmp_.path(), "place", false);
  EXPECT_GT(row.total, 0u);
  EXPECT_TRUE(row.server.empty() && row.url.empty());
  auto gone = choice("x", "x", "volume", "/no/such", "external", true);
  EXPECT_EQ(gone.free, 0u);
  EXPECT_EQ(gone.total, 0u);
  // Fixed figures replace the real ones so that the JSON can be compared exactly. The stray byte
  // in the path must come out as U+FFFD, since JSON text has to be valid UTF-8.
  row.free = 5, row.total = 7, row.path = "/p\xff";
  EXPECT_EQ(choices_json({row, separator_row()}),
            "[{\"id\":\"home\",\"label\":\"Home\",\"separator\":false,\"section\":\"place\","
            "\"path\":\"/p\xEF\xBF\xBD\",\"free\":5,\"total\":7,\"removable\":false,\"kind\":"
            "\"place\",\"server\":\"\",\"url\":\"\"},{\"id\":\"\",\"label\":\"\",\"separator\":"
            "true,\"section\":\"\",\"path\":\"\",\"free\":0,\"total\":0,\"removable\":false,"
            "\"kind\":\"\",\"server\":\"\",\"url\":\"\"}]");
}

TEST_F(SpaceTest, UserDirsComeFromTheXdgFileWithEnglishDefaults) {
  EXPECT_EQ(user_dir(UserDir::Desktop, home_), home_ + "/Desktop");
  tmp_.mkdir("config");
  // $HOME is replaced by the home folder and an absolute path is taken as it stands. The documents
  // line is passed over, so that folder keeps its default.
  tmp_.write("config/user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
             "XDG_DOWNLOAD_DIR=\"/data/dl\"\n"
             "XDG_DOCUMENTS_DIR=relative/ignored\n");
  EXPECT_EQ(user_dir(UserDir::Desktop, home_), home_ + "/Schreibtisch");
  EXPECT_EQ(user_dir(UserDir::Downloads, home_), "/data/dl");
  EXPECT_EQ(user_dir(UserDir::Documents, home_), home_ + "/Documents");
}

TEST_F(SpaceTest, VolumeLabelNamesPlacesThenMountsThenTheBootVolume) {
  // Inner lies within Data, so a path below both must take the deeper mount's label. Datax only
  // starts with the same letters and belongs to neither, which leaves it to the boot volume.
  std::vector<MountedVolume> vols = {{"Data", "Data", tmp_.at("media/Data")},
                                     {"Inner", "Inner Disk", tmp_.at("media/Data/inner")}};
  EXPECT_EQ(volume_label_with(home_, vols), "Home (~ann)");
  EXPECT_EQ(volume_label_with(home_ + "/Downloads", vols), "Downloads");
  EXPECT_EQ(volume_label_with(tmp_.at("media/Data/photos"), vols), "Data");
  EXPECT_EQ(volume_label_with(tmp_.at("media/Data/inner/x"), vols), "Inner Disk");
  EXPECT_EQ(volume_label_with(tmp_.at("media/Datax"), vols), boot_volume_name());
  EXPECT_FALSE(boot_volume_name().empty());
  // Comparing addresses shows that each call hands back the same string object, not a fresh copy.
  EXPECT_EQ(&boot_volume_name(), &boot_volume_name());
}

TEST_F(SpaceTest, VolumeRootMapsRowIds) {
  using Kind = ks_core::model::CoreError::Kind;
  std::vector<MountedVolume> vols = {{"Data", "Data", tmp_.mkdir("media/Data")},
                                     {"Gone", "Gone", tmp_.at("media/Gone")}};
  // The first two are ids of network rows, which stand for no folder. Gone is in the list but its
  // folder is missing, and x is in no list.
  for (const char* id : {"go-connect", "srv:smb:Office", "..", ".hidden", "a/b", "", "Gone", "x"}) {
    auto r = volume_root_with(id, vols);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().kind, Kind::NotFound) << id;
  }
  EXPECT_EQ(volume_root_with("local", vols), home_);
  EXPECT_EQ(volume_root_with("home", vols), home_);
  EXPECT_EQ(volume_root_with("Data", vols), tmp_.at("media/Data"));
  EXPECT_EQ(volume_root_with("documents", vols).error().kind, Kind::NotFound);  // missing
  // The folder is looked for on each call, so an id that just failed succeeds once its folder
  // exists. A plain file in that place, as for desktop below, does not count.
  tmp_.mkdir("home/ann/Documents");
  EXPECT_EQ(volume_root_with("documents", vols), home_ + "/Documents");
  tmp_.write("home/ann/Desktop", "a file");
  EXPECT_EQ(volume_root_with("desktop", vols).error().kind, Kind::NotFound);
  env_.set("HOME", std::nullopt);
  EXPECT_EQ(volume_root_with("documents", vols).error().kind, Kind::NotFound);
  EXPECT_EQ(volume_root_with("local", vols), "/");
}

TEST(Space, VolumeIdRules) {
  for (const char* ok : {"Data", "smb-share:server=a,share=b", "a b"})
    EXPECT_TRUE(volume_id_ok(ok));
  for (const char* bad : {"", ".", "..", ".x", "a/b", "a\\b"}) EXPECT_FALSE(volume_id_ok(bad));
}

TEST_F(SpaceTest, GvfsSharesAreVolumesNamedByShareAndServer) {
  env_.set("XDG_RUNTIME_DIR", tmp_.at("run"));
  tmp_.mkdir("run/gvfs/smb-share:server=nas,share=my%20docs");
  tmp_.mkdir("run/gvfs/afp-volume:host=mac.local,volume=Public");
  tmp_.mkdir("run/gvfs/mtp:host=Phone");
  std::vector<MountedVolume> gvfs;
  // The list may also hold volumes from elsewhere, so only those under the test's own gvfs folder
  // are kept.
  for (auto& v : mounted_volumes()) {
    if (v.path.starts_with(tmp_.at("run/gvfs/"))) gvfs.push_back(v);
  }
  ASSERT_EQ(gvfs.size(), 3u);
  EXPECT_EQ(gvfs[0],
            (MountedVolume{"afp-volume:host=mac.local,volume=Public", "Public on mac.local",
                           tmp_.at("run/gvfs/afp-volume:host=mac.local,volume=Public")}));
  EXPECT_EQ(gvfs[1].label, "Phone");
  // The %20 in the share's name is decoded to a space for the label.
  EXPECT_EQ(gvfs[2].label, "my docs on nas");
  EXPECT_EQ(volume_root_with(gvfs[2].id, gvfs), gvfs[2].path);
  EXPECT_EQ(volume_label_with(gvfs[2].path + "/sub", gvfs), "my docs on nas");
}

// A mount table that answers what the test wrote into it.
struct FakeTable final : ks_core::platform::MountTable {
  std::vector<Mount> mounts;
  std::string root;
  std::vector<Mount> shown_mounts() override { return mounts; }
  std::string root_label() override { return root; }
};

// Installs a fake table for one test and takes it away again.
struct TableGuard {
  std::shared_ptr<FakeTable> table = std::make_shared<FakeTable>();
  TableGuard() { set_mount_table(table); }
  // The destructor also runs when a failed ASSERT leaves the test early, so the table never
  // outlives its test.
  ~TableGuard() { set_mount_table(nullptr); }
};

TEST_F(SpaceTest, TableMountsBecomeVolumesWithoutTheRoot) {
  env_.set("XDG_RUNTIME_DIR", tmp_.at("run"));
  tmp_.mkdir("run/gvfs/mtp:host=Phone");
  TableGuard guard;
  // Both spellings of the root are dropped. Of the two USB mounts the one under /media/a comes
  // first by path and keeps the plain id, though it is given later. The invalid byte is replaced
  // in id and label but stays in the path, which must still name the real folder.
  guard.table->mounts = {{"/", "Root"},           {"//", ""},
                         {"/media/b/USB", "USB"}, {"/mnt/Data", ""},
                         {"/media/a/USB", "USB"}, {"/media/\xff", "Bad \xff"}};
  EXPECT_EQ(mounted_volumes(), (std::vector<MountedVolume>{
                                   {"Data", "Data", "/mnt/Data"},  // unnamed: the folder's name
                                   {"USB", "USB", "/media/a/USB"},
                                   {"USB (2)", "USB", "/media/b/USB"},
                                   {"mtp:host=Phone", "Phone", tmp_.at("run/gvfs/mtp:host=Phone")},
                                   {"\xEF\xBF\xBD", "Bad \xEF\xBF\xBD", "/media/\xff"}}));
}

// Numbers follow the path and not the order given: /media/b/USB is passed first but becomes USB
// (2), after /media/a/USB.
TEST(Space, UniqueIdsNumberRepeatsInPathOrder) {
  auto ids = with_unique_ids({{"USB", "USB", "/media/b/USB"},
                              {"Data", "Data", "/mnt/Data"},
                              {"USB", "USB", "/media/a/USB"},
                              {"USB", "USB", "/run/media/x/USB"}});
  EXPECT_EQ(ids, (std::vector<MountedVolume>{{"Data", "Data", "/mnt/Data"},
                                             {"USB", "USB", "/media/a/USB"},
                                             {"USB (2)", "USB", "/media/b/USB"},
                                             {"USB (3)", "USB", "/run/media/x/USB"}}));
}

TEST(Space, BootVolumeIsTheRootLabelElseFileSystem) {
  // This holds only while no table is installed, so it has to come before the guard below.
  EXPECT_EQ(read_boot_volume_name(), "File System");  // no table installed
  TableGuard guard;
  for (auto [label, want] : {std::pair{"", "File System"},
                             {" \t", "File System"},
                             {" Macintosh HD ", "Macintosh HD"},
                             {"disk\xff", "disk\xEF\xBF\xBD"}}) {
    // The guard and the installed table share one object, so a new root label is seen by the next
    // read. Surrounding blanks are trimmed, and a label of blanks alone counts as none.
    guard.table->root = label;
    EXPECT_EQ(read_boot_volume_name(), want) << label;
  }
}

}  // namespace
