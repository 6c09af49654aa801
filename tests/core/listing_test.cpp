/*
 * Checks how raw folder rows become the entries of a listing. The Listing tests script a
 * FakeSource, so order, link handling, flags and errors are fixed by the test itself; the
 * ListingDisk tests build real items in a TempDir and read them with read_dir_batch or
 * PlainSource. In both, list_directory reads a batch of RawEntry rows from a source, asks the same
 * source where links lead, and returns Entry rows with the parent row first (except at the root)
 * and folders ahead of the rest. The repair helpers prefer_disk_names and fill_missing_attrs work
 * on the raw rows in place and are tested without a listing.
 */
#include "core/listing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/as_nobody.hpp"
#include "support/fake_source.hpp"
#include "support/temp_dir.hpp"

using namespace ks_core::listing;
using namespace ks_core::model;
using ks_core::platform::follow_link_target;
using ks_core::platform::LinkTarget;
using ks_test::FakeSource;
using ks_test::raw_dir;
using ks_test::raw_file;
using ks_test::raw_link;
using ks_test::TempDir;

namespace {

std::vector<std::string> names(const std::vector<Entry>& rows) {
  std::vector<std::string> out;
  for (const auto& e : rows) out.push_back(e.name);
  return out;
}

// The pointer points into rows, so it holds only while that vector lives unchanged. A missing name
// gives null, which lets a test tell a lost row from a wrong one.
const Entry* find(const std::vector<Entry>& rows, std::string_view name) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const Entry& e) { return e.name == name; });
  return it == rows.end() ? nullptr : &*it;
}

const RawEntry* find(const std::vector<RawEntry>& rows, std::string_view name) {
  auto it =
      std::find_if(rows.begin(), rows.end(), [&](const RawEntry& e) { return e.name == name; });
  return it == rows.end() ? nullptr : &*it;
}

}  // namespace

TEST(Listing, ParentRowFirstExceptAtRoot) {
  FakeSource src;
  src.set_folder("/", {raw_file("z"), raw_dir("a")});
  src.set_folder("/home/u", {raw_file("b", 5), raw_dir("a"), raw_file("c", 1)});
  // The sizes 5 and 1 make the files change places between columns and directions, but the parent
  // row and the folder must keep their places in all eight combinations, descending ones included.
  for (Column col : {Column::Name, Column::Ext, Column::Size, Column::Date}) {
    for (bool desc : {false, true}) {
      auto root = list_directory(src, "/", {desc, col});
      ASSERT_TRUE(root);
      EXPECT_EQ(root->entries.front().name, "a");
      // The folder is registered as "/home/u" and asked for with a trailing slash, which must make
      // no difference.
      auto home = list_directory(src, "/home/u/", {desc, col});
      ASSERT_TRUE(home);
      ASSERT_EQ(home->entries.size(), 4u);
      EXPECT_EQ(home->entries[0].kind, KIND_PARENT);
      EXPECT_EQ(home->entries[1].name, "a");
    }
  }
  const Entry p = parent_entry();
  EXPECT_EQ(p.name, "..");
  EXPECT_EQ(p.size, 0u);
  EXPECT_EQ(p.flags, 0);
  // An offset equal to the length of the name means no extension: ".." has two bytes, so neither
  // dot starts one.
  EXPECT_EQ(p.ext_off, 2);
}

TEST(Listing, EmptyFolderGivesParentRowAlone) {
  FakeSource src;
  src.set_folder("/e", {});
  auto l = list_directory(src, "/e", {});
  ASSERT_TRUE(l);
  EXPECT_EQ(names(l->entries), std::vector<std::string>{".."});
  EXPECT_STREQ(l->method, "fake");
}

TEST(Listing, LinksResolveThroughTheSource) {
  FakeSource src;
  src.set_folder("/f", {raw_link("to-dir", 7, 1'700'000'000'000), raw_link("to-file", 9),
                        raw_link("broken", 3), raw_file("plain", 4)});
  src.set_link("/f/to-dir", LinkTarget::Folder);
  src.set_link("/f/to-file", LinkTarget::NotFolder);
  // A link that can't be followed must not fail the whole listing; its row stays a plain link
  // below.
  src.set_link_error("/f/broken", CoreError::io("Too many symlinks"));
  auto l = list_directory(src, "/f", {});
  ASSERT_TRUE(l);
  // One read serves the whole folder, and only the three link rows cost a lookup; the plain file
  // is never asked about.
  EXPECT_EQ(src.read_count("/f"), 1);
  EXPECT_EQ(src.link_count(), 3);

  const Entry* dir = find(l->entries, "to-dir");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->kind, KIND_DIR);
  // The 7 given above was the size of the link itself. It means nothing for a folder, so the row
  // drops it along with the flag that says a size is known.
  EXPECT_EQ(dir->size, SIZE_UNKNOWN);
  EXPECT_TRUE(dir->has(ENTRY_DIR_LINK));
  EXPECT_FALSE(dir->has(ENTRY_SIZE_KNOWN));
  EXPECT_EQ(l->entries[1].name, "to-dir");  // sorted with the folders

  for (auto name : {"to-file", "broken"}) {
    const Entry* e = find(l->entries, name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, KIND_LINK) << name;
    EXPECT_TRUE(e->has(ENTRY_SIZE_KNOWN)) << name;
    EXPECT_FALSE(e->has(ENTRY_DIR_LINK)) << name;
  }
}

