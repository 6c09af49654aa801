/*
 * Checks how a folder's rows are made from two readers: a plain one, whose names lead, and a bulk
 * one, whose sizes and times are preferred. The first tests feed hand-made rows straight to the
 * conversion and merge functions. The next ones give the source canned answers through Readers and
 * check the rows, the batch's method and the diagnostic on stderr. The last ones read real folders
 * and hold the source's default read to the answer of both readers run apart.
 */
#include "platform_linux/source.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "core/listing.hpp"
#include "platform_linux/fixture.hpp"
#include "support/fake_source.hpp"

using namespace ks_platform_linux;
using ks_core::model::CoreError;
using ks_core::model::DirBatch;
using ks_core::model::RawEntry;
using ks_core::model::SIZE_UNKNOWN;
using ks_test::raw_dir;
using ks_test::raw_file;
using ks_test::raw_link;

namespace {

constexpr std::int64_t JAN_2020_MS = 1577836800000;

bulk::BulkItem item(std::string name, std::uint32_t type, std::optional<std::uint64_t> size,
                    std::int64_t mtime = JAN_2020_MS) {
  bulk::BulkItem it;
  it.name = std::move(name);
  it.type = type;
  it.size = size;
  it.mtime = mtime;
  return it;
}

// Canned answers for the two readers. A field left empty makes that reader fail, so a test picks
// its case by which fields it fills.
struct Readers {
  std::optional<DirBatch> plain;  // nothing: the plain read fails with PermissionDenied
  std::optional<std::vector<bulk::BulkItem>> bulk;  // nothing: a record error

  // Both lambdas capture copies and ignore the folder they are asked for, so the source does not
  // depend on this object's life or on later changes to its fields.
  source::LinuxSource make() const {
    return source::LinuxSource(
        [p = plain](const std::string&) -> ks_core::model::Result<DirBatch> {
          if (p) return *p;
          return std::unexpected(CoreError::permission_denied());
        },
        [b = bulk](const std::string&) -> bulk::BulkResult<std::vector<bulk::BulkItem>> {
          if (b) return *b;
          return std::unexpected(
              bulk::BulkError{bulk::BulkError::Kind::InvalidData, 0, "record length out of range"});
        });
  }
};

}  // namespace

// Ten items go in and seven rows come out: the empty name, "." and ".." are dropped, and the rest
// keep their order.
TEST(LinuxSourceRows, BulkItemsBecomeRows) {
  std::vector<bulk::BulkItem> items = {item("", bulk::TYPE_REG, 1),
                                       item(".", bulk::TYPE_DIR, 1),
                                       item("..", bulk::TYPE_DIR, 1),
                                       item("sub", bulk::TYPE_DIR, 4096),
                                       item("ln", bulk::TYPE_LINK, 3),
                                       item("f", bulk::TYPE_REG, 7),
                                       item("pipe", 1, 0),
                                       item("notype", bulk::TYPE_UNKNOWN, std::nullopt)};
  // The item has a size and a time, yet its error must win: the row is unreadable, with unknown
  // size and time 0.
  bulk::BulkItem gone = item("gone", bulk::TYPE_REG, 9);
  gone.error = ENOENT;
  items.push_back(gone);
  // The readable name holds U+FFFD in place of the byte 0xff, which is not valid UTF-8; the raw
  // name keeps the byte as it is on disk.
  bulk::BulkItem bad = item("b\xEF\xBF\xBD", bulk::TYPE_REG, 1);
  bad.raw_name = "b\xff";
  items.push_back(bad);

  auto rows = source::rows_from_bulk(items);
  ASSERT_EQ(rows.size(), 7u);
  struct Want {
    const char* name;
    std::uint8_t kind;
    std::uint64_t size;
    std::int64_t mtime;
    bool unreadable;
  };
  // Kind 1 is a folder, 2 a link and 0 the rest, the unknown type included. The 4096 bytes of
  // "sub" are dropped for SIZE_UNKNOWN because it is a folder, while the link keeps its 3.
  const Want want[] = {{"sub", 1, SIZE_UNKNOWN, JAN_2020_MS, false},
                       {"ln", 2, 3, JAN_2020_MS, false},
                       {"f", 0, 7, JAN_2020_MS, false},
                       {"pipe", 0, 0, JAN_2020_MS, false},
                       {"notype", 0, SIZE_UNKNOWN, JAN_2020_MS, false},
                       {"gone", 0, SIZE_UNKNOWN, 0, true},
                       {"b\xEF\xBF\xBD", 0, 1, JAN_2020_MS, false}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].name, want[i].name);
    EXPECT_EQ(rows[i].kind, want[i].kind) << want[i].name;
    EXPECT_EQ(rows[i].size, want[i].size) << want[i].name;
    EXPECT_EQ(rows[i].mtime, want[i].mtime) << want[i].name;
    EXPECT_EQ(rows[i].unreadable, want[i].unreadable) << want[i].name;
  }
  EXPECT_EQ(rows[6].raw_name, "b\xff");
}

