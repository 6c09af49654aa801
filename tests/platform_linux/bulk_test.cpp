/*
 * Checks the bulk folder reader at two levels. Hand-built byte buffers from add_record go straight
 * into decode_dirents, so damaged records can be tried without a real folder, and saturating_ms is
 * called with values at the edges of its range. The read_bulk tests then create real entries in a
 * temporary folder and compare what comes back by name, by order and by error.
 */
#include "platform_linux/bulk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>

#include "platform_linux/fixture.hpp"

using namespace ks_platform_linux::bulk;

namespace {

// Appends one linux_dirent64 record; `reclen` 0 means the natural padded length.
void add_record(std::vector<std::byte>& buf, std::string_view name, std::uint8_t type,
                std::size_t reclen = 0, bool nul = true) {
  // The name starts at byte 19, after inode, offset, length and type, and the sum is rounded up to
  // a multiple of 8: "." needs 19 + 1 + 1 = 21 and gets 24, "notes.txt" needs 29 and gets 32.
  const std::size_t natural = (19 + name.size() + (nul ? 1 : 0) + 7) / 8 * 8;
  const std::size_t len = reclen ? reclen : natural;
  const std::size_t start = buf.size();
  // Sized for the whole name even when `reclen` is smaller, so the copies below stay inside the
  // buffer; the last resize cuts the record to `len`.
  buf.resize(start + std::max<std::size_t>(len, 19 + name.size()), std::byte{0});
  const std::uint64_t ino = 42;
  std::memcpy(buf.data() + start, &ino, 8);
  const auto len16 = static_cast<std::uint16_t>(len);
  std::memcpy(buf.data() + start + 16, &len16, 2);
  buf[start + 18] = std::byte{type};
  std::memcpy(buf.data() + start + 19, name.data(), name.size());
  // The resize left zeros after the name, and a zero there would end it, so they are overwritten.
  if (!nul)
    std::memset(buf.data() + start + 19 + name.size(), 'x', buf.size() - start - 19 - name.size());
  buf.resize(start + len);
}

}  // namespace

TEST(BulkDecode, ReadsRecordsInOrder) {
  std::vector<std::byte> buf;
  add_record(buf, ".", 4);
  add_record(buf, "notes.txt", 8);
  add_record(buf, "sub", 4);
  std::vector<DirentRecord> out;
  ASSERT_TRUE(decode_dirents(buf, out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].name, "notes.txt");
  EXPECT_EQ(out[1].type, 8);
  EXPECT_EQ(out[1].inode, 42u);
  EXPECT_EQ(out[2].name, "sub");
}

TEST(BulkDecode, NameWithoutNulKeepsAllItsBytes) {
  std::vector<std::byte> buf;
  add_record(buf, "abcde", 8, 24, /*nul=*/false);
  std::vector<DirentRecord> out;
  ASSERT_TRUE(decode_dirents(buf, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "abcde");  // 24 - 19 bytes, all of them name bytes
}

TEST(BulkDecode, MalformedRecordsFailTheWholeBuffer) {
  // Changes only the stored length at bytes 16 and 17 of the record; the buffer keeps its real
  // size, so the two disagree.
  auto set_len = [](std::vector<std::byte>& b, std::size_t at, std::uint16_t len) {
    std::memcpy(b.data() + at + 16, &len, 2);
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<std::byte>&)> tail;  // appended after one good record
    const char* text;
  };
  // The short record has its 19 header bytes but no name byte. The stray tail of 10 bytes ends
  // before the length field at offset 16 could be read.
  const Case cases[] = {
      {"short record", [](auto& b) { add_record(b, "", 8, 19); },
       "record shorter than attribute set"},
      {"length past the buffer",
       [&](auto& b) {
         auto at = b.size();
         add_record(b, "x", 8);
         // 0x7ff8 is 32760, a multiple of 8 like a real length, but only 24 bytes remain from
         // `at`.
         set_len(b, at, 0x7ff8);
       },
       "record length out of range"},
      {"zero length",
       [&](auto& b) {
         auto at = b.size();
         add_record(b, "y", 8);
         // A walk that steps by the stored length would never get past this record.
         set_len(b, at, 0);
       },
       "record length out of range"},
      {"stray tail bytes", [](auto& b) { b.resize(b.size() + 10); }, "truncated record length"},
  };
  for (const Case& c : cases) {
    std::vector<std::byte> buf;
    add_record(buf, "good", 8);
    c.tail(buf);
    std::vector<DirentRecord> out(1);  // what was there before must survive a failure
    auto got = decode_dirents(buf, out);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().kind, BulkError::Kind::InvalidData) << c.what;
    EXPECT_EQ(got.error().text, c.text) << c.what;
    EXPECT_EQ(out.size(), 1u) << c.what;
  }
}