TEST(Listing, SourceErrorsPassThroughAndNothingIsListed) {
  FakeSource src;
  src.set_error("/locked", CoreError::permission_denied());
  EXPECT_EQ(list_directory(src, "/locked", {}).error(), CoreError::permission_denied());
  EXPECT_EQ(list_directory(src, "/missing", {}).error(), CoreError::not_found());

  // One name that is too long fails the listing as a whole, even with a good row beside it. 65536
  // is one byte past the longest name the conversion accepts, as the 65535 case further down
  // shows.
  src.set_folder("/long", {raw_file("ok"), raw_file(std::string(65536, 'x'))});
  EXPECT_EQ(list_directory(src, "/long", {}).error().display(), "Io: name too long (65536)");
}

TEST(Listing, ConversionSetsFlagsAndSize) {
  struct Case {
    RawEntry raw;
    std::uint8_t flags;
    std::uint64_t size;
  };
  RawEntry unreadable = raw_file("u", SIZE_UNKNOWN);
  unreadable.unreadable = true;
  RawEntry odd_dir = raw_dir("d.x");
  odd_dir.size = 10;  // a folder never keeps a size from the source
  // A known size of zero and an unknown size are different things: ".hidden" has size 0 with the
  // flag set, "nosize" has SIZE_UNKNOWN without it. The hidden flag comes from the leading dot and
  // combines with the others, for links as well as files.
  const Case cases[] = {
      {raw_file("a.txt", 12), ENTRY_SIZE_KNOWN, 12},
      {raw_file(".hidden", 0), ENTRY_HIDDEN | ENTRY_SIZE_KNOWN, 0},
      {raw_file("nosize", SIZE_UNKNOWN), 0, SIZE_UNKNOWN},
      {raw_link(".l", 4), ENTRY_HIDDEN | ENTRY_SIZE_KNOWN, 4},
      {unreadable, ENTRY_UNREADABLE, SIZE_UNKNOWN},
      {odd_dir, 0, SIZE_UNKNOWN},
  };
  for (const auto& c : cases) {
    auto e = entry_from_raw(c.raw);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->flags, c.flags) << c.raw.name;
    EXPECT_EQ(e->size, c.size) << c.raw.name;
  }
  auto dir = entry_from_raw(odd_dir);
  // The 3 is the length of "d.x"; a file of that name would have its extension at 2.
  EXPECT_EQ(dir->ext_off, 3);  // folders have no extension
  // With no dot in the name the offset is its full length, and 65535 is the largest value 16 bits
  // can hold, so this is the longest name that still fits.
  EXPECT_EQ(entry_from_raw(raw_file(std::string(65535, 'n'))).value().ext_off, 65535);
}

TEST(Listing, PreferDiskNamesTakesPlausibleValues) {
  std::vector<RawEntry> rows = {raw_file("a", 120, 0), raw_file("b", 0, 0), raw_dir("d", 0),
                                raw_link("l", 5, 0), raw_file("lonely", 1, 0)};
  // Without any rows from the disk there is nothing to match by name, and the rows keep what they
  // have.
  prefer_disk_names(rows, {});
  EXPECT_EQ(rows[0].size, 120u);

  const std::int64_t t = 1'600'000'000'000;
  // Rows are paired by name, so "lonely" finds no partner and "other" adds no row. For "b" the
  // second pair of values, 77 and 1000, replaces the first; its size is taken, but 1000 ms is too
  // close to the epoch to pass for a time.
  prefer_disk_names(rows, {raw_file("a", 0, t), raw_file("b", 999, 5), raw_file("b", 77, 1000),
                           raw_dir("d", t), raw_link("l", 8, t), raw_file("other", 3, t)});
  EXPECT_EQ(rows[0].size, 120u);  // a zero never replaces a size
  EXPECT_EQ(rows[0].mtime, t);
  EXPECT_EQ(rows[1].size, 77u);  // the later duplicate wins
  EXPECT_EQ(rows[1].mtime, 0);   // less than a day from the epoch
  EXPECT_EQ(rows[2].mtime, 0);   // folders are left alone
  EXPECT_EQ(rows[3].size, 8u);
  EXPECT_EQ(rows[3].mtime, 0);  // a link keeps its time
  EXPECT_EQ(rows[4].size, 1u);
}