// The core merge supplies the expected values, so the source's own merge has to agree with it
// whether or not the two lists run in the same order.
TEST(LinuxSourceMerge, InStepMergeMatchesTheCoreMerge) {
  constexpr std::int64_t EARLY = 30000;  // less than a day from the epoch
  const std::vector<RawEntry> plain = {
      raw_file("f", 10, JAN_2020_MS), raw_file("zero", 0, JAN_2020_MS), raw_dir("d", JAN_2020_MS),
      raw_link("l", 4, JAN_2020_MS), raw_file("t", 7, JAN_2020_MS)};
  // Each row differs from its plain partner in its own way: a zero size against 10, a size for an
  // empty file, a folder seen as a file, a changed link, and an unknown size against 7.
  const std::vector<RawEntry> bulk_rows = {
      raw_file("f", 0, JAN_2020_MS + 1), raw_file("zero", 5, EARLY),
      raw_file("d", 4096, JAN_2020_MS + 2), raw_file("l", 9, JAN_2020_MS + 3),
      raw_file("t", SIZE_UNKNOWN, JAN_2020_MS + 4)};
  // Reversed, only the middle row "d" still stands at its own index; the other four meet a foreign
  // name there and have to be matched by name.
  auto reversed = bulk_rows;
  std::reverse(reversed.begin(), reversed.end());
  auto core = plain, in_step = plain, out_of_step = plain;
  ks_core::listing::prefer_disk_names(core, bulk_rows);
  source::merge_bulk_rows(in_step, bulk_rows);
  source::merge_bulk_rows(out_of_step, reversed);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(in_step[i].size, core[i].size) << core[i].name;
    EXPECT_EQ(in_step[i].mtime, core[i].mtime) << core[i].name;
    EXPECT_EQ(out_of_step[i].size, core[i].size) << core[i].name;
    EXPECT_EQ(out_of_step[i].mtime, core[i].mtime) << core[i].name;
  }
  EXPECT_EQ(core[1].size, 5u);  // the merge really took something
}

// The plain list decides which entries exist: "only-bulk" is not added and "only-plain" stays,
// while "a.txt" takes its 120 bytes and later time from the bulk row. Success on both sides prints
// nothing.
TEST(LinuxSourceMerge, BothReadersSucceedKeepsPlainNamesWithBulkAttributes) {
  ks_test::TempDir dir;
  Readers r;
  r.plain = DirBatch{{raw_file("a.txt", 0, JAN_2020_MS), raw_file("only-plain", 3, JAN_2020_MS)},
                     "read_dir"};
  r.bulk = {{item("a.txt", bulk::TYPE_REG, 120, JAN_2020_MS + 5000),
             item("only-bulk", bulk::TYPE_REG, 9)}};
  testing::internal::CaptureStderr();
  auto batch = r.make().read(dir.path());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(batch);
  EXPECT_STREQ(batch->method, "read_dir");
  ASSERT_EQ(batch->entries.size(), 2u);
  EXPECT_EQ(batch->entries[0].name, "a.txt");
  EXPECT_EQ(batch->entries[0].size, 120u);
  EXPECT_EQ(batch->entries[0].mtime, JAN_2020_MS + 5000);
  EXPECT_EQ(batch->entries[1].name, "only-plain");
}

