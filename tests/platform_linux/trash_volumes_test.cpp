// The Trash of a volume of its own (a small ext4 image, a FUSE volume through
// bindfs), mounted by each test, with trash-cli as a real client: what stays
// in a Trash is listed and put back by the freedesktop tools, and what the
// Trash could not take is where it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "core/ops.hpp"
#include "platform_linux/fixture.hpp"
#include "platform_linux/gio_util.hpp"
#include "platform_linux/trash.hpp"
#include "support/loop_mount.hpp"

using ks_platform_linux::trash::LinuxTrash;
using ks_test::LoopMount;

namespace {

const std::string uid = std::to_string(::getuid());

// What a shell line prints; its input is `input`.
std::string shell_out(const std::string& line, const std::string& input = "") {
  const std::string command = "printf '%s' '" + input + "' | " + line + " 2>&1";
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return "<cannot run " + line + ">";
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The original places trash-list gives under `volume`, sorted.
std::vector<std::string> listed(const std::string& volume) {
  std::vector<std::string> places;
  const std::string out = shell_out("trash-list");
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    // "<date> <time> <path>"
    const std::size_t second = line.find(' ', line.find(' ') + 1);
    const std::string place = second == std::string::npos ? line : line.substr(second + 1);
    if (place.starts_with(volume + "/")) places.push_back(place);
    at = end + 1;
  }
  std::sort(places.begin(), places.end());
  return places;
}

// Every entry of the Trash `bin` has a whole info file, and every info file
// an entry: the pairs' names.
std::vector<std::string> whole_pairs(const std::string& bin) {
  std::vector<std::string> names;
  for (const std::string& entry : ks_test::list_names(bin + "/files")) {
    const std::string info = ks_test::file_text(bin + "/info/" + entry + ".trashinfo");
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=")) << entry << ": " << info;
    EXPECT_NE(info.find("\nDeletionDate="), std::string::npos) << entry << ": " << info;
    names.push_back(entry);
  }
  for (const std::string& info : ks_test::list_names(bin + "/info")) {
    EXPECT_TRUE(ks_test::exists(bin + "/files/" + info.substr(0, info.size() - 10)))
        << info << " names nothing";
  }
  return names;
}

// Writes until the volume is full, in large pieces and then in small ones.
void fill(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(1 << 20, 'z');
  for (std::size_t piece : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{1}}) {
    while (::write(fd, block.data(), piece) == static_cast<ssize_t>(piece)) {
    }
  }
  ::fsync(fd);
  ::close(fd);
}

std::atomic<bool> no_cancel{false};

}  // namespace

