/*
 * Checks which rows the volume list holds, in what order and with which fields. The fixture builds
 * a media folder in a temporary directory plus a matching volume list and mount table text, and
 * most cases pass these straight to list_volumes_with. The last case calls list_volumes instead,
 * which reads the mount table installed through set_mount_table, so it has to put one in and clear
 * it again. Many checks address rows by index and depend on the full order of ids.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "core/network.hpp"
#include "core/space.hpp"
#include "places_fixture.hpp"

using namespace ks_core::space;
using ks_core::network::DiscoveredServer;

namespace {

class ListVolumesTest : public places_test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    tmp_.mkdir("media/beta");
    tmp_.mkdir("media/Alpha");
    tmp_.mkdir("media/.hidden");
    tmp_.mkdir("media/share");
    tmp_.write("media/plain", "x");
    // The link stays a row of its own beside Alpha although both lead to the same folder, so rows
    // are not merged by what they resolve to.
    std::filesystem::create_directory_symlink(tmp_.at("media/Alpha"), tmp_.at("media/link"));
    // Only Alpha, beta, link and share survive as rows. The others fall out for a leading dot, a
    // backslash in the id, being a plain file and not existing. The backslash entry points at a
    // folder that exists, so only its id can be the cause.
    volumes_ = {{"beta", "beta", tmp_.at("media/beta")},
                {"Alpha", "Alpha", tmp_.at("media/Alpha")},
                {".hidden", ".hidden", tmp_.at("media/.hidden")},
                {"a\\b", "a\\b", tmp_.at("media/Alpha")},
                {"plain", "plain", tmp_.at("media/plain")},
                {"link", "link", tmp_.at("media/link")},
                {"share", "docs on nas", tmp_.at("media/share")},
                {"gone", "gone", tmp_.at("media/gone")}};
    table_ = "/dev/vda / ext4 rw 0 0\n//nas/docs " + tmp_.at("media/share") + " cifs rw 0 0\n";
  }
  static std::vector<std::string> ids(const std::vector<VolumeChoice>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }
  std::vector<MountedVolume> volumes_;
  std::string table_;
};

TEST_F(ListVolumesTest, PlacesSeparatorBootVolumeAndSortedVolumes) {
  auto rows = list_volumes_with(volumes_, false, table_, {});
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"home", "desktop", "documents", "downloads", "",
                                                 "local", "Alpha", "beta", "link", "share"}));
  EXPECT_EQ(rows[0].label, "Home (~ann)");
  EXPECT_EQ(rows[0].path, home_);
  EXPECT_EQ(rows[1].label, "Desktop");
  EXPECT_EQ(rows[1].path, home_ + "/Desktop");  // listed although missing
  EXPECT_EQ(rows[1].section, "place");
  EXPECT_EQ(rows[1].kind, "place");
  EXPECT_TRUE(rows[4].separator);
  EXPECT_EQ(rows[5].section, "volume");
  EXPECT_EQ(rows[5].kind, "internal");
  EXPECT_EQ(rows[5].label, boot_volume_name());
  EXPECT_EQ(rows[5].path, home_);
  EXPECT_FALSE(rows[5].removable);
  // With network shares off a mounted share is just another volume.
  EXPECT_EQ(rows[9].kind, "external");
  EXPECT_EQ(rows[9].label, "docs on nas");
  EXPECT_TRUE(rows[9].removable);
  EXPECT_TRUE(rows[9].server.empty() && rows[9].url.empty());
  EXPECT_GT(rows[6].total, 0u);
}

TEST_F(ListVolumesTest, NetworkRowsComeLastWithServersAndConnect) {
  // The share mounted from nas already has a row, so this server gets none of its own. Only bob
  // adds one, with the id srv:smb:bob.
  std::vector<DiscoveredServer> servers = {{"nas", "smb", "smb://nas/docs"},
                                           {"bob", "smb", "smb://bob"}};
  auto rows = list_volumes_with(volumes_, true, table_, servers);
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"home", "desktop", "documents", "downloads", "",
                                                 "local", "Alpha", "beta", "link", "share",
                                                 "srv:smb:bob", "go-connect"}));
  EXPECT_EQ(rows[9].section, "network");
  EXPECT_EQ(rows[9].kind, "network");
  EXPECT_EQ(rows[9].server, "nas");
  EXPECT_EQ(rows[9].url, "smb://nas/docs");
}

TEST_F(ListVolumesTest, CommandFormAlsoAsksWhetherAVolumeIsLocal) {
  auto remote_beta = [&](const std::string& folder) -> std::optional<bool> {
    return folder != tmp_.at("media/beta");
  };
  auto rows = list_volumes_with(volumes_, true, table_, {}, remote_beta);
  // The callback answers false for beta, which moves it from index 7 to 8, behind link and into
  // the network rows.
  EXPECT_EQ(ids(rows),
            (std::vector<std::string>{"home", "desktop", "documents", "downloads", "", "local",
                                      "Alpha", "link", "beta", "share", "go-connect"}));
  EXPECT_EQ(rows[8].kind, "network");
  EXPECT_TRUE(rows[8].url.empty());  // not a network file system type: no address
  // With network shares off the callback's answer changes nothing: beta is back at index 7 as an
  // external volume.
  EXPECT_EQ(list_volumes_with(volumes_, false, table_, {}, remote_beta)[7].kind, "external");
}

TEST_F(ListVolumesTest, WithoutHomeThePlacesHangOffTheRoot) {
  env_.set("HOME", std::nullopt);
  auto rows = list_volumes_with({}, false, "", {});
  // Joining onto the root must not double the slash, hence /Desktop below and not //Desktop.
  EXPECT_EQ(rows[0].path, "/");
  EXPECT_EQ(rows[0].label, "Home (~ann)");
  EXPECT_EQ(rows[1].path, "/Desktop");
  EXPECT_EQ(rows[3].path, "/Downloads");
  EXPECT_EQ(rows[5].path, "/");
  EXPECT_EQ(rows.size(), 6u);
}

// A mount table holding one folder of the fixture.
struct OneMount final : ks_core::platform::MountTable {
  std::string folder;
  explicit OneMount(std::string f) : folder(std::move(f)) {}
  std::vector<Mount> shown_mounts() override { return {{folder, "Beta Disk"}}; }
  std::string root_label() override { return {}; }
};

TEST_F(ListVolumesTest, RealListStartsWithThePlacesAndHoldsTheTablesVolumes) {
  set_mount_table(std::make_shared<OneMount>(tmp_.at("media/beta")));
  auto rows = list_volumes();
  // Cleared before the first ASSERT, because a failing one returns from the test at once and would
  // leave the table installed for later tests.
  set_mount_table(nullptr);
  ASSERT_GE(rows.size(), 7u);
  EXPECT_EQ(rows[0].id, "home");
  EXPECT_EQ(rows[5].id, "local");
  EXPECT_NE(choices_json(rows).find("\"id\":\"local\""), std::string::npos);
  auto beta =
      std::find_if(rows.begin(), rows.end(), [](const VolumeChoice& r) { return r.id == "beta"; });
  ASSERT_NE(beta, rows.end());
  EXPECT_EQ(beta->label, "Beta Disk");
  EXPECT_EQ(beta->path, tmp_.at("media/beta"));
}

}  // namespace