// With no plain answer the bulk rows stand alone, and the batch names their method. "x" is not on
// disk, yet its row stays.
TEST(LinuxSourceMerge, PlainFailureUsesBulkRowsWithOneDiagnostic) {
  ks_test::TempDir dir;
  ks_test::write_file(dir.at("grown"),
                      "123456");  // the bulk row lost its size; the repair pass reads it
  Readers r;
  r.bulk = {{item("grown", bulk::TYPE_REG, std::nullopt), item("x", bulk::TYPE_REG, 2)}};
  testing::internal::CaptureStderr();
  auto batch = r.make().read(dir.path());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ks-platform-linux: read_dir failed (PermissionDenied); names from getdents64\n");
  ASSERT_TRUE(batch);
  EXPECT_STREQ(batch->method, "getdents64");
  ASSERT_EQ(batch->entries.size(), 2u);
  EXPECT_EQ(batch->entries[0].size, 6u);
}

// The bulk item for the link says January 2020, but the row must show the target's time:
// 1000000000 seconds, which is 1000000000000 milliseconds.
TEST(LinuxSourceMerge, LinksReadOnlyByTheBulkReaderGetTheirTargetsTime) {
  ks_test::TempDir dir;
  ks_test::write_file(dir.at("target"), "x");
  struct timespec when[2] = {{0, UTIME_OMIT}, {1000000000, 0}};  // September 2001
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.at("target")).c_str(), when, 0), 0);
  ASSERT_EQ(::symlink("target", (dir.at("link")).c_str()), 0);
  Readers r;
  r.bulk = {{item("link", bulk::TYPE_LINK, 6), item("early", bulk::TYPE_REG, 1, 30000)}};
  testing::internal::CaptureStderr();
  auto batch = r.make().read(dir.path());
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->entries[0].mtime, 1000000000000);
  EXPECT_EQ(batch->entries[1].mtime, 0);  // less than a day from the epoch is unknown
}

TEST(LinuxSourceMerge, BulkFailureKeepsPlainRowsWithOneDiagnostic) {
  ks_test::TempDir dir;
  Readers r;
  r.plain = DirBatch{{raw_file("a", 1, JAN_2020_MS)}, "read_dir"};
  testing::internal::CaptureStderr();
  auto batch = r.make().read(dir.path());
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "ks-platform-linux: getdents64 failed (record length out of range); names from read_dir\n");
  ASSERT_TRUE(batch);
  EXPECT_STREQ(batch->method, "read_dir");
  ASSERT_EQ(batch->entries.size(), 1u);
  EXPECT_EQ(batch->entries[0].name, "a");
}

// No reader stood in for the other, so there is no message; the plain error is answered, not the
// bulk reader's record error.
TEST(LinuxSourceMerge, BothFailingAnswersThePlainErrorSilently) {
  Readers r;
  testing::internal::CaptureStderr();
  auto batch = r.make().read("/nowhere");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error(), CoreError::permission_denied());
}

TEST(LinuxSourceReal, ListsARealFolderAndFollowsLinks) {
  ks_test::TempDir dir;
  ks_test::write_file(dir.at("f"), "abc");
  ASSERT_EQ(::mkdir((dir.at("d")).c_str(), 0755), 0);
  ASSERT_EQ(::symlink("d", (dir.at("to-d")).c_str()), 0);
  ASSERT_EQ(::symlink("f", (dir.at("to-f")).c_str()), 0);
  source::LinuxSource src;
  testing::internal::CaptureStderr();
  auto batch = src.read(dir.path());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->entries.size(), 4u);
  EXPECT_EQ(src.link_target(dir.at("to-d")), ks_core::platform::LinkTarget::Folder);
  EXPECT_EQ(src.link_target(dir.at("to-f")), ks_core::platform::LinkTarget::NotFolder);
  EXPECT_EQ(src.read(dir.at("missing")).error(), CoreError::not_found());
}