// A volume so full that no info file can be written: the Trash takes
// nothing, and says so, and both the item and a replace's old folder set
// aside under a hidden name stay where they were. An overwrite there deletes
// the old folder and says it did. Once there is room, both go in whole, and
// trash-cli lists them and puts them back.
TEST(LinuxTrashVolumes, OnAFullVolumeWhatTheTrashCannotTakeWholeStaysWhereItWas) {
  LoopMount vol(LoopMount::Kind::Ext4, 32);
  KS_NEED_MOUNT(vol);
  const std::string bin = vol.at(".Trash-" + uid);
  for (const char* sub : {"", "/files", "/info"}) ASSERT_EQ(::mkdir((bin + sub).c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(vol.at("fold").c_str(), 0755), 0);
  ks_test::write_file(vol.at("fold/a"), "new");
  ASSERT_EQ(::mkdir(vol.at(".fold.kspart").c_str(), 0755), 0);
  ks_test::write_file(vol.at(".fold.kspart/a"), "old");
  ASSERT_EQ(::mkdir(vol.at("src").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(vol.at("src/over").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(vol.at("over").c_str(), 0755), 0);
  ks_test::write_file(vol.at("over/kept"), "k");
  fill(vol.at("filler"));

  LinuxTrash trash;
  auto item = trash.trash(vol.at("fold"));
  auto aside = trash.trash_as(vol.at(".fold.kspart"), vol.at("fold"));
  for (const auto* got : {&item, &aside}) {
    ASSERT_FALSE(*got) << "taken although no info file fits: " << **got;
    EXPECT_EQ(got->error().display(), "Io: Cannot move " +
                                          vol.at(got == &item ? "fold" : ".fold.kspart") +
                                          " to the Trash: No space left on device");
  }
  EXPECT_EQ(ks_test::file_text(vol.at("fold/a")), "new");
  EXPECT_EQ(ks_test::file_text(vol.at(".fold.kspart/a")), "old");
  EXPECT_TRUE(whole_pairs(bin).empty());

  // A folder moved over another one: the old folder finds no room in the
  // Trash, so it is deleted, and said to be.
  ks_core::ops::Committer run({ks_core::ops::Move::Yes, ks_core::ops::Preserve::Yes, &no_cancel,
                               &ks_core::ops::system_io(), &trash});
  const auto moved = run.commit(vol.at("src/over"), vol.at("over"), ks_core::ops::Overwrite::Yes);
  (void)run.finish();
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(run.deleted_for_good(), std::vector<std::string>{vol.at("over")});
  EXPECT_FALSE(ks_test::exists(vol.at("over/kept")));
  for (const std::string& name : ks_test::list_names(vol.path()))
    EXPECT_FALSE(name.starts_with(".over.")) << name << " left behind";
  EXPECT_TRUE(whole_pairs(bin).empty());

  ASSERT_EQ(::unlink(vol.at("filler").c_str()), 0);
  item = trash.trash(vol.at("fold"));
  aside = trash.trash_as(vol.at(".fold.kspart"), vol.at("fold"));
  ASSERT_TRUE(item && aside);
  EXPECT_EQ(whole_pairs(bin).size(), 2u);
  EXPECT_EQ(listed(vol.path()), (std::vector<std::string>{vol.at("fold"), vol.at("fold")}));
  shell_out("trash-restore " + vol.at("fold"), "0\n");
  EXPECT_TRUE(ks_test::exists(vol.at("fold/a")));
  EXPECT_EQ(listed(vol.path()), std::vector<std::string>{vol.at("fold")});
}

// On FUSE, where RENAME_NOREPLACE is refused, an item and an old folder set
// aside under a hidden name go into the volume's Trash under their own names
// and places, as on any other file system, and are put back from there.
TEST(LinuxTrashVolumes, OnAFuseVolumeItemsGoInUnderTheirOwnNamesAndPlaces) {
  LoopMount fuse(LoopMount::Kind::Bindfs);
  KS_NEED_MOUNT(fuse);
  ASSERT_EQ(::mkdir(fuse.at(".fold.ksbak").c_str(), 0755), 0);
  ks_test::write_file(fuse.at(".fold.ksbak/inner"), "old");
  ks_test::write_file(fuse.at("note.txt"), "n");
  for (const char* folder : {"src", "dst"}) ASSERT_EQ(::mkdir(fuse.at(folder).c_str(), 0755), 0);
  ks_test::write_file(fuse.at("src/a"), "new");
  ks_test::write_file(fuse.at("dst/a"), "old a");

  LinuxTrash trash;
  auto aside = trash.trash_as(fuse.at(".fold.ksbak"), fuse.at("fold"));
  auto item = trash.trash(fuse.at("note.txt"));
  // A folder replaced by an overwrite of the copy goes the same way.
  ASSERT_TRUE(ks_core::ops::commit_item(fuse.at("src"), fuse.at("dst"), ks_core::ops::Move::No,
                                        ks_core::ops::Preserve::Yes, ks_core::ops::Overwrite::Yes,
                                        no_cancel, ks_core::ops::system_io(), &trash));
  const std::string bin = fuse.at(".Trash-" + uid);
  ASSERT_TRUE(aside) << aside.error().display();
  ASSERT_TRUE(item) << item.error().display();
  EXPECT_EQ(ks_platform_linux::gio::path_from_file_uri(*aside), bin + "/files/fold");
  EXPECT_EQ(ks_platform_linux::gio::path_from_file_uri(*item), bin + "/files/note.txt");
  EXPECT_EQ(ks_test::file_text(bin + "/files/fold/inner"), "old");
  EXPECT_EQ(ks_test::file_text(bin + "/files/dst/a"), "old a");
  EXPECT_TRUE(
      ks_test::file_text(bin + "/info/fold.trashinfo").starts_with("[Trash Info]\nPath=fold\n"));
  EXPECT_EQ(whole_pairs(bin), (std::vector<std::string>{"dst", "fold", "note.txt"}));
  EXPECT_EQ(listed(fuse.path()),
            (std::vector<std::string>{fuse.at("dst"), fuse.at("fold"), fuse.at("note.txt")}));
  shell_out("trash-restore " + fuse.at("fold"), "0\n");
  EXPECT_EQ(ks_test::file_text(fuse.at("fold/inner")), "old");
}

// FAT through FUSE renames no folder over another and loses what a folder
// held when it renames it: a folder sent to the Trash there arrives whole, or
// stays whole where it was.
TEST(LinuxTrashVolumes, OnFatThroughFuseAFolderReachesTheTrashWithWhatItHolds) {
  LoopMount fat(LoopMount::Kind::FuseFat);
  KS_NEED_MOUNT(fat);
  ASSERT_EQ(::mkdir(fat.at("fold").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(fat.at("fold/sub").c_str(), 0755), 0);
  ks_test::write_file(fat.at("fold/inner"), "kept");
  ks_test::write_file(fat.at("fold/sub/deep"), "deep");
  LinuxTrash trash;
  const auto moved = trash.trash(fat.at("fold"));
  const std::string at = moved ? fat.at(".Trash-" + uid + "/files/fold") : fat.at("fold");
  EXPECT_EQ(ks_test::file_text(at + "/inner"), "kept") << (moved ? "in the Trash" : "in place");
  EXPECT_EQ(ks_test::file_text(at + "/sub/deep"), "deep")
      << (moved ? "in the Trash" : moved.error().display());
}
