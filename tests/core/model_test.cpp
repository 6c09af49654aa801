/*
 * Checks the small shared values of the program: the texts that sides, columns, layouts and errors
 * are read from and written as, the mapping of system error codes to CoreError, where a name's
 * extension starts, and how seconds and nanoseconds become milliseconds.
 */
#include "core/model.hpp"

#include <gtest/gtest.h>

#include <cerrno>

using namespace ks_core::model;

TEST(Model, SideAndColumnParseExactTexts) {
  EXPECT_EQ(parse_side("left"), Side::Left);
  EXPECT_EQ(parse_side("right"), Side::Right);
  for (auto bad : {"Left", "", "up"}) EXPECT_FALSE(parse_side(bad)) << bad;
  EXPECT_EQ(parse_column("ext"), Column::Ext);
  EXPECT_EQ(parse_column("date"), Column::Date);
  for (auto bad : {"Name", "extension", ""}) EXPECT_FALSE(parse_column(bad)) << bad;
  EXPECT_EQ(parse_layout("brief"), Layout::Brief);
  // Unlike sides and columns, a layout has no failure result: any text other than "brief" gives
  // Full.
  for (auto other : {"full", "Brief", ""}) EXPECT_EQ(parse_layout(other), Layout::Full) << other;
}

// The texts each value has always been written with.
TEST(Model, ValuesAreWrittenWithTheirTexts) {
  EXPECT_EQ(side_text(Side::Left), "left");
  EXPECT_EQ(side_text(Side::Right), "right");
  EXPECT_EQ(column_text(Column::Name), "name");
  EXPECT_EQ(column_text(Column::Ext), "ext");
  EXPECT_EQ(column_text(Column::Size), "size");
  EXPECT_EQ(column_text(Column::Date), "date");
  EXPECT_EQ(layout_text(Layout::Full), "full");
  EXPECT_EQ(layout_text(Layout::Brief), "brief");
  EXPECT_EQ(CoreError::stale_gen().display(), "StaleGen");
  EXPECT_EQ(CoreError::not_found().display(), "NotFound");
  EXPECT_EQ(CoreError::permission_denied().display(), "PermissionDenied");
  EXPECT_EQ(CoreError::read_only("/m").display(), "ReadOnly: /m");
  EXPECT_EQ(CoreError::io("").display(), "Io: ");
}

TEST(Model, IoErrMapsCodes) {
  EXPECT_EQ(io_err(ENOENT).display(), "NotFound");
  EXPECT_EQ(io_err(EACCES).display(), "PermissionDenied");
  EXPECT_EQ(io_err(EPERM).display(), "PermissionDenied");
  // Codes without a kind of their own keep the system's text and number.
  EXPECT_EQ(io_err(ENOTDIR).display(), "Io: Not a directory (os error 20)");
  EXPECT_EQ(CoreError::read_only("x").display(), "ReadOnly: x");
  EXPECT_EQ(CoreError::stale_gen().display(), "StaleGen");
}

TEST(Model, ExtensionOffsets) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::uint16_t want;
  };
  // The offset points just past the last dot: in "tar.gz.part" that dot is at 6, giving 7. A
  // leading dot starts no extension, so ".bashrc" gives its length, as a folder does.
  for (auto c : {Case{"a.b", KIND_FILE, 2}, Case{".bashrc", KIND_FILE, 7}, Case{"x.", KIND_FILE, 2},
                 Case{"tar.gz.part", KIND_FILE, 7}, Case{"my.folder", KIND_DIR, 9},
                 Case{"", KIND_FILE, 0}}) {
    EXPECT_EQ(ext_offset(c.name, c.kind), c.want) << c.name;
  }
}

TEST(Model, TimeRuleTreatsFirstDayAsUnknown) {
  EXPECT_EQ(time_ms(43200, 0), 0);
  EXPECT_EQ(time_ms(30, 0), 0);
  // -86401 s plus 0.999 s is -86400.001 s, just over a day before the epoch, so it is kept and not
  // turned into 0.
  EXPECT_EQ(time_ms(-86401, 999000000), -86400001);
  // Before the epoch the distance is truncated toward it.
  EXPECT_EQ(time_ms(-86401, 999500000), -86400000);
  // The sum is -199999.000000001 s; the last nanosecond is cut off toward the epoch.
  EXPECT_EQ(time_ms(-200000, 999999999), -199999000);
  EXPECT_EQ(time_ms(-1, 999500000), 0);
  EXPECT_EQ(time_ms(1700000000, 123456789), 1700000000123);
  // These seconds times 1000 don't fit in 64 bits, so the result stops at the largest value
  // instead of wrapping.
  EXPECT_EQ(time_ms(std::numeric_limits<std::int64_t>::max() / 10, 0),
            std::numeric_limits<std::int64_t>::max());
}