// The real readers are served by one read that derives both readers' rows;
// it must answer exactly what running both and merging them answers, on every
// kind of entry, on a folder large enough to be read on several threads, and
// on each way a read can fail.
TEST(LinuxSourceReal, OneReadAnswersWhatBothReadersAndTheMergeAnswer) {
  ks_test::TempDir dir;
  const std::string big = dir.mkdir("big");
  std::mt19937 rng(5);
  for (int i = 0; i < 5000; ++i) {
    const std::string name = big + "/e" + std::to_string(i);
    // Five of the eight values make a folder, a link or a pipe, the other three a regular file.
    // Both sources read the same tree, so the calls' results need no check.
    switch (rng() % 8) {
      case 0:
        ::mkdir(name.c_str(), 0755);
        break;
      case 1:
        (void)!::symlink("e0", name.c_str());
        break;  // to whatever e0 is
      case 2:
        (void)!::symlink("missing", name.c_str());
        break;  // broken
      case 3:
        (void)!::symlink(big.c_str(), name.c_str());
        break;  // to a folder
      case 4:
        ::mkfifo(name.c_str(), 0644);
        break;
      default:
        ks_test::write_file(name, std::string(rng() % 3 == 0 ? 0 : rng() % 900, 'x'));
    }
    if (rng() % 4 == 0) {
      // Times before the epoch with a part of a millisecond, which the two
      // readers round differently, and times far away.
      const std::int64_t sec = rng() % 2 ? -200000 - static_cast<std::int64_t>(rng() % 1000)
                                         : 4'000'000'000LL + rng() % 1000;
      // Half a millisecond past the second: -200000 s becomes -199999999.5 ms, which is -200000000
      // rounded down but -199999999 cut towards zero. AT_SYMLINK_NOFOLLOW stamps a link itself and
      // not its target, which may be the big folder.
      const timespec times[2] = {{sec, 500000}, {sec, 500000}};
      ::utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
  }
  ks_test::write_file(big + "/bad-\xff-name", "abc");
  ks_test::write_file(big + "/.hidden", "");
  const std::string empty = dir.mkdir("empty");
  // The length is given so that the zero byte stays in the string; read as a C string, the path
  // would end there and name the big folder.
  const std::string with_nul = big + std::string("\0/e1", 4);

  // Passing the two real readers in makes this source run them apart and merge; the default one
  // below does its single read.
  auto both =
      source::LinuxSource([](const std::string& f) { return ks_core::listing::read_dir_batch(f); },
                          [](const std::string& f) { return bulk::read_bulk(f); });
  source::LinuxSource once;
  // The last path is a regular file: it exists but cannot be listed as a folder. Diagnostics have
  // to match as well as answers.
  for (const std::string& folder : {big, empty, with_nul, dir.at("missing"), big + "/.hidden"}) {
    testing::internal::CaptureStderr();
    auto want = both.read(folder);
    const std::string want_err = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    auto got = once.read(folder);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), want_err) << folder;
    ASSERT_EQ(got.has_value(), want.has_value()) << folder;
    if (!want) {
      EXPECT_EQ(got.error(), want.error()) << folder;
      continue;
    }
    EXPECT_STREQ(got->method, want->method);
    ASSERT_EQ(got->entries.size(), want->entries.size()) << folder;
    // Rows are compared by index, so their order has to match too; the first difference ends the
    // test instead of reporting thousands.
    for (std::size_t i = 0; i < want->entries.size(); ++i) {
      const RawEntry& g = got->entries[i];
      const RawEntry& w = want->entries[i];
      ASSERT_EQ(std::tie(g.name, g.raw_name, g.size, g.mtime, g.kind, g.unreadable),
                std::tie(w.name, w.raw_name, w.size, w.mtime, w.kind, w.unreadable))
          << folder << " row " << i << " " << w.name;
    }
  }
}