TEST(ListingDisk, ReadsRowsOfEveryKind) {
  TempDir dir;
  dir.write("file.txt", "hello");
  dir.mkdir("sub");
  dir.symlink("to-sub", "sub");
  dir.symlink("to-file", "file.txt");
  dir.symlink("dangling", "no-such-thing");
  // These two links point at each other, so following either one can only end in an error, which
  // must neither hang nor fail the listing.
  dir.symlink("loop-a", "loop-b");
  dir.symlink("loop-b", "loop-a");
  dir.write("line\nbreak");
  // Neither 0xff nor 0xfe can occur in UTF-8. Each is shown as one U+FFFD, and the true bytes are
  // kept beside the shown name so that the item can still be opened.
  const std::string bad = "bad\xff\xfename";
  dir.write(bad);
  const std::string long_name(255, 'L');
  dir.write(long_name, "x");

  auto batch = read_dir_batch(dir.path());
  ASSERT_TRUE(batch);
  EXPECT_STREQ(batch->method, "read_dir");
  // One text file, one folder, five links, and the three files with odd names make ten; the
  // system's own "." and ".." must not be among them.
  EXPECT_EQ(batch->entries.size(), 10u);

  const RawEntry* f = find(batch->entries, "file.txt");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->kind, KIND_FILE);
  EXPECT_EQ(f->size, 5u);
  EXPECT_GT(f->mtime, 0);
  EXPECT_TRUE(f->raw_name.empty());
  EXPECT_EQ(find(batch->entries, "sub")->size, SIZE_UNKNOWN);
  const RawEntry* lossy = find(batch->entries, "bad\xEF\xBF\xBD\xEF\xBF\xBDname");
  ASSERT_NE(lossy, nullptr);
  EXPECT_EQ(lossy->raw_name, bad);
  EXPECT_EQ(lossy->disk_name(), bad);
  ASSERT_NE(find(batch->entries, "line\nbreak"), nullptr);
  EXPECT_EQ(find(batch->entries, long_name)->size, 1u);

  PlainSource src;
  auto l = list_directory(src, dir.path(), {});
  ASSERT_TRUE(l);
  const Entry* to_sub = find(l->entries, "to-sub");
  ASSERT_NE(to_sub, nullptr);
  EXPECT_EQ(to_sub->kind, KIND_DIR);
  EXPECT_TRUE(to_sub->has(ENTRY_DIR_LINK));
  struct stat st {};
  // The folder itself is measured, because the row of a link to a folder carries the time of its
  // target and not that of the link. Going through time_ms gives the expected value the same
  // rounding.
  ASSERT_EQ(::stat(dir.at("sub").c_str(), &st), 0);
  EXPECT_EQ(to_sub->mtime, time_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  for (auto name : {"to-file", "dangling", "loop-a", "loop-b"}) {
    const Entry* e = find(l->entries, name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->kind, KIND_LINK) << name;
    EXPECT_TRUE(e->has(ENTRY_SIZE_KNOWN)) << name;
  }
  const Entry* bad_row = find(l->entries, "bad\xEF\xBF\xBD\xEF\xBF\xBDname");
  ASSERT_NE(bad_row, nullptr);
  EXPECT_EQ(bad_row->disk_name(), bad);  // the bytes survive into the listed row
}

// The folder vanishes after it was read and before its links are followed.
TEST(ListingDisk, LinksStayLinksWhenTheFolderVanishes) {
  // The tree is removed only after the base class has its batch, so the rows are there but every
  // lookup of a link below the folder fails. The listing must still succeed with what was read.
  struct VanishingSource : PlainSource {
    Result<DirBatch> read(const std::string& folder) override {
      auto batch = PlainSource::read(folder);
      ks_test::remove_tree(folder);
      return batch;
    }
  };
  TempDir dir;
  const std::string folder = dir.mkdir("f");
  dir.mkdir("f/sub");
  dir.symlink("f/to-sub", "sub");
  VanishingSource src;
  auto l = list_directory(src, folder, {});
  ASSERT_TRUE(l);
  const Entry* link = find(l->entries, "to-sub");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->kind, KIND_LINK);
  EXPECT_FALSE(link->has(ENTRY_DIR_LINK));
}

TEST(ListingDisk, FolderErrors) {
  TempDir dir;
  dir.write("plain");
  EXPECT_EQ(read_dir_batch(dir.at("missing")).error(), CoreError::not_found());
  EXPECT_EQ(read_dir_batch(dir.at("plain")).error().display(), "Io: Not a directory (os error 20)");
  // The system would list the folder before the NUL.
  EXPECT_EQ(read_dir_batch(dir.path() + std::string("\0x", 2)).error(), CoreError::not_found());

  const std::string locked = dir.mkdir("locked");
  // The folder above has to be passable for another user, or the refusal could come from there and
  // not from the locked folder. Root ignores mode bits, which is why the check is handed to
  // as_nobody; the lambda answers "0" for the expected error.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  const std::string rc = ks_test::as_nobody([&] {
    PlainSource src;
    auto r = list_directory(src, locked, {});
    return !r && r.error() == CoreError::permission_denied() ? "0" : "1";
  });
  EXPECT_EQ(rc, "0");
}