TEST(BulkDecode, SaturatingMilliseconds) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // Nanoseconds are cut to whole milliseconds, not rounded: 1000 + 999.
  EXPECT_EQ(saturating_ms(1, 999999999), 1999);
  // The nanoseconds count forward from the second even when it is negative: -2000 + 500.
  EXPECT_EQ(saturating_ms(-2, 500000000), -1500);
  EXPECT_EQ(saturating_ms(max / 10, 0), max);
  EXPECT_EQ(saturating_ms(min / 10, 0), min);
  // The multiplication alone still fits, ending in 775000 against a limit ending in 775807; adding
  // 999 is what passes the limit.
  EXPECT_EQ(saturating_ms(max / 1000, 999999999), max);
}

TEST(BulkRead, ReadsEveryKindWithItsAttributes) {
  ks_test::TempDir dir;
  ks_test::write_file(dir.at("five.txt"), "12345");
  ks_test::write_file(dir.at("empty"), "");
  ASSERT_EQ(::mkdir((dir.at("sub")).c_str(), 0755), 0);
  ASSERT_EQ(::symlink("five.txt", (dir.at("link")).c_str()), 0);
  ASSERT_EQ(::mkfifo((dir.at("pipe")).c_str(), 0644), 0);
  ks_test::write_file(dir.at("bad\xff.txt"), "ab");
  // UTIME_OMIT leaves the access time alone. The modification time becomes 400 days before 1970
  // plus 250 ms, a negative time with a fraction.
  struct timespec old[2] = {{0, UTIME_OMIT}, {-86400 * 400, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.at("empty")).c_str(), old, 0), 0);

  auto items = read_bulk(dir.path());
  ASSERT_TRUE(items) << items.error().text;
  std::map<std::string, BulkItem> by_name;
  // Directory order is not fixed, so items are looked up by name. A lookup with [] inserts a blank
  // item for a missing name, so the count is checked first.
  for (auto& item : *items) by_name[item.name] = item;
  ASSERT_EQ(by_name.size(), 6u);  // no "." or ".."
  EXPECT_EQ(by_name["five.txt"].size, 5u);
  EXPECT_EQ(by_name["five.txt"].type, TYPE_REG);
  EXPECT_TRUE(by_name["five.txt"].raw_name.empty());
  EXPECT_EQ(by_name["empty"].mtime, -86400LL * 400 * 1000 + 250);
  EXPECT_EQ(by_name["sub"].type, TYPE_DIR);
  EXPECT_EQ(by_name["link"].type, TYPE_LINK);
  EXPECT_EQ(by_name["link"].size, 8u);  // the link's own size, not the target's
  EXPECT_EQ(by_name["pipe"].type, 1u);  // DT_FIFO
  // The byte 0xff is not valid UTF-8, so `name` has U+FFFD in its place while `raw_name` keeps the
  // real bytes.
  const BulkItem& bad = by_name["bad\xEF\xBF\xBD.txt"];
  EXPECT_EQ(bad.raw_name, "bad\xff.txt");
  EXPECT_EQ(bad.size, 2u);
  for (auto& [name, item] : by_name) EXPECT_FALSE(item.error) << name;
}

TEST(BulkRead, LargeFolderKeepsDirectoryOrderAndStatsEveryEntry) {
  ks_test::TempDir dir;
  // Sizes cycle from 0 to 6 bytes, so attributes given to a neighbouring entry show up: f10 has 3
  // bytes, f11 has 4.
  for (int i = 0; i < 9000; ++i)
    ks_test::write_file(dir.at("f" + std::to_string(i)), std::string(i % 7, 'x'));
  auto items = read_bulk(dir.path());
  ASSERT_TRUE(items);
  // A plain readdir pass over the unchanged folder supplies the expected order.
  std::vector<std::string> order;
  DIR* d = ::opendir(dir.path().c_str());
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) order.push_back(e->d_name);
  }
  ::closedir(d);
  ASSERT_EQ(items->size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    ASSERT_EQ((*items)[i].name, order[i]);
    ASSERT_EQ((*items)[i].size, std::stoul(order[i].substr(1)) % 7) << order[i];
  }
}

TEST(BulkRead, EmptyFolderAndFailures) {
  ks_test::TempDir dir;
  auto empty = read_bulk(dir.path());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto missing = read_bulk(dir.at("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, BulkError::Kind::System);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");

  ks_test::write_file(dir.at("plain"), "x");
  EXPECT_EQ(read_bulk(dir.at("plain")).error().code, ENOTDIR);

  // The explicit length keeps the NUL and the x; without it the string would stop at "/tmp" and
  // name another path.
  auto nul = read_bulk(std::string("/tmp\0x", 6));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind, BulkError::Kind::InvalidInput);
  EXPECT_EQ(nul.error().text, "path contains NUL");
}
