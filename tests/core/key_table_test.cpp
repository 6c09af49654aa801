#include "core/key_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using ks_core::KeyTable;

namespace {

std::vector<std::size_t> places_of(const KeyTable& table, std::uint64_t key) {
  std::vector<std::size_t> out;
  (void)table.any_of(key, [&](std::size_t place) {
    out.push_back(place);
    return false;
  });
  return out;
}

}  // namespace

TEST(KeyTable, EveryPlaceIsFoundUnderItsKeyThroughGrowthAndCrowdedSlots) {
  KeyTable table;
  EXPECT_TRUE(places_of(table, 7).empty());  // nothing added yet
  // Keys that share their low half crowd one run of slots; keys that share
  // their high half differ only where the slot is; a key added twice has
  // two places.
  std::vector<std::uint64_t> keys;
  for (std::uint64_t i = 0; i < 3000; ++i) {
    keys.push_back(i % 3 == 0   ? (i << 32) | 5
                   : i % 3 == 1 ? (9ULL << 32) | i
                                : i * 0x9E3779B97F4A7C15ULL);
  }
  keys.push_back(keys[10]);
  for (std::size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(table.add(keys[i]), i);
  EXPECT_EQ(table.size(), keys.size());
  for (std::size_t i = 0; i < keys.size() - 1; ++i) {
    const std::vector<std::size_t> want =
        i == 10 ? std::vector<std::size_t>{10, keys.size() - 1} : std::vector<std::size_t>{i};
    ASSERT_EQ(places_of(table, keys[i]), want) << i;
  }
  EXPECT_TRUE(places_of(table, (1ULL << 32) | 5).empty());  // high half differs
  EXPECT_TRUE(places_of(table, (9ULL << 32) | 5000).empty());
  // The walk stops at the first place the caller takes.
  std::size_t asked = 0;
  EXPECT_TRUE(table.any_of(keys[10], [&](std::size_t) { return ++asked == 1; }));
  EXPECT_EQ(asked, 1u);
}
