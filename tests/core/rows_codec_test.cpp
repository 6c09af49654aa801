/*
 * Checks the binary format that carries a window of panel rows. window_if_gen compares the
 * generations, clamps the range to the shown rows and encodes them; encode_window writes the rows
 * it is given, and decode_window reads them back. Numbers are little-endian, and name lengths and
 * extension offsets count bytes.
 */
#include "core/rows_codec.hpp"

#include <gtest/gtest.h>

#include "core/listing.hpp"

using namespace ks_core::rows_codec;
using namespace ks_core::model;

namespace {

std::vector<Entry> panel(int n) {
  std::vector<Entry> rows;
  for (int i = 0; i < n; ++i) {
    Entry e;
    e.name = "f" + std::to_string(i) + ".txt";
    e.ext_off = ext_offset(e.name, KIND_FILE);
    e.size = static_cast<std::uint64_t>(i);
    e.mtime = 1'700'000'000'000 + i;
    e.flags = ENTRY_SIZE_KNOWN;
    rows.push_back(e);
  }
  return rows;
}

// ASSERT macros need a function returning void, so this helper uses EXPECT.
Window decode(const Result<Bytes>& bytes) {
  EXPECT_TRUE(bytes);
  auto w = decode_window(*bytes);
  EXPECT_TRUE(w);
  return *w;
}

}  // namespace

TEST(RowsCodec, WindowsAreClampedToTheShownRows) {
  const auto rows = panel(60);
  struct Case {
    std::uint32_t from, to, first, n;
  };
  // A start past the end is clamped to the row count, so 100 to 10 becomes an empty window at 60.
  // A reversed range such as 5 to 3 is empty but keeps its start.
  for (auto c : {Case{0, 0, 0, 0}, Case{50, 70, 50, 10}, Case{100, 10, 60, 0}, Case{5, 3, 5, 0},
                 Case{0, 60, 0, 60}}) {
    auto bytes = window_if_gen(rows, 9, 9, c.from, c.to);
    ASSERT_TRUE(bytes);
    const Window w = decode(bytes);
    EXPECT_EQ(w.gen, 9u);
    EXPECT_EQ(w.total, 60u);
    EXPECT_EQ(w.first, c.first) << c.from << "-" << c.to;
    ASSERT_EQ(w.rows.size(), c.n) << c.from << "-" << c.to;
    // An empty window has no front row, and its first index may equal the row count.
    if (c.n > 0) {
      EXPECT_EQ(w.rows.front().name, rows[c.first].name);
    }
  }
  EXPECT_EQ(window_if_gen(rows, 9, 9, 0, 0)->size(), HEADER_BYTES);
  EXPECT_EQ(window_if_gen(rows, 10, 9, 0, 10).error(), CoreError::stale_gen());
}

TEST(RowsCodec, ExactBytesOfARow) {
  Entry e;
  e.name = "\xC3\xA9t\xC3\xA9.md";  // "été.md": lengths and offsets count bytes
  e.ext_off = ext_offset(e.name, KIND_FILE);
  e.kind = KIND_LINK;
  e.flags = ENTRY_SIZE_KNOWN | ENTRY_SELECTED;
  e.size = 0x0102030405060708;
  e.mtime = -2;
  e.raw_name = "\xFF";  // disk bytes never reach the interface
  const std::vector<Entry> rows = {ks_core::listing::parent_entry(), e};
  // The first three arguments go into the header as given: generation, total and first index. The
  // row count, 2, comes from the list.
  auto bytes = encode_window(0x11223344, 7, 3, rows);
  ASSERT_TRUE(bytes);
  // A row is kind (1 byte), flags (1), size (8), time (8), name length (2), the name and extension
  // offset (2). The time -2 is stored in two's complement, as 0xFE followed by seven 0xFF.
  const Bytes want = {0x44, 0x33, 0x22, 0x11, 7,    0,    0, 0, 3,    0,    0,    0,
                      2,    0,    0,    0,  // header
                      3,    0,    0,    0,    0,    0,    0, 0, 0,    0,    0,    0,
                      0,    0,    0,    0,    0,    0,    2, 0, '.',  '.',  2,    0,  // ".."
                      2,    0x05, 8,    7,    6,    5,    4, 3, 2,    1,    0xFE, 0xFF,
                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 8, 0, 0xC3, 0xA9, 't',  0xC3,
                      0xA9, '.',  'm',  'd',  6,    0};
  EXPECT_EQ(*bytes, want);
}

TEST(RowsCodec, FilteredPositionsAndUnrepresentableRows) {
  const auto rows = panel(10);
  const std::vector<std::size_t> shown = {1, 4, 7};
  // The range counts positions in the filtered list: 1 to 5 is clamped to 1 to 3, which picks rows
  // 4 and 7.
  const Window w = decode(window_if_gen(rows, shown, 3, 3, 1, 5));
  EXPECT_EQ(w.total, 3u);
  EXPECT_EQ(w.first, 1u);
  ASSERT_EQ(w.rows.size(), 2u);
  EXPECT_EQ(w.rows[0].name, "f4.txt");
  EXPECT_EQ(w.rows[1].name, "f7.txt");

  Entry bad = rows[0];
  // The name has only 6 bytes, so this offset lies outside it.
  bad.ext_off = 200;
  EXPECT_EQ(encode_window(1, 1, 0, std::vector{bad}).error(), FormatError::NameTooLong);
  Entry long_name = rows[0];
  // One byte more than the 16-bit length field can express.
  long_name.name.assign(65536, 'x');
  EXPECT_EQ(window_if_gen(std::vector{rows[0], long_name}, 1, 1, 0, 2).error().display(),
            "Io: NameTooLong");
  EXPECT_TRUE(window_if_gen(std::vector{rows[0], long_name}, 1, 1, 0, 1));  // outside the window
}

TEST(RowsCodec, DecoderRejectsMalformedData) {
  auto good = *encode_window(1, 1, 0, panel(1));
  EXPECT_TRUE(decode_window(good));
  // Cuts at 0 and 15 fall in the 16-byte header, 20 falls inside the row, and the last one loses
  // half of the extension offset.
  for (std::size_t cut : {std::size_t{0}, std::size_t{15}, std::size_t{20}, good.size() - 1}) {
    EXPECT_EQ(decode_window(std::span(good).first(cut)).error(), FormatError::Truncated) << cut;
  }
  auto kind = good;
  kind[16] = 4;
  EXPECT_EQ(decode_window(kind).error(), FormatError::BadKind);
  auto utf = good;
  // The name starts 20 bytes into the row, after the fixed fields and its length; 0xFF never
  // occurs in UTF-8.
  utf[16 + 20] = 0xFF;
  EXPECT_EQ(decode_window(utf).error(), FormatError::BadUtf8);
  EXPECT_EQ(format_error_name(FormatError::BadUtf8), "BadUtf8");
}