TEST(ListingDisk, LinkChainsStopAtThirtyTwo) {
  TempDir dir;
  dir.mkdir("target");
  // c31 -> c30 -> ... -> c1 -> target: 31 links resolve, one more does not.
  std::string prev = "target";
  // Each link points at the one made just before it, by a relative name, so following c5 takes
  // five steps: c4, c3, c2, c1, target.
  for (int i = 1; i <= 32; ++i) {
    const std::string name = "c" + std::to_string(i);
    dir.symlink(name, prev);
    prev = name;
  }
  EXPECT_EQ(follow_link_target(dir.at("c31")), LinkTarget::Folder);
  EXPECT_EQ(follow_link_target(dir.at("c32")).error().display(), "Io: Too many symlinks");
  EXPECT_EQ(follow_link_target(dir.at("missing")).error(), CoreError::not_found());
  dir.write("f");
  // An absolute target must be used as it stands, not joined to the folder that holds the link.
  dir.symlink("abs", dir.at("f"));
  EXPECT_EQ(follow_link_target(dir.at("abs")), LinkTarget::NotFolder);
}

TEST(ListingDisk, TimesNearTheEpochAreUnknown) {
  TempDir dir;
  const std::string early = dir.write("early");
  dir.write("zero-size");
  // Both the access and the modification time are set to 30 seconds after the epoch, which is less
  // than a day and so must be read back as 0, the value for an unknown time.
  const timespec times[2] = {{30, 0}, {30, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, early.c_str(), times, 0), 0);
  auto batch = read_dir_batch(dir.path());
  ASSERT_TRUE(batch);
  EXPECT_EQ(find(batch->entries, "early")->mtime, 0);
  EXPECT_EQ(best_mtime(early), 0);

  // Repair: a zero size stays unless the disk reports more; times come back.
  std::vector<RawEntry> rows = {raw_file("zero-size", 0, 0), raw_file("early", SIZE_UNKNOWN, 0),
                                raw_file("gone", 0, 1'600'000'000'000), raw_dir("missing", 5)};
  // The file grows after the rows were made, so the disk now reports three bytes against the row's
  // zero.
  dir.write("zero-size", "abc");
  fill_missing_attrs(dir.path(), rows);
  EXPECT_EQ(rows[0].size, 3u);
  EXPECT_GT(rows[0].mtime, 0);
  EXPECT_EQ(rows[1].size, 0u);                  // unknown is replaced even by zero
  EXPECT_EQ(rows[2].mtime, 1'600'000'000'000);  // failure keeps a time that was not needed
  // The 5 doesn't count as a real time, so it needs a lookup; there is no such item, and the row
  // ends with 0. "gone" fails in the same way but had a plausible time to keep.
  EXPECT_EQ(rows[3].mtime, 0);
}

// Large folders (5000 items: two threads' worth) read their attributes on
// several threads; every row must still carry its own item's attributes.
TEST(ListingDisk, LargeFolderRowsMatchTheirItems) {
  TempDir dir;
  constexpr int kFiles = 5000;
  for (int i = 0; i < kFiles; ++i) {
    // Sizes run 0 to 6 and start again, so neighbours differ and attributes that land one row off
    // are noticed.
    dir.write("n" + std::to_string(i), std::string(static_cast<std::size_t>(i % 7), 'x'));
  }
  dir.mkdir("sub");
  auto batch = read_dir_batch(dir.path());
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->entries.size(), static_cast<std::size_t>(kFiles + 1));
  for (const RawEntry& row : batch->entries) {
    if (row.name == "sub") {
      EXPECT_EQ(row.kind, KIND_DIR);
      continue;
    }
    const int i = std::stoi(row.name.substr(1));
    EXPECT_EQ(row.size, static_cast<std::uint64_t>(i % 7)) << row.name;
    EXPECT_EQ(row.kind, KIND_FILE) << row.name;
  }
  PlainSource src;
  auto l = list_directory(src, dir.path(), {});
  ASSERT_TRUE(l);
  EXPECT_EQ(l->entries[1].name, "sub");
  EXPECT_EQ(l->entries[2].name, "n0");
  EXPECT_EQ(l->entries[3].name, "n1");
  // Numbers inside names are compared by value. Compared as plain text, "n999" would come last
  // instead of "n4999".
  EXPECT_EQ(l->entries.back().name, "n" + std::to_string(kFiles - 1));
}
